/*
 * Decides whether two names lead to one file, so that a run stops before an output overwrites an
 * input or another output. Each name becomes an Identity, by device and inode when the file exists
 * and by resolved path when it does not, and check_distinct_files() compares these. No named file
 * is opened or made, so it can run before any work.
 */
#include "tools/sound/path_identity.h"

#include "tools/graph/input_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace norvane {

namespace {

struct Identity {
    bool exists = false;
    bool character_device = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string place; // for a name not made yet: its absolute, resolved path

    // Hard links to one file are equal here, as they share device and inode. An existing file
    // never equals a name not made yet.
    bool same_as(const Identity &other) const {
        if (exists != other.exists) return false;
        return exists ? device == other.device && inode == other.inode : place == other.place;
    }
};

Identity identity_of_stat(const struct stat &info) {
    Identity identity;
    identity.exists = true;
    identity.character_device = S_ISCHR(info.st_mode);
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
}

Identity identity_of(const std::string &name, int standard_fd) {
    struct stat info {};
    if (name == "-") {
        if (::fstat(standard_fd, &info) == 0) return identity_of_stat(info);
        return {};
    }
    // Links are followed first because stat() fails on a link to a file not made yet; the identity
    // is then the place it leads to, not the link's own.
    const std::string path = resolve_links(name);
    if (::stat(path.c_str(), &info) == 0) return identity_of_stat(info);
    Identity identity;
    std::error_code error;
    identity.place = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error).string();
    if (error) identity.place = path;
    return identity;
}

std::string shown(const std::string &name, bool output) {
    if (name != "-") return name;
    return output ? "standard output" : "standard input";
}

} // namespace

std::string resolve_links(const std::string &path) {
    std::filesystem::path current = path;
    // The bound ends a link loop, which comes back as a name that is still a link.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) break;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) break;
        // A relative target counts from its link's directory: /a/out.wav leading to ../b/x.wav
        // gives /a/../b/x.wav.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

void check_distinct_files(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs) {
    if (std::count(inputs.begin(), inputs.end(), "-") > 1)
        throw InputError("-: standard input can be read only once; give it as one input");
    std::vector<Identity> input_ids, output_ids;
    for (const std::string &input : inputs)
        input_ids.push_back(identity_of(input, STDIN_FILENO));
    for (const std::string &output : outputs)
        output_ids.push_back(identity_of(output, STDOUT_FILENO));
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const Identity &out = output_ids[o];
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (out.exists && !out.character_device && out.same_as(input_ids[i]))
                throw InputError(shown(outputs[o], true) + ": is the same file as the input " +
                                 shown(inputs[i], false) + "; it would be destroyed while being read");
        // Looking only at earlier outputs meets each pair once: with three, (1,0), (2,0) and
        // (2,1). Two "-" are refused even when standard output is a character device.
        for (std::size_t p = 0; p < o; ++p) {
            const bool both_stdout = outputs[o] == "-" && outputs[p] == "-";
            if (both_stdout || (!out.character_device && out.same_as(output_ids[p])))
                throw InputError(shown(outputs[o], true) + ": is the same file as the output " +
                                 shown(outputs[p], true) + "; give each output its own name");
        }
    }
}

} // namespace norvane
