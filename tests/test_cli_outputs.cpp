// End-to-end: what the command does to each kind of output target, and
// that it touches nothing else; sound through pipes and FIFOs; data that a
// full device refuses.
#include "support/cli_support.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <functional>
#include <map>
#include <thread>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

// A graph that passes the sound through analysis and resynthesis. It has a single output, which is
// why is_render_of_input expects exactly one channel.
const char *const graph = R"({"buffers": [{"frames": 1024}], "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 1024, 0]},
    {"id": "y", "unit": "IDWT", "inputs": ["a", 0, 1024, 0]}], "outputs": ["y"]})";

// Everything in a directory as lstat sees it, with the bytes of files, so
// that any change shows.
struct Entry {
    // The full st_mode, file type as well as permission bits, so a FIFO replaced by a regular file
    // counts as a change even if its permissions match.
    mode_t mode = 0;
    // Device numbers, which matter for the device nodes: a node replaced by one with other numbers
    // would otherwise look the same.
    dev_t rdev = 0;
    std::string content; // a file's bytes, or a link's target
    // The defaulted comparison covers all three fields, so a field added here is compared without
    // further work.
    bool operator==(const Entry &other) const = default;
};

// Keys are paths relative to the scratch directory, such as "out.wav" or "open/theirs.wav", so
// they can be compared with the names written in the cases. The map keeps them sorted, which makes
// the result of changed() predictable.
std::map<std::string, Entry> snapshot(const ScratchDir &dir) {
    std::map<std::string, Entry> entries;
    for (const auto &item : std::filesystem::recursive_directory_iterator(dir.path())) {
        struct stat info {};
        ::lstat(item.path().c_str(), &info);
        // The fields are filled in the order of their declaration in Entry; reordering them there
        // would mix up mode and device.
        Entry entry{info.st_mode, info.st_rdev, {}};
        // Only regular files are read. Opening a FIFO here would wait for a writer that never
        // comes, and a device node may have no end.
        if (S_ISREG(info.st_mode)) entry.content = read_text(item.path());
        // The link's own target is stored, not the bytes behind it. A write through a link
        // therefore shows as a change of the file it points to, and a link replaced by a file
        // shows as a change of the link.
        if (S_ISLNK(info.st_mode)) entry.content = std::filesystem::read_symlink(item.path()).string();
        entries[item.path().lexically_relative(dir.path()).string()] = entry;
    }
    return entries;
}

// Files in a directory that differ between two snapshots (made, removed or
// changed).
std::vector<std::string> changed(const std::map<std::string, Entry> &before,
                                 const std::map<std::string, Entry> &after) {
    // Made or changed names come first in sorted order, then the removed ones. With a and b
    // before, and a changed b and a new c after, the result is b, c, a. The cases compare against
    // this exact order.
    std::vector<std::string> names;
    for (const auto &[name, entry] : after)
        if (!before.count(name) || !(before.at(name) == entry)) names.push_back(name);
    for (const auto &[name, entry] : before)
        if (!after.count(name)) names.push_back(name);

    return names;
}

