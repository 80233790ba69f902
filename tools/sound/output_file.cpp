#include "tools/sound/output_file.h"

#include "tools/sound/background_sync.h"

#include "tools/graph/input_error.h"
#include "tools/sound/path_identity.h"
#include "tools/sound/pending_temporaries.h"
#include "tools/sound/file_attributes.h"
#include "tools/sound/stale_temporaries.h"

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

} // namespace

void require_standard_output() {
    // A standard output closed when the program started is open on the
    // null device for reading only (cli/process_setup.h): data asked for
    // there would be lost.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        throw InputError("standard output: is closed; give an output file name instead of -");
}

void throw_write_error(const std::string &name, int error_number) {
    throw Error(name + ": cannot write: " + std::strerror(error_number));
}

namespace {

// What a named output turns out to be, once checked.
struct CheckedTarget {
    std::string path; // symlinks followed
    bool stream = false;
    bool exists = false;
    struct stat old {};
};

CheckedTarget check_target(const std::string &name, bool force) {
    CheckedTarget target;
    target.path = resolve_links(name);
    struct stat info {};
    // A link still, after every link was followed: a loop, or a chain too
    // long to follow. Writing would replace the link with a file.
    if (::lstat(target.path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        throw InputError(name + ": is a symbolic link that leads to no file (a loop of links?); it is left as it is");
    if (::stat(target.path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw InputError(name + ": is a directory, not a file name");
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            target.stream = true;
            return target;
        }
        if (!S_ISREG(info.st_mode))
            throw InputError(name + ": is neither a file, a character device nor a FIFO; it is not written");
        target.exists = true;
        target.old = info;
    } else if (errno != ENOENT) {
        throw InputError(name + ": cannot write it: " + std::strerror(errno));
    }
    const std::string directory = directory_of(target.path);
    const struct stat &old = target.old;
    if (target.exists && !force) {
        // Root may write anything; a file marked read-only is still left
        // alone unless the user insists.
        if ((old.st_mode & 0222) == 0) throw InputError(name + ": is read-only; --force replaces it");
        if (::access(target.path.c_str(), W_OK) != 0)
            throw InputError(name + ": cannot write it: " + std::strerror(errno) + "; --force replaces it");
    }
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        throw InputError(name + ": no such directory " + directory);
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        throw InputError(name + ": cannot write in " + directory + ": " + std::strerror(errno));
    // In a sticky directory (/tmp) only the file's owner, the directory's
    // or root may replace it: the rename at the end would be refused.
    const uid_t user = ::geteuid();
    if (target.exists && (dir.st_mode & S_ISVTX) && user != 0 && old.st_uid != user && dir.st_uid != user)
        throw InputError(name + ": belongs to another user in a directory that lets only its owner replace it");
    const std::string base = target.path.substr(target.path.find_last_of('/') + 1);
    const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (longest > 0 && base.size() > static_cast<std::size_t>(longest))
        throw InputError(name + ": the file name is " + std::to_string(base.size()) + " bytes long; " + directory +
                         " takes at most " + std::to_string(longest));
    return target;
}

} // namespace

void check_output_name(const std::string &name, bool force) {
    if (name.empty()) throw InputError("an output needs a name (or - for standard output)");
    if (name == "-")
        require_standard_output();
    else
        check_target(name, force);
}

OutputTarget::OutputTarget(std::string name, bool force) : name_(std::move(name)) {
    if (name_.empty()) throw InputError("an output needs a name (or - for standard output)");
    if (name_ == "-") {
        fd_ = STDOUT_FILENO;
        require_standard_output();
        // A file behind standard output, at its start and not appended to,
        // gets a complete header as a named file would; anything else is a
        // stream.
        struct stat info {};
        const int flags = ::fcntl(fd_, F_GETFL);
        regular_file_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        seekable_ = regular_file_ && flags >= 0 && !(flags & O_APPEND) && ::lseek(fd_, 0, SEEK_CUR) == 0;
        return;
    }
    const CheckedTarget target = check_target(name_, force);
    if (target.stream)
        open_stream(target.path);
    else
        open_file(target.path, target.exists, target.old);
}

void OutputTarget::open_stream(const std::string &path) {
    // A FIFO's open waits for its reader, as any writer's does.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw InputError(name_ + ": cannot write: " + std::strerror(errno));
    owns_fd_ = true;
    struct stat info {};
    seekable_ = ::fstat(fd_, &info) == 0 && S_ISCHR(info.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

void OutputTarget::open_file(const std::string &path, bool exists, const struct stat &old) {
    const std::string directory = directory_of(path);
    remove_stale_temporaries(directory);
    // A new file is made as a plain create makes it (mode 0666 less the
    // umask, or the directory's default ACL); a replacement starts private
    // and then takes the old file's mode, owner and attributes.
    const mode_t mode = exists ? 0600 : 0666;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temporary_ = temporary_name(directory);
        // Recorded before it exists, so that no moment has a file that a
        // signal handler could not find.
        pending_slot_ = register_temporary(temporary_.c_str());
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) break;
        const int error_number = errno;
        unregister_temporary(pending_slot_);
        pending_slot_ = -1;
        temporary_.clear();
        if (error_number != EEXIST || attempt == 100)
            throw InputError(name_ + ": cannot write in " + directory + ": " + std::strerror(error_number));
    }
    owns_fd_ = true;
    seekable_ = true;
    regular_file_ = true;
    final_path_ = path;
    if (exists) {
        ::fchmod(fd_, old.st_mode & 07777);
        if (::geteuid() == 0 && ::fchown(fd_, old.st_uid, old.st_gid) == 0) ::fchmod(fd_, old.st_mode & 07777);
        // After the mode: setting an ACL sets the group bits from its mask.
        copy_extended_attributes(path, fd_);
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
