#include "tools/sound/output_file.h"

#include "tools/sound/background_sync.h"

#include "tools/graph/input_error.h"
#include "tools/sound/path_identity.h"
#include "tools/sound/pending_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace norvane {

namespace {

// Writeback is started each time this much more has been written: big
// enough for the disk to take it in long writes, small beside the file.
// (Waiting for each range, or for the one before, made the whole run no
// faster: it is the start that matters.)
constexpr off_t writeback_step = 1 << 20;

// A background sync each time this much more has been written: a few of the
// writeback's ranges, so the disk still takes long writes.
constexpr off_t sync_step = 4 << 20;

std::string directory_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_directory(const std::string &directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

void throw_write_error(const std::string &name, int error_number) {
    throw Error(name + ": cannot write: " + std::strerror(error_number));
}

OutputTarget::OutputTarget(std::string name, bool force) : name_(std::move(name)) {
    if (name_.empty()) throw InputError("an output needs a name (or - for standard output)");
    if (name_ == "-") {
        fd_ = STDOUT_FILENO;
        // A file behind standard output, at its start and not appended to,
        // gets a complete header as a named file would; anything else is a
        // stream.
        struct stat info {};
        const int flags = ::fcntl(fd_, F_GETFL);
        regular_file_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        seekable_ = regular_file_ && flags >= 0 && !(flags & O_APPEND) && ::lseek(fd_, 0, SEEK_CUR) == 0;
        return;
    }
    const std::string path = resolve_links(name_);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw InputError(name_ + ": is a directory, not a file name");
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            open_stream(path);
            return;
        }
        if (!S_ISREG(info.st_mode))
            throw InputError(name_ + ": is neither a file, a character device nor a FIFO; it is not written");
    }
    open_file(path, force);
}

void OutputTarget::open_stream(const std::string &path) {
    // A FIFO's open waits for its reader, as any writer's does.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw InputError(name_ + ": cannot write: " + std::strerror(errno));
    owns_fd_ = true;
    struct stat info {};
    seekable_ = ::fstat(fd_, &info) == 0 && S_ISCHR(info.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

void OutputTarget::open_file(const std::string &path, bool force) {
    const std::string directory = directory_of(path);
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !force) {
        // Root may write anything; a file marked read-only is still left
        // alone unless the user insists.
        if ((old.st_mode & 0222) == 0) throw InputError(name_ + ": is read-only; --force replaces it");
        if (::access(path.c_str(), W_OK) != 0)
            throw InputError(name_ + ": cannot write it: " + std::strerror(errno) + "; --force replaces it");
    }
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        throw InputError(name_ + ": no such directory " + directory);
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        throw InputError(name_ + ": cannot write in " + directory + ": " + std::strerror(errno));

    // A short temporary name, so that a final name near the system's limit
    // of 255 bytes still has room beside it.
    std::string pattern = directory + "/.nv-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) throw InputError(name_ + ": cannot write in " + directory + ": " + std::strerror(errno));
    owns_fd_ = true;
    seekable_ = true;
    regular_file_ = true;
    temporary_ = buffer.data();
    final_path_ = path;
    pending_slot_ = register_temporary(temporary_.c_str());
    // mkstemp makes the file private: give it the old file's mode and
    // owner, or the mode a plain create would.
    if (exists) {
        ::fchmod(fd_, old.st_mode & 07777);
        if (::geteuid() == 0 && ::fchown(fd_, old.st_uid, old.st_gid) == 0) ::fchmod(fd_, old.st_mode & 07777);
    } else {
        ::fchmod(fd_, creation_mode());
    }
}

OutputTarget::~OutputTarget() {
    // Before the descriptor it syncs is closed.
    background_sync_.reset();
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
    unregister_temporary(pending_slot_);
}

std::string OutputTarget::display_name() const { return name_ == "-" ? "standard output" : name_; }

int OutputTarget::try_write_all(const void *data, std::size_t size) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

void OutputTarget::write_all(const void *data, std::size_t size) {
    if (const int error_number = try_write_all(data, size)) throw_write_error(display_name(), error_number);
}

void OutputTarget::written() {
    if (!regular_file_ || fd_ < 0) return;
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < writeback_from_ + writeback_step) return;
    // Only a hint: an error here shows again at the fsync, which counts.
    ::sync_file_range(fd_, writeback_from_, end - writeback_from_, SYNC_FILE_RANGE_WRITE);
    writeback_from_ = end;
    if (temporary_.empty() || background_sync_failed_ || end < synced_to_ + sync_step) return;
    synced_to_ = end;
    if (!background_sync_) {
        try {
            background_sync_ = std::make_unique<BackgroundSync>(fd_);
        } catch (const std::system_error &) {
            background_sync_failed_ = true;
            return;
        }
    }
    background_sync_->request();
}

void OutputTarget::end_background_sync() {
    if (!background_sync_) return;
    const int error_number = background_sync_->finish();
    background_sync_.reset();
    // Not a hint: the error a sync reports is not reported again to the
    // fsync that follows.
    if (error_number != 0) throw_write_error(display_name(), error_number);
}

std::string OutputTarget::directory() const { return temporary_.empty() ? std::string() : directory_of(final_path_); }

void OutputTarget::commit() { commit_all({this}); }

namespace {
void (*before_disk_wait)() = nullptr;
} // namespace

void set_before_disk_wait(void (*hook)()) { before_disk_wait = hook; }

void commit_all(const std::vector<OutputTarget *> &targets) {
    if (before_disk_wait) before_disk_wait();
    std::vector<std::string> directories;
    for (OutputTarget *target : targets) {
        // A target committed before has had its directory synced too.
        if (!target || target->committed_) continue;
        target->commit_file();
        const std::string directory = target->directory();
        if (!directory.empty() && std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(directory);
    }
    for (const std::string &directory : directories)
        sync_directory(directory);
}

void OutputTarget::commit_file() {
    if (committed_) return;
    if (temporary_.empty()) {
        committed_ = true;
        if (owns_fd_) {
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0) throw_write_error(display_name(), errno);
        }
        return;
    }
    end_background_sync();
    if (::fsync(fd_) != 0) throw_write_error(display_name(), errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_write_error(display_name(), errno);
    if (std::rename(temporary_.c_str(), final_path_.c_str()) != 0)
        throw Error(display_name() + ": cannot finish writing: " + std::strerror(errno));
    committed_ = true;
    unregister_temporary(pending_slot_);
    pending_slot_ = -1;
}

} // namespace norvane
