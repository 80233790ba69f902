/*
 * Reads TMPDIR afresh on each call, for the path and for its wording in messages, with /tmp as the
 * fallback.
 */
#include "tools/sound/temporary_directory.h"

#include <cstdlib>

namespace norvane {

namespace {
const char *from_environment() {
    const char *directory = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return directory && *directory ? directory : nullptr;
}
} // namespace

std::string temporary_directory() {
    const char *directory = from_environment();
    return directory ? directory : "/tmp";
}

std::string temporary_directory_text() {
    const char *directory = from_environment();
    return directory ? std::string(directory) + " (TMPDIR)" : "/tmp";
}

} // namespace norvane