// The result includes the file type bits, so callers mask it with 07777 to compare permissions. A
// link reports its own mode, not that of its target.
mode_t mode_of(const std::string &path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

mode_t current_umask() {
    // The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file created by another thread in between would get wider
    // permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The effective user is what the kernel checks when a node is made or a file is opened.
bool is_root() { return ::geteuid() == 0; }

// The far end of a FIFO, in a thread, since opening one waits for the
// other end. Once the command has ended, an end it never opened is opened
// here, so that the thread ends whatever the command did.
class FifoReader {
public:
    // The thread starts at construction, before the command is run, so the command finds a reader
    // when it opens the FIFO. The thread holds a pointer to this object, which therefore must not
    // be moved.
    explicit FifoReader(const std::string &path) : path_(path), thread_([this] { bytes_ = read_text(path_); }) {}
    // To be called exactly once, after the command has ended. Without the call the thread would
    // still be joinable when it is destroyed, which ends the program, and a second call would join
    // a thread that is gone.
    std::string bytes() {
        // Opening for writing without blocking succeeds only if a reader has the FIFO open or is
        // waiting in its open. Then the open and close release the thread with an end of file and
        // it returns no bytes. If the thread has already finished, the open fails with ENXIO and
        // there is nothing to release.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        // The thread writes bytes_, so the string may only be read after the join.
        thread_.join();
        return bytes_;
    }

private:
    // These are declared before the thread because members are initialised in order of
    // declaration: the thread uses both strings from its first moment.
    std::string path_, bytes_;
    std::thread thread_;
};

class FifoWriter {
public:
    // The bytes are moved into the member before the thread starts, again thanks to the order of
    // declaration, and the thread reads only the members, so the caller's string may go away.
    FifoWriter(const std::string &path, std::string bytes)
        : path_(path), bytes_(std::move(bytes)), thread_([this] { write_text(path_, bytes_); }) {}
    // To be called once, after the command has ended and before any check that could leave the
    // test early, because a thread still joinable at destruction ends the program.
    void finish() {
        // Opening the reading end without blocking succeeds even when no writer is there, so this
        // cannot hang if the thread finished long ago. If the thread still waits in its open, this
        // lets it go on.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            char sink[4096];
            // The rest is read and dropped until the writer closes. Blocking mode was restored
            // just above so that an empty FIFO is waited on rather than taken for an error.
            // Without the draining, a writer with more data than the FIFO holds would stay blocked
            // and the join would never return.
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            ::close(fd);
        }
        thread_.join();
    }

private:
    std::string path_, bytes_;
    // Last on purpose, so that it starts after the strings it uses exist.
    std::thread thread_;
};

// A sine with a peak of 0.25, well inside full scale, and a period of about 628 frames. The
// samples vary, so comparing two renders would reveal a shift or a change of level that a constant
// signal would hide.
Wav input_sound() {
    Wav wav{48000, {std::vector<float>(4096)}};
    for (std::size_t i = 0; i < 4096; ++i)
        wav.channels[0][i] = static_cast<float>(0.25 * std::sin(0.01 * static_cast<double>(i)));
    return wav;
}

// The names are relied on by the target cases, which write to "in.wav" and "g.json" to provoke a
// clash with the inputs.
void make_inputs(const ScratchDir &dir) {
    write_wav(dir / "in.wav", input_sound());
    write_text(dir / "g.json", graph);
}

// Only the shape is checked, one channel and as many frames as the input. Sample values are
// compared in the streaming test.
bool is_render_of_input(const Wav &wav) { return wav.channels.size() == 1 && wav.frames() == 4096; }

struct TargetCase {
    const char *what;
    // May be left empty when the target should not exist beforehand; the loop tests for that
    // before calling it.
    std::function<void(const ScratchDir &)> make; // makes the target before the run
    std::vector<std::string> args;                // after "render g.json -i in.wav"; names are in the scratch dir
    int status;
    std::vector<std::string> message;                                    // parts of stderr
    // Compared as a whole with the result of changed(), so an empty list means that nothing in the
    // directory may differ.
    std::vector<std::string> changes;                                    // the only names that may change
    // Must be set in each case, because the loop calls it without a test and an empty
    // std::function throws when called.
    std::function<void(const ScratchDir &, const CommandResult &)> check; // what became of the target
};

void expect_wav(const std::string &path) { EXPECT_TRUE(is_render_of_input(read_wav(path))) << path; }

std::vector<TargetCase> target_cases() {
    // Returns a function that makes the file later, in the scratch directory of its case. The mode
    // is set with chmod after writing, since the umask could strip bits from it at creation.
    const auto old_file = [](const char *name, mode_t mode) {
        return [name, mode](const ScratchDir &dir) {
            write_text(dir / name, "old");
            ::chmod((dir / name).c_str(), mode);
        };
    };
    // Does nothing, as the empty list of changes already proves that the target kept its bytes,
    // type and mode.
    const auto unchanged = [](const ScratchDir &, const CommandResult &) {};
    // A temporary name made by adding something to the full output name would be longer than 255
    // bytes here and could not be created.
    const std::string long_name = std::string(251, 'n') + ".wav"; // 255 bytes, the most a name can have
    return {
        {"new file", {}, {"-o", "out.wav"}, 0, {}, {"out.wav"},
         [](const ScratchDir &dir, const CommandResult &) {
             expect_wav(dir / "out.wav");
             // With a umask of 0022 this expects 0644. A temporary file created as 0600 and simply
             // renamed into place would fail here.
             EXPECT_EQ(mode_of(dir / "out.wav") & 07777, 0666 & ~current_umask());
         }},
        {"new file with the longest name", {}, {"-o", long_name}, 0, {}, {long_name},
         [long_name](const ScratchDir &dir, const CommandResult &) { expect_wav(dir / long_name); }},
        {"regular file", old_file("out.wav", 0640), {"-o", "out.wav"}, 0, {}, {"out.wav"},
         [](const ScratchDir &dir, const CommandResult &) {
             expect_wav(dir / "out.wav");
             // 0640 differs from the 0644 that a new file would get under the common umask of
             // 0022, so a file replaced without copying its mode is noticed.
             EXPECT_EQ(mode_of(dir / "out.wav") & 07777, 0640u) << "the file's mode was lost";
         }},
        {"read-only file", old_file("out.wav", 0444), {"-o", "out.wav"}, 2, {"out.wav", "read-only", "--force"}, {},
         unchanged},
        {"read-only file with --force", old_file("out.wav", 0444), {"-o", "out.wav", "--force"}, 0, {}, {"out.wav"},
         [](const ScratchDir &dir, const CommandResult &) {
             expect_wav(dir / "out.wav");
             // --force replaces the content but does not make the file writable: it is as
             // read-only afterwards as before.
             EXPECT_EQ(mode_of(dir / "out.wav") & 07777, 0444u);
         }},
        {"symlink to a file",
         [](const ScratchDir &dir) {
             write_text(dir / "real.wav", "old");
             // The target is relative, so it is resolved from the directory of the link. Only
             // real.wav is listed as changed, which requires out.wav to remain a link.
             std::filesystem::create_symlink("real.wav", dir / "out.wav");
         },
         {"-o", "out.wav"}, 0, {}, {"real.wav"},
         [](const ScratchDir &dir, const CommandResult &) { expect_wav(dir / "real.wav"); }},
        {"dangling symlink",
         [](const ScratchDir &dir) { std::filesystem::create_symlink("made.wav", dir / "out.wav"); },
         {"-o", "out.wav"}, 0, {}, {"made.wav"},
         [](const ScratchDir &dir, const CommandResult &) {
             // The link stays and the file it points to is created, just as a plain open for
             // writing would do.
             EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.wav"));
             expect_wav(dir / "made.wav");
         }},
        {"standard output", {}, {"-o", "-"}, 0, {}, {},
         [](const ScratchDir &, const CommandResult &r) { EXPECT_TRUE(is_render_of_input(parse_wav(r.out))); }},
        {"the input itself", {}, {"-o", "in.wav"}, 2, {"in.wav", "same file as the input"}, {}, unchanged},
        {"the input through a symlink",
         [](const ScratchDir &dir) { std::filesystem::create_symlink("in.wav", dir / "link.wav"); },
         {"-o", "link.wav"}, 2, {"link.wav", "same file as the input", "in.wav"}, {}, unchanged},
        {"the graph file as CSV", {}, {"-o", "out.wav", "--csv", "g.json"}, 2,
         {"g.json", "same file as the input"}, {}, unchanged},
        {"the input as scalogram",
         [](const ScratchDir &dir) { std::filesystem::create_symlink("in.wav", dir / "in.png"); },
         {"-o", "out.wav", "--scalogram", "in.png"}, 2, {"in.png", "same file as the input"}, {}, unchanged},
        {"the same path twice", {}, {"-o", "out.wav", "--csv", "out.wav"}, 2, {"out.wav", "same file as the output"},
         {}, unchanged},
        {"standard output twice", {}, {"-o", "-", "--csv", "-"}, 2, {"standard output", "same file as the output"},
         {}, unchanged},
        {"standard input twice", {}, {"-i", "-", "-i", "-", "-o", "out.wav"}, 2, {"standard input", "only once"}, {},
         unchanged},
        {"a batch writing over its own input",
         [](const ScratchDir &dir) { write_wav(dir / "b.wav", input_sound()); },
         {"-i", "b.wav", "--output-dir", "."}, 2, {"in.wav", "same file as the input"}, {}, unchanged},
        {"a directory", [](const ScratchDir &dir) { std::filesystem::create_directory(dir / "out.wav"); },
         {"-o", "out.wav"}, 2, {"out.wav", "is a directory"}, {}, unchanged},
        {"a directory that is not there", {}, {"-o", "none/out.wav"}, 2, {"none/out.wav", "no such directory"}, {},
         unchanged},
        {"a scalogram named as another picture type", {}, {"-o", "out.wav", "--scalogram", "s.jpg"}, 2,
         {"s.jpg", ".png"}, {}, unchanged},
    };
}

// Whatever starts with "-" is kept, both options and the lone "-" for a standard stream; the rest
// becomes a path. {"-o", "out.wav"} turns into "-o" and the full path of out.wav. A case therefore
// cannot pass an option value that is not a file name, as it would be turned into a path too.
std::vector<std::string> in_dir(const ScratchDir &dir, const std::vector<std::string> &args) {
    std::vector<std::string> result;
    for (const std::string &arg : args)
        result.push_back(arg.empty() || arg[0] == '-' ? arg : dir / arg);
    return result;
}

TEST(CliOutputs, EachKindOfTargetIsWrittenThroughReplacedOrRefused) {
    for (const TargetCase &c : target_cases()) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that what one run leaves cannot affect the next.
        ScratchDir dir;
        make_inputs(dir);
        // The order matters: links and batch inputs are made beside the files from make_inputs,
        // and the snapshot follows so that the target itself does not count as a change.
        if (c.make) c.make(dir);
        const auto before = snapshot(dir);
        std::vector<std::string> args{"render", dir / "g.json", "-i", dir / "in.wav", "-q"};
        const auto extra = in_dir(dir, c.args);
        // Appended after the common arguments, so an "-i" in a case adds to in.wav and does not
        // replace it. The batch case thus has in.wav and b.wav as inputs, and with the output
        // directory being their own, the first output would fall on in.wav.
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult r = run_norvane(args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string &part : c.message)
            EXPECT_TRUE(contains(r.err, part)) << "missing: " << part << "\n" << r.err;
        EXPECT_FALSE(contains(r.err, ".nv-")) << "a message names the temporary file: " << r.err;
        // This also catches temporary files left beside the target, since they would appear as
        // extra names.
        EXPECT_EQ(changed(before, snapshot(dir)), c.changes);
        c.check(dir, r);
    }
}

