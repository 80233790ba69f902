#include "output_file.h"

#include "input_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace norvane {

namespace {

// Temporary files still open, so that a run ended by a signal (Ctrl-C, a
// closed pipe) removes them too. A signal handler may only call functions
// such as unlink, so the paths live in plain fixed arrays.
constexpr std::size_t max_pending = 16;
constexpr std::size_t max_path = 4096;
std::array<std::array<char, max_path>, max_pending> pending{};

void remove_pending_and_reraise(int signal_number) {
    for (auto &path : pending)
        if (path[0] != '\0') ::unlink(path.data());
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_cleanup_once() {
    static const bool installed = [] {
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            std::signal(s, remove_pending_and_reraise);
        return true;
    }();
    (void)installed;
}

void track(const std::string &path, bool on) {
    if (path.size() >= max_path) return;
    for (auto &slot : pending) {
        if (on && slot[0] == '\0') {
            std::memcpy(slot.data(), path.c_str(), path.size() + 1);
            return;
        }
        if (!on && path == slot.data()) {
            slot[0] = '\0';
            return;
        }
    }
}

} // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw InputError(path_ + ": is a directory, not a file name");
    const auto slash = path_.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string pattern = directory + "." + name + ".partial-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) throw InputError(path_ + ": cannot write here: " + std::strerror(errno));
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    temporary_ = buffer.data();
    install_cleanup_once();
    track(temporary_, true);
}

OutputFile::~OutputFile() {
    track(temporary_, false);
    if (!committed_) std::remove(temporary_.c_str());
}

void OutputFile::commit() {
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw Error(path_ + ": cannot finish writing: " + std::strerror(errno));
    committed_ = true;
    track(temporary_, false);
}

} // namespace norvane
