// Where a tool's output goes, written so that it never destroys anything.
//
//   the name given            what happens
//   ------------------------  -------------------------------------------------
//   "-"                       written straight into standard output
//   a character device, FIFO  written straight into, as a stream
//   a symlink                 followed: the file it leads to is the target
//   a regular file            replaced only once the output is complete: a
//                             temporary file beside it, fsync, rename, fsync of
//                             the directory; its permission bits are kept.
//                             The disk starts writing it while it is written
//                             (see written()), so that the fsync finds
//                             little left to wait for
//   a new name                made the same way, with the mode a plain create
//                             would give it
//   a directory, block device refused
//   a link loop               refused (and left as it is), as any link that
//                             leads to no file
//
// Until commit() nothing is left at a file's name; an error, an exception
// or the target's destruction removes the temporary file. The library
// installs no signal handler: the temporary files are recorded where a
// program's own handler can remove them (pending_temporaries.h).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace norvane {

class BackgroundSync;

class OutputTarget {
public:
    // Checks the target before any work is done and opens it; throws
    // InputError naming it when it cannot be written: a directory, a file
    // the user may not write (permission bits, a read-only file system), a
    // file marked read-only (replaced anyway with `force`, as root could).
    explicit OutputTarget(std::string name, bool force = false);
    ~OutputTarget();
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;

    // The name as the user gave it, for every message.
    const std::string &name() const { return name_; }
    // "standard output" for "-", else the name.
    std::string display_name() const;
    // The descriptor to write into until commit().
    int fd() const { return fd_; }
    // True when the output can be rewritten in place (a file, a device
    // that accepts seeks); false for pipes and terminals, which need a
    // stream format.
    bool seekable() const { return seekable_; }
    // True when a regular file is written under a temporary name.
    bool replaces_file() const { return !temporary_.empty(); }
    // True when the descriptor is a regular file: a file written under a
    // temporary name, or standard output opened on one.
    bool regular_file() const { return regular_file_; }

    // Told after data has been written into fd(): a regular file has its
    // disk start writing each MiB as it comes (a hint, without waiting;
    // commit() still syncs a named file), and a named file is synced every
    // few MiB by a thread that waits for it (background_sync.h). The
    // kernel would write it all the same, later: at the fsync, or when the
    // last descriptor of a file that was truncated is closed (ext4's
    // auto_da_alloc), where the run would wait for it.
    void written();

    // Makes the output final: for a file, fsync, rename over the target and
    // fsync of the directory; for a stream, closes it. Throws norvane::Error
    // naming the target on failure. commit_all() does the same for several
    // targets with one fsync per directory.
    void commit();

    // Writes all of `size` bytes, or throws norvane::Error naming the
    // target (with the system's reason: a full disk, a closed pipe).
    void write_all(const void *data, std::size_t size);
    // The same without throwing: 0, or the errno value of the failure.
    int try_write_all(const void *data, std::size_t size);

    // The directory whose fsync makes commit_file() lasting; empty for a
    // stream.
    std::string directory() const;

private:
    friend void commit_all(const std::vector<OutputTarget *> &targets);

    void open_file(const std::string &path, bool exists, const struct stat &old);
    void open_stream(const std::string &path);
    // commit() less the fsync of the directory.
    void commit_file();
    // Waits for the background sync; throws what it met.
    void end_background_sync();

    std::string name_;
    std::string final_path_; // the file replaced, symlinks resolved
    std::string temporary_;  // empty for streams
    int fd_ = -1;
    bool owns_fd_ = false;
    bool seekable_ = false;
    bool regular_file_ = false;
    bool committed_ = false;
    int pending_slot_ = -1; // in pending_temporaries.h's record
    long long writeback_from_ = 0; // bytes the disk was asked to write
    std::unique_ptr<BackgroundSync> background_sync_; // made at the first sync asked for
    bool background_sync_failed_ = false;             // no thread to be had: the fsync does it all
    long long synced_to_ = 0;                         // bytes a background sync was asked for
};

// Commits every target (null ones skipped) in order, then syncs each
// directory that got a file, once: every file is then as lasting as
// commit() makes it. Throws at the first failure.
void commit_all(const std::vector<OutputTarget *> &targets);

// The checks OutputTarget(name, force) makes, without opening or making
// anything: for a batch, which checks every output before its first job.
void check_output_name(const std::string &name, bool force = false);

// Throws InputError when standard output is closed (or open only for
// reading): a command that writes data there checks before any work.
void require_standard_output();

// Called at the start of each commit, when what is left of the work waits
// for the disk rather than for a core: a batch job gives its place to the
// next file there. None by default; the code that knows why sets it.
void set_before_disk_wait(void (*hook)());

// Throws norvane::Error "NAME: cannot write: REASON" for the errno value.
[[noreturn]] void throw_write_error(const std::string &name, int error_number);

} // namespace norvane