// Targets that are not files: they are written into and stay what they are.
TEST(CliOutputs, FifosAndDeviceNodesAreWrittenIntoNotReplaced) {
    ScratchDir dir;
    make_inputs(dir);
    ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
    // Making a device node needs root. Without it the FIFO half of the test still runs.
    const bool root = is_root();
    if (root) {
        // Character device 1:3 is the null device on Linux. A private node is used so that a
        // command that wrongly replaced its target could not damage the system's own.
        ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    // Taken before the reader starts. The snapshot itself does not open the FIFO, so it cannot
    // disturb either end.
    const auto before = snapshot(dir);

    // Has to exist before the command runs, since the command's open for writing waits for a
    // reader.
    FifoReader reader(dir / "out.fifo");
    const CommandResult r =
        run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-q", "-o", dir / "out.fifo"}, dir);
    // Called before the results are checked, so that the thread is joined whatever the command
    // did.
    const std::string bytes = reader.bytes();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_render_of_input(parse_wav(bytes))) << "the FIFO did not carry a WAV stream";

    if (root) {
        const CommandResult n =
            run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-q", "-o", dir / "null"}, dir);
        EXPECT_EQ(n.status, 0) << n.err;
    }
    // Still a FIFO and a device node with the same numbers, nothing beside.
    EXPECT_EQ(changed(before, snapshot(dir)), std::vector<std::string>{});
}

