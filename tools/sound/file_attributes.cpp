/*
 * Copies extended attributes, name by name, from a path to an open descriptor. Failures are passed
 * over, so the caller is not told which attributes were left out.
 */
#include "tools/sound/file_attributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cstring>
#include <vector>

namespace norvane {

namespace {

constexpr char access_acl[] = "system.posix_acl_access";

// The names of a file's attributes, NUL-separated as listxattr gives them.
std::vector<char> attribute_names(const std::string &path) {
    // The list may change between the two calls: if it grew, ERANGE leads to another round, and if
    // it shrank, resize() cuts the rest.
    for (;;) {
        const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
        if (size <= 0) return {};
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) return {};
    }
}

void copy_attribute(const std::string &from, const char *name, int to) {
    for (;;) {
        const ssize_t size = ::getxattr(from.c_str(), name, nullptr, 0);
        // Zero is a valid size: an attribute with an empty value is still copied.
        if (size < 0) return;
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
            return;
        }
        if (errno != ERANGE) return;
    }
}

} // namespace

void copy_extended_attributes(const std::string &from, int to) {
    const std::vector<char> names = attribute_names(from);
    bool has_acl = false;
    // Steps past each name and its NUL: with the names user.a and user.b, at goes 0, 7, 14 and the
    // loop ends.
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char *name = names.data() + at;
        if (std::strcmp(name, access_acl) == 0) has_acl = true;
        copy_attribute(from, name, to);
    }
    if (!has_acl) ::fremovexattr(to, access_acl);
}

} // namespace norvane