// The same sound arrives through pipes and FIFOs as through files.
TEST(CliOutputs, SoundStreamsThroughPipesAndFifos) {
    ScratchDir dir;
    make_inputs(dir);
    // The reference that the FIFO and standard input runs below are compared with, hence the
    // ASSERT: without it those comparisons mean nothing.
    const CommandResult direct =
        run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-q", "-o", dir / "direct.wav"}, dir);
    ASSERT_EQ(direct.status, 0) << direct.err;
    const Wav expected = read_wav(dir / "direct.wav");
    ASSERT_TRUE(is_render_of_input(expected));

    // Types that stream, and types a pipe's reader must copy to a file first.
    for (const char *type : {"wav", "au", "ogg", "flac", "aiff"}) {
        SCOPED_TRACE(type);
        // The parentheses are needed because the division that joins the path binds tighter than
        // the plus.
        const std::string in = dir / (std::string("source.") + type);
        const std::string from_file = dir / (std::string("file-") + type + ".wav");
        const std::string piped = dir / (std::string("piped-") + type + ".wav");
        // The command converts the input itself, choosing the type by the extension.
        ASSERT_EQ(run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-q", "-o", in}, dir).status, 0);
        // The reference is rendered from the converted file and not from in.wav, since Ogg is
        // lossy and its samples differ from the original. Float output on both sides keeps
        // rounding out of the comparison.
        ASSERT_EQ(run_norvane({"render", dir / "g.json", "-i", in, "-q", "--bits", "float", "-o", from_file}, dir).status,
                  0);
        // With cat on both sides the command has real pipes as input and output, neither of which
        // can be rewound. The path macro is a string literal and joins its neighbours at compile
        // time.
        const std::string pipeline = "cat '" + in + "' | '" NORVANE_CLI_PATH "' render '" + dir / "g.json" +
                                     "' -i - -o - -q --bits float | cat > '" + piped + "'";
        const CommandResult r = run_program("/bin/sh", {"-c", pipeline}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        // A plain shell pipeline returns the status of its last command, here cat, so a failure of
        // the render itself shows in this check and in the samples below.
        EXPECT_TRUE(r.err.empty()) << r.err;
        const Wav back = parse_wav(read_text(piped));
        ASSERT_EQ(back.frames(), 4096u);
        // The samples must be equal exactly, without a tolerance, because both runs decode the
        // same bytes and do the same work.
        EXPECT_EQ(back.channels, read_wav(from_file).channels);
    }

    // Standard output appended to a file (`>>`), empty or holding bytes
    // already: the stream a pipe gets, after what was there.
    const std::string stream = dir / "stream.wav";
    // The reference is taken through a pipe, so that the appended files can be compared with it
    // byte for byte.
    ASSERT_EQ(run_program("/bin/sh",
                          {"-c", "'" NORVANE_CLI_PATH "' render '" + dir / "g.json" + "' -i '" + dir / "in.wav" +
                                     "' -o - -q --bits float | cat > '" + stream + "'"},
                          dir)
                  .status,
              0);
    // The second content begins with the four bytes that also open a WAV file, so existing data
    // that looks like a header must not be mistaken for the command's own output.
    for (const std::string before : {"", "RIFF already here"}) {
        SCOPED_TRACE(before);
        const std::string appended = dir / "appended.wav";
        write_text(appended, before);
        const CommandResult r = run_program(
            "/bin/sh",
            {"-c", "'" NORVANE_CLI_PATH "' render '" + dir / "g.json" + "' -i '" + dir / "in.wav" +
                       "' -o - -q --bits float >> '" + appended + "'"},
            dir);
        EXPECT_EQ(r.status, 0) << r.err;
        // A file opened with >> takes each write at its end, so a header could not be corrected
        // afterwards by seeking back. For the second content the result must be its 17 bytes
        // followed by the whole stream.
        EXPECT_EQ(read_text(appended), before + read_text(stream));
    }

    // denoise on a pipe: the sound on standard output, its report beside
    // the messages.
    const std::string denoise = "cat '" + dir / "in.wav" + "' | '" NORVANE_CLI_PATH "' denoise - -o - | cat > '" +
                                dir / "denoised.wav" + "'";
    const CommandResult d = run_program("/bin/sh", {"-c", denoise}, dir);
    EXPECT_EQ(d.status, 0) << d.err;
    // With the sound on standard output the report has to go elsewhere, or its text would end up
    // inside the WAV data.
    EXPECT_TRUE(contains(d.err, "Chain: DWT")) << d.err;
    EXPECT_EQ(parse_wav(read_text(dir / "denoised.wav")).frames(), 4096u);

    ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
    // Starts before the command, which would otherwise wait in its open for someone to write.
    FifoWriter writer(dir / "in.fifo", read_text(dir / "in.wav"));
    const CommandResult fifo =
        run_norvane({"render", dir / "g.json", "-i", dir / "in.fifo", "-q", "-o", dir / "fifo.wav"}, dir);
    // Comes before the checks, so that the writer thread is joined even if the command failed
    // without opening the FIFO.
    writer.finish();
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(read_wav(dir / "fifo.wav").channels, expected.channels);

    // Here standard input is a regular file and not a pipe, as with < in a shell, and must give
    // the same samples.
    const CommandResult stdin_file = run_norvane({"render", dir / "g.json", "-i", "-", "-q", "-o", dir / "stdin.wav"},
                                                 dir, {}, Streams{dir / "in.wav", ""});
    EXPECT_EQ(stdin_file.status, 0) << stdin_file.err;
    EXPECT_EQ(read_wav(dir / "stdin.wav").channels, expected.channels);

    // A directory can be opened for reading on Linux and fails only when it is read, so it needs a
    // refusal of its own.
    const CommandResult directory = run_norvane({"render", dir / "g.json", "-i", dir.path(), "-o", dir / "x.wav"}, dir);
    EXPECT_EQ(directory.status, 2);
    EXPECT_TRUE(contains(directory.err, "is a directory")) << directory.err;
}

// What the options choose and what the command warns about, seen from
// outside: the bytes that start the file, and stderr.
TEST(CliOutputs, TypeBitsAndWarningsReachTheUser) {
    ScratchDir dir;
    make_inputs(dir);
    Wav loud = input_sound();
    for (float &x : loud.channels[0])
        x *= 6.0f; // peaks of 1.5
    // Set after the scaling so that exactly one sample is not finite, at the frame that the
    // expected warning names. The peak must still be reported as 1.5, so NaN may not enter into
    // it.
    loud.channels[0][100] = std::nanf("");
    write_wav(dir / "loud.wav", loud);
    write_wav(dir / "short.wav", input_sound());
    // Cuts the file to its 44-byte header and 1000 frames of 4 bytes, 4044 bytes in all, while the
    // header goes on announcing 4096 frames.
    std::filesystem::resize_file(dir / "short.wav", 44 + 4 * 1000);
    const std::string g = dir / "g.json";
    struct Case {
        const char *what;
        std::vector<std::string> args; // after "render g.json"
        std::string output;            // where the sound goes; "-" through a pipe
        // In a WAV file with the plain header, offset 34 holds the bits per sample as two bytes,
        // low byte first: 10 00 in hex is 16 and 20 00 is 32. These strings are built with an
        // explicit length, since the zero byte would otherwise end them after one character.
        std::string magic;             // bytes the output holds at magic_at ("" for none)
        std::size_t magic_at;
        std::vector<std::string> warnings; // parts of stderr
        // Only the refused cases spell out a status; the others rely on the 0 given here.
        int status = 0;
    };
    const Case cases[] = {
        {"Ogg by --type on standard output", {"-i", dir / "in.wav", "--type", "ogg"}, "-", "OggS", 0, {}},
        {"WAV of 16 bits down a pipe", {"-i", dir / "in.wav", "--bits", "16"}, "-", std::string("\x10\x00", 2), 34,
         {}},
        {"Ogg by extension", {"-i", dir / "in.wav"}, dir / "x.ogg", "OggS", 0, {}},
        {"16 bits, clipped", {"-i", dir / "loud.wav", "--bits", "16"}, dir / "x.wav", std::string("\x10\x00", 2), 34,
         {"x.wav: ", "samples beyond full scale clipped to 16-bit PCM", "the peak is 1.5",
          "loud.wav: 1 sample is not finite", "frame 100"}},
        {"float by default: nothing clipped", {"-i", dir / "loud.wav"}, dir / "y.wav", std::string("\x20\x00", 2), 34,
         {"loud.wav: 1 sample is not finite"}},
        {"a file shorter than its header", {"-i", dir / "short.wav"}, dir / "z.wav", "RIFF", 0,
         {"short.wav: the file ends before its header says; 1000 frames read"}},
        {"--quiet silences warnings", {"-i", dir / "short.wav", "-q"}, dir / "q.wav", "RIFF", 0, {}},
        {"AIFF cannot go down a pipe", {"-i", dir / "in.wav", "--type", "aiff"}, "-", "", 0,
         {"standard output", "AIFF cannot be written to a stream"}, 2},
        {"nor FLAC, whose header is finished last", {"-i", dir / "in.wav", "--type", "flac"}, "-", "", 0,
         {"standard output", "FLAC cannot be written to a stream; WAV, AU and Ogg can"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"render", g, "-o", c.output};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const bool to_stdout = c.output == "-";
        // Standard output through a pipe, where nothing can be rewound.
        std::string command = "'" NORVANE_CLI_PATH "'";
        // Each argument is put in single quotes for the shell, which works as long as none of them
        // contains a single quote.
        for (const std::string &arg : args)
            command += " '" + arg + "'";
        command += " | cat > '" + dir / "stdout.bin" + "'";
        // bash is used for pipefail: with it the pipeline returns the command's failure instead of
        // the success of cat. Plain sh does not offer the option everywhere.
        const CommandResult r = to_stdout ? run_program("/bin/bash", {"-c", "set -o pipefail; " + command}, dir)
                                          : run_norvane(args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string &part : c.warnings)
            EXPECT_TRUE(contains(r.err, part)) << "missing: " << part << "\n" << r.err;
        // A successful case that lists no warnings must not print one. This is what tests --quiet,
        // since short.wav produces a warning without it.
        if (c.warnings.empty() && c.status == 0) {
            EXPECT_FALSE(contains(r.err, "warning")) << r.err;
        }
        // The refused cases have no output to look at.
        if (c.magic.empty()) continue;
        const std::string out = read_text(to_stdout ? dir / "stdout.bin" : c.output);
        // substr throws if the output is shorter than magic_at, so a truncated file fails the test
        // as well.
        EXPECT_EQ(out.substr(c.magic_at, c.magic.size()), c.magic);
    }
}

// A disk that fills up while a file is written (a file size limit stands
// in for it): the message names the output, never the temporary file the
// run was writing, and nothing is left behind.
TEST(CliOutputs, AFullDiskIsReportedUnderTheOutputsName) {
    ScratchDir dir;
    make_inputs(dir);
    // One snapshot serves for all cases, because each must leave the directory exactly as it was.
    const auto before = snapshot(dir);
    // Ends with a space so that the arguments of a case can be appended directly.
    const std::string base = "'" NORVANE_CLI_PATH "' render '" + dir / "g.json" + "' -i '" + dir / "in.wav" + "' -q ";
    struct Case {
        const char *what;
        std::string args;
        std::string named;
    };
    // The CSV and scalogram cases send the sound to standard output, so the file under test is the
    // only one that can run into the limit.
    const Case cases[] = {
        {"sound file", "-o '" + dir / "out.wav" + "'", dir / "out.wav"},
        {"CSV", "-o - --csv '" + dir / "out.csv" + "'", dir / "out.csv"},
        {"scalogram", "-o - --scalogram '" + dir / "out.png" + "'", dir / "out.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A limit of one block; SIGXFSZ ignored, so that writes fail with
        // EFBIG as they would with ENOSPC. Standard output goes to a pipe,
        // which the limit does not reach.
        const std::string script = "set -o pipefail; (ulimit -f 1; trap '' XFSZ; exec " + base + c.args + ") | cat > '" +
                                   dir.path().parent_path().string() + "/" + dir.path().filename().string() +
                                   ".stdout-copy'";
        const CommandResult r = run_program("/bin/bash", {"-c", script}, dir);
        // The copy of standard output lies beside the scratch directory, not in it, so it does not
        // disturb the comparison below. It has to be removed here because the scratch directory's
        // own cleaning does not cover a sibling.
        std::filesystem::remove(dir.path().string() + ".stdout-copy");
        // The arguments were accepted and the failure came while writing, hence 1 and not 2.
        EXPECT_EQ(r.status, 1) << r.err;
        // "File too large" is the system's text for EFBIG, so the message must carry the actual
        // cause along with the output's name.
        EXPECT_TRUE(contains(r.err, c.named + ": cannot write: File too large")) << r.err;
        EXPECT_FALSE(contains(r.err, ".nv-")) << r.err;
        EXPECT_EQ(changed(before, snapshot(dir)), std::vector<std::string>{});
    }
}

// A reader that stops early (`| head`) ends the run without a word, and
// the files the run had begun are not left behind.
TEST(CliOutputs, AClosedPipeEndsTheRunQuietly) {
    ScratchDir dir;
    make_inputs(dir);
    // The CSV has to be much longer than the 100 bytes that head takes, so that the command is
    // still writing when the pipe closes. 480000 frames in 7500 rows make one row for each 64
    // frames.
    write_wav(dir / "long.wav", Wav{48000, {std::vector<float>(48000 * 10, 0.1f)}}); // a CSV of 7500 rows
    const auto before = snapshot(dir);
    // The command's own messages go to err.txt, apart from anything the shell or head might print,
    // so that silence can be checked for the command alone.
    const std::string pipeline = "'" NORVANE_CLI_PATH "' render '" + dir / "g.json" + "' -i '" + dir / "long.wav" +
                                 "' -q -o '" + dir / "out.wav" + "' --csv - 2> '" + dir / "err.txt" +
                                 "' | head -c 100 > '" + dir / "head.txt" + "'";
    const CommandResult r = run_program("/bin/sh", {"-c", pipeline}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "err.txt"), "");
    // The beginning of the header row shows that the CSV had started to flow, so the quiet end is
    // not that of a run that did nothing.
    EXPECT_EQ(read_text(dir / "head.txt").substr(0, 11), "block,time,");
    // The shell created both files after the snapshot, so they must go before the comparison. What
    // could remain is out.wav, which was being written when the pipe closed.
    std::filesystem::remove(dir / "err.txt");
    std::filesystem::remove(dir / "head.txt");
    EXPECT_EQ(changed(before, snapshot(dir)), std::vector<std::string>{}) << "the run left a file";
}

// The permission bits as an ordinary user meets them (the tests run as
// root, so the command runs as "nobody" here): refused before any work.
TEST(CliOutputs, AUserCannotWriteWhatThePermissionBitsForbid) {
    // Root is needed to own the files and to switch to another user; setpriv does the switching.
    if (!is_root() || !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    ScratchDir dir;
    make_inputs(dir);
    // Belongs to root and is set to 0755 below, so another user can enter it but not create a file
    // there.
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::create_directory(dir / "open");
    // The directory around this file is open to all, so replacing the file by a rename would
    // succeed for any user. Its own mode of 0644 has to be what refuses the write.
    write_text(dir / "open/theirs.wav", "old");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "in.wav").c_str(), 0644);
    ::chmod((dir / "g.json").c_str(), 0644);
    ::chmod((dir / "locked").c_str(), 0755);
    ::chmod((dir / "open").c_str(), 0777);
    ::chmod((dir / "open/theirs.wav").c_str(), 0644);
    // Taken after the modes are set, because they are part of what is compared.
    const auto before = snapshot(dir);
    struct Case {
        const char *what;
        std::string output;
        std::vector<std::string> message;
    };
    const Case cases[] = {
        {"a directory of someone else's", dir / "locked/out.wav", {"locked/out.wav", "cannot write in", "Permission denied"}},
        {"a file of someone else's", dir / "open/theirs.wav", {"theirs.wav", "cannot write it", "Permission denied"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The supplementary groups are cleared along with the change of user and group, as rights
        // kept through one of root's groups could let the write succeed.
        const CommandResult r =
            run_program("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", NORVANE_CLI_PATH,
                                             "render", dir / "g.json", "-i", dir / "in.wav", "-o", c.output},
                        dir);
        EXPECT_EQ(r.status, 2) << r.err;
        for (const std::string &part : c.message)
            EXPECT_TRUE(contains(r.err, part)) << "missing: " << part << "\n" << r.err;
    }
    EXPECT_EQ(changed(before, snapshot(dir)), std::vector<std::string>{});
}

// Standard output or an output node with /dev/full's numbers: every write
// fails with ENOSPC, which must end the run with status 1 and a message.
TEST(CliOutputs, DataWrittenToAFullDeviceIsAFailure) {
    if (!is_root()) GTEST_SKIP() << "making a device node needs root";
    ScratchDir dir;
    make_inputs(dir);
    // Character device 1:7 is the full device on Linux. Two nodes are made because a scalogram
    // must have a name ending in .png, and the refusal of the name would otherwise come first.
    ASSERT_EQ(::mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(::mknod((dir / "full.png").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const std::string g = dir / "g.json", in = dir / "in.wav";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // Chooses whether standard output is the full node; if not, the node is among the
        // arguments.
        bool stdout_full;
        std::string named; // the target the message names
    };
    // Each command that prints to standard output is tried here with some form of its output, as a
    // write error there is easily lost when buffered text is flushed only at exit.
    const Case cases[] = {
        {"onsets", {"onsets", in}, true, "standard output"},
        {"units", {"units"}, true, "standard output"},
        {"check", {"check", g}, true, "standard output"},
        {"render CSV", {"render", g, "-i", in, "-q", "-o", dir / "out.wav", "--csv", "-"}, true, "standard output"},
        {"render sound", {"render", g, "-i", in, "-q", "-o", "-"}, true, "standard output"},
        {"denoise sound", {"denoise", in, "-q", "-o", "-"}, true, "standard output"},
        {"denoise report", {"denoise", in, "-o", dir / "den.wav"}, true, "standard output"},
        {"render into the node", {"render", g, "-i", in, "-q", "-o", dir / "full"}, false, dir / "full"},
        {"CSV into the node", {"render", g, "-i", in, "-q", "-o", dir / "out.wav", "--csv", dir / "full"}, false,
         dir / "full"},
        {"scalogram into the node", {"render", g, "-i", in, "-q", "-o", dir / "out.wav", "--scalogram", dir / "full.png"},
         false, dir / "full.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = run_norvane(c.args, dir, {}, Streams{"/dev/null", c.stdout_full ? dir / "full" : ""});
        // The options are valid, so the failure counts as one of the run and gives 1.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.named + ": cannot write")) << r.err;
        EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
        // The denoise report case writes its sound to den.wav and has no out.wav to look for.
        if (std::string(c.what) != "denoise report") {
            EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << "a failed run left its sound file";
        }
        // Cleared for the next round; removing a file that does not exist is no error.
        std::filesystem::remove(dir / "den.wav");
    }
}

} // namespace
} // namespace norvane::test

#endif
