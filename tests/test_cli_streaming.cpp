// End-to-end: rendering, denoising and finding onsets as streams (memory
// that does not grow with the file, pipes in), the channels of a file that
// a graph does not read, --align, and batches of files.
#include "support/cli_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

// Runs the built norvane executable on synthetic audio and checks its exit status, messages and
// output files; without NORVANE_CLI_PATH nothing here is compiled. Each test works in its own
// ScratchDir, writes its inputs there, runs the command and reads the results back. Expected
// values mostly come from the command itself, run first on a simpler case such as one channel, one
// file or a named file, so a reference run has to succeed before its result is used. Two helpers
// handle processes directly: one forks the command to measure its memory, the other waits on a
// FIFO until the command opens it.
constexpr int rate = 48000;

// The same seed gives the same samples, so a channel can be written alone and inside a stereo file
// and its renders compared exactly. The seed shifts the sine's phase as well as the noise, so
// different seeds give different channels.
std::vector<float> signal(std::size_t frames, unsigned seed) {
    std::vector<float> x(frames);
    std::uint32_t state = seed;
    for (std::size_t n = 0; n < frames; ++n) {
        // Unsigned 32-bit arithmetic wraps by definition, so the sequence is the same on every
        // platform.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 give [0, 1), and the shift makes it [-0.5, 0.5).
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        // A step of 0.5 lasting 40 samples comes every 12000 samples, a quarter of a second at 48
        // kHz, which gives the onset tests sharp events to find. The sum stays within 0.3 + 0.05 +
        // 0.5 = 0.85, below full scale.
        x[n] = static_cast<float>(0.3 * std::sin(0.031 * n + seed) + 0.1 * noise + (n % 12000 < 40 ? 0.5 : 0.0));
    }
    return x;
}

// A 16-bit mono WAV of `frames` frames of noise, written straight to disk.
void write_long_wav16(const std::string &path, std::size_t frames) {
    std::string header = "RIFF";
    // The RIFF size counts everything after this field: 4 bytes of WAVE, 24 of the fmt chunk and 8
    // of the data chunk's header make 36, then 2 bytes a frame. The field has 32 bits, which
    // limits how many frames may be asked for.
    put_u32(header, static_cast<std::uint32_t>(36 + 2 * frames));
    header += "WAVEfmt ";
    put_u32(header, 16);
    put_u16(header, 1);
    put_u16(header, 1);
    put_u32(header, rate);
    // Bytes per second: one channel of 2-byte samples, so twice the rate. The next field, 2, is
    // the size of one frame.
    put_u32(header, 2 * rate);
    put_u16(header, 2);
    put_u16(header, 16);
    header += "data";
    put_u32(header, static_cast<std::uint32_t>(2 * frames));
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(header.data(), 1, header.size(), file);
    // Samples go out through one buffer of 65536, so the test process does not hold the long file
    // either; the 8M frames take 128 passes.
    std::vector<std::int16_t> chunk(65536);
    std::uint32_t state = 1;
    for (std::size_t done = 0; done < frames; done += chunk.size()) {
        // The last pass may be partial: 48000 frames are a single pass of 48000, not of the whole
        // chunk.
        const std::size_t count = std::min(chunk.size(), frames - done);
        for (std::size_t i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top 16 bits, 0 to 65535, divided by 4 and lowered by 8192 give -8192 to 8191, a
            // quarter of full scale. The cast to a signed type comes first so that the subtraction
            // can go below zero.
            chunk[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) / 4 - 8192);
        }
        std::fwrite(chunk.data(), 2, count, file);
    }
    std::fclose(file);
}

// The peak resident memory of one run of the command, in bytes.
long peak_memory(const std::vector<std::string> &args, const ScratchDir &scratch) {
    // The child inherits a copy of the stdio buffers, and its freopen would flush them, printing
    // any pending text a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Both output streams go to one file, so that the parent can show what the command said if
        // it fails.
        const std::string out = scratch / ".out";
        ::freopen(out.c_str(), "w", stdout);
        ::freopen(out.c_str(), "w", stderr);
        // The strings must outlive argv, which only points into them; execv also needs the null
        // pointer at the end. It returns only on failure, and then _exit ends the child without
        // running the test program's exit handlers.
        std::vector<std::string> text{NORVANE_CLI_PATH};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &arg : text) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(NORVANE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest of all children so far, and a short run measured after a long one would seem as big.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(scratch / ".out");
    // Linux gives ru_maxrss in KiB.
    return usage.ru_maxrss * 1024L;
}

TEST(CliStreaming, ALongFileRunsInTheMemoryOfAShortOne) {
    ScratchDir dir;
    write_long_wav16(dir / "short.wav", 48000);
    // 8M frames: 32 MB as floats; reading it whole would need that and more.
    write_long_wav16(dir / "long.wav", std::size_t{8} << 20);
    const std::string chain = "DWT frame=256 hop=1 window=none wavelet=haar | IDWT";
    const struct {
        const char *name;
        std::vector<std::string> args; // IN and OUT stand for the files
    } commands[] = {
        {"render", {"render", "--chain", chain, "-i", "IN", "-o", "OUT", "-q"}},
        // One thread: how many of several overlap at their peak depends on
        // the machine's load, not on the length.
        {"onsets", {"onsets", "IN", "-q", "--threads", "1"}},
    };
    for (const auto &command : commands) {
        long peak[2] = {};
        for (int which = 0; which < 2; ++which) {
            // A copy for each run, since the placeholders are overwritten and the second run needs
            // them again.
            std::vector<std::string> args = command.args;
            for (std::string &arg : args) {
                if (arg == "IN") arg = dir / (which ? "long.wav" : "short.wav");
                if (arg == "OUT") arg = dir / "out.wav";
            }
            peak[which] = peak_memory(args, dir);
        }
        // The long file has about 175 times the frames of the short one, yet may cost at most 16
        // MiB more. That leaves room for ordinary variation but is half of what its samples take
        // as floats.
        EXPECT_LT(peak[1], peak[0] + (16L << 20)) << command.name << ": " << peak[0] << " then " << peak[1];
    }
}

// Writes a graph that reads only in:0 into `dir` and returns its path. Soft thresholding between
// DWT and IDWT makes the result depend on the signal, so renders of different channels can be told
// apart.
std::string mono_graph(const std::string &dir) {
    const std::string path = dir + "/mono.json";
    write_text(path, R"({"buffers": [{"frames": 512}], "units": [
      {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 512, 2]},
      {"id": "t", "unit": "WT_SoftThreshold", "inputs": ["a", 0.05, 1]},
      {"id": "y", "unit": "IDWT", "inputs": ["t", 0, 512, 2]}], "outputs": ["y"]})");
    return path;
}

// Each channel is first rendered from a mono file of its own. The stereo file then goes through
// the same graph under each set of flags, and every output channel must equal one of those two
// renders.
TEST(CliStreaming, StereoThroughAMonoGraphNeedsToBeToldWhatToDo) {
    ScratchDir dir;
    const std::string graph = mono_graph(dir.path());
    const std::vector<float> left = signal(20000, 1), right = signal(20000, 2);
    write_wav(dir / "st.wav", Wav{rate, {left, right}});
    write_wav(dir / "left.wav", Wav{rate, {left}});
    write_wav(dir / "right.wav", Wav{rate, {right}});
    ASSERT_EQ(run_norvane({"render", graph, "-i", dir / "left.wav", "-o", dir / "l.wav", "-q"}, dir).status, 0);
    ASSERT_EQ(run_norvane({"render", graph, "-i", dir / "right.wav", "-o", dir / "r.wav", "-q"}, dir).status, 0);
    const Wav l = read_wav(dir / "l.wav"), r = read_wav(dir / "r.wav");

    const struct {
        std::vector<std::string> flags;
        int status;
        // In the output's order: `--per-channel` expects left then right, while `--channel 2`
        // expects a single channel equal to the right one's render. Empty where the command is
        // refused.
        std::vector<const Wav *> channels; // the renders the output's channels equal
        const char *message;
    } cases[] = {
        {{}, 2, {}, "st.wav: 2 channels, but the graph reads only in:0, so channel 2 would be lost"},
        {{"--per-channel"}, 0, {&l, &r}, ""},
        {{"--channel", "2"}, 0, {&r}, ""},
        {{"--channel", "1"}, 0, {&l}, ""},
        {{"--channel", "3"}, 2, {}, "--channel 3: the input has 2 channels"},
        {{"--channel", "1", "--per-channel"}, 2, {}, "exclude each other"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"render", graph, "-i", dir / "st.wav", "-o", dir / "out.wav", "-q"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        // An output left by an earlier case would otherwise make the refusals look as if they had
        // written something, or let a run that wrote nothing pass.
        std::filesystem::remove(dir / "out.wav");
        const CommandResult result = run_norvane(args, dir);
        const std::string what = c.flags.empty() ? "no flag" : c.flags[0];
        EXPECT_EQ(result.status, c.status) << what << ": " << result.err;
        if (c.status != 0) {
            EXPECT_TRUE(contains(result.err, c.message)) << result.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << what;
            continue;
        }
        const Wav out = read_wav(dir / "out.wav");
        // Fatal on a mismatch, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(out.channels.size(), c.channels.size()) << what;
        for (std::size_t k = 0; k < c.channels.size(); ++k)
            EXPECT_EQ(out.channels[k], c.channels[k]->channels[0]) << what << " channel " << k;
    }
}

TEST(CliStreaming, AnInputFileTheGraphDoesNotReadIsRefused) {
    ScratchDir dir;
    const std::string graph = mono_graph(dir.path());
    write_wav(dir / "a.wav", Wav{rate, {signal(4000, 1)}});
    write_wav(dir / "b.wav", Wav{rate, {signal(4000, 2)}});
    // The graph's only input is in:0, which a.wav supplies, so nothing is left to read b.wav.
    // Status 2 with no output shows that the command stopped instead of ignoring the file.
    const CommandResult result =
        run_norvane({"render", graph, "-i", dir / "a.wav", "-i", dir / "b.wav", "-o", dir / "out.wav"}, dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(contains(result.err, "b.wav: the graph reads none of its channel")) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

TEST(CliStreaming, AlignGivesTheInputsLengthAndTiming) {
    ScratchDir dir;
    const std::vector<float> x = signal(30000, 3);
    write_wav(dir / "in.wav", Wav{rate, {x}});
    // Haar frames with no window and a hop of 1 give the input back,
    // frame - block samples late.
    const struct {
        int frame;
        // In seconds; 0.01 at 48 kHz adds 480 frames after the input's 30000.
        double tail;
    } cases[] = {{256, 0.0}, {1024, 0.0}, {1024, 0.01}};
    for (const auto &c : cases) {
        const std::string f = std::to_string(c.frame);
        const std::string chain = "DWT frame=" + f + " hop=1 window=none wavelet=haar | IDWT";
        const std::string label = "frame " + f + " tail " + std::to_string(c.tail);
        const CommandResult result = run_norvane(
            {"render", "--chain", chain, "-i", dir / "in.wav", "-o", dir / "out.wav", "--align", "--tail", std::to_string(c.tail)},
            dir);
        ASSERT_EQ(result.status, 0) << result.err;
        // The blocks are 64 samples, so a frame of 256 is 192 late and one of 1024 is 960 late.
        // The note is looked for on stderr, which is why this run has no `-q`.
        EXPECT_TRUE(contains(result.err, "latency of " + std::to_string(c.frame - 64) + " samples removed")) << result.err;
        const Wav out = read_wav(dir / "out.wav");
        ASSERT_EQ(out.channels.size(), 1u);
        // Rounded, not truncated, since 0.01 has no exact binary form and a product just under 480
        // would lose a frame.
        ASSERT_EQ(out.frames(), x.size() + static_cast<std::size_t>(std::lround(c.tail * rate))) << label;
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(out.channels[0][i], x[i], 1e-5f) << label << " frame " << i;
        // Past the input's end only the tail remains, and it must be silent: with the latency
        // removed, no delayed samples may spill into it.
        for (std::size_t i = x.size(); i < out.frames(); ++i)
            ASSERT_NEAR(out.channels[0][i], 0.0f, 1e-6f) << label << " tail frame " << i;
    }
}

TEST(CliStreaming, PipesGiveWhatFilesGive) {
    ScratchDir dir;
    write_wav(dir / "in.wav", Wav{rate, {signal(30000, 4), signal(30000, 5)}});
    const std::string cli = NORVANE_CLI_PATH, in = dir / "in.wav";
    // Each command twice: the file named, then the same bytes through a
    // pipe (which denoise and onsets must hold to read more than once).
    const struct {
        // Whole shell command lines, then the file each leaves behind. The chain is in single
        // quotes because its `|` would otherwise start a shell pipe.
        std::string from_file, from_pipe, file_out, pipe_out;
    } cases[] = {
        {cli + " denoise " + in + " -o " + dir / "f.wav" + " -q", "cat " + in + " | " + cli + " denoise - -o " + dir / "p.wav" + " -q",
         dir / "f.wav", dir / "p.wav"},
        {cli + " onsets " + in + " > " + dir / "f.txt", "cat " + in + " | " + cli + " onsets - > " + dir / "p.txt", dir / "f.txt",
         dir / "p.txt"},
        {cli + " render --chain 'DWT | IDWT' -i " + in + " -o " + dir / "f2.wav" + " -q",
         "cat " + in + " | " + cli + " render --chain 'DWT | IDWT' -i - -o - -q > " + dir / "p2.wav", dir / "f2.wav", dir / "p2.wav"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(run_program("/bin/sh", {"-c", c.from_file}, dir).status, 0) << c.from_file;
        // A pipeline's status is that of its last command, so this is norvane's status and not
        // cat's.
        const CommandResult piped = run_program("/bin/sh", {"-c", c.from_pipe}, dir);
        ASSERT_EQ(piped.status, 0) << c.from_pipe << ": " << piped.err;
        // Onset lists are compared as text. Sound files are compared by their decoded channels, so
        // a difference in the header alone does not count.
        if (c.file_out.ends_with(".txt")) {
            // Two empty lists would be equal and prove nothing; the check on the channels below
            // guards the other branch in the same way.
            EXPECT_FALSE(read_text(c.file_out).empty());
            EXPECT_EQ(read_text(c.file_out), read_text(c.pipe_out)) << c.from_pipe;
        } else {
            const Wav file = read_wav(c.file_out), pipe = read_wav(c.pipe_out);
            ASSERT_FALSE(file.channels.empty()) << c.from_file;
            EXPECT_EQ(file.channels, pipe.channels) << c.from_pipe;
        }
    }
}

TEST(CliStreaming, ABatchGoesOnPastABadFileAndNamesIt) {
    ScratchDir dir;
    const std::string graph = mono_graph(dir.path());
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    write_wav(dir / "in/a.wav", Wav{rate, {signal(9000, 1)}});
    write_text(dir / "in/bad.wav", "not a sound file");
    write_wav(dir / "in/c.wav", Wav{rate, {signal(7000, 2)}});
    // The bad file stands between two good ones, so a correct result for c.wav shows that the
    // batch went on after the failure.
    const std::vector<std::string> inputs{dir / "in/a.wav", dir / "in/bad.wav", dir / "in/c.wav"};
    ASSERT_EQ(run_norvane({"render", graph, "-i", inputs[0], "-o", dir / "a1.wav", "-q"}, dir).status, 0);
    ASSERT_EQ(run_norvane({"render", graph, "-i", inputs[2], "-o", dir / "c1.wav", "-q"}, dir).status, 0);

    const struct {
        std::vector<std::string> where;
        // `{name}` becomes the input's file name without its extension: in/a.wav gives
        // out/a-clean.flac. `--type wav` overrides what that extension suggests, which is why
        // read_wav can read the result.
        std::string a, c, bad; // the outputs each input should get
    } cases[] = {
        {{"--output-dir", dir / "out"}, dir / "out/a.wav", dir / "out/c.wav", dir / "out/bad.wav"},
        {{"-o", dir / "out/{name}-clean.flac", "--bits", "float", "--type", "wav"}, dir / "out/a-clean.flac",
         dir / "out/c-clean.flac", dir / "out/bad-clean.flac"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"render", graph, "--jobs", "2", "-q"};
        for (const std::string &input : inputs) {
            args.push_back("-i");
            args.push_back(input);
        }
        args.insert(args.end(), c.where.begin(), c.where.end());
        const CommandResult result = run_norvane(args, dir);
        // Status 1 means that some files failed in a batch that ran; the refusals elsewhere in
        // these tests give 2.
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(contains(result.err, "norvane: " + inputs[1] + ":")) << result.err;
        EXPECT_TRUE(contains(result.err, "1 of 3 files failed")) << result.err;
        EXPECT_EQ(read_wav(c.a).channels, read_wav(dir / "a1.wav").channels) << c.a;
        EXPECT_EQ(read_wav(c.c).channels, read_wav(dir / "c1.wav").channels) << c.c;
        EXPECT_FALSE(std::filesystem::exists(c.bad));
    }
}

// A writer's end of `fifo`, once a reader has it open (bounded, so that a
// fault fails rather than hangs); -1 when none came.
int writer_once_read(const std::string &fifo, int looks) {
    // The pause between looks is at least 4 ms, so 5000 looks wait 20 seconds or more and 50 looks
    // about a fifth of a second.
    for (int look = 0; look < looks; ++look) {
        // Opening a FIFO for writing without blocking fails until a reader has it open, which is
        // how the reader is detected. Close-on-exec keeps the descriptor out of programs started
        // meanwhile; a copy held there would keep the reader from seeing the end of its data.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            // By now the descriptor is back in blocking mode, so a write larger than the pipe's
            // free space waits for the reader instead of stopping short.
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return -1;
}

TEST(CliStreaming, ABatchRunsNoMoreRendersAtOnceThanMaxMemoryHolds) {
    // Each render of the graph takes its pool of 64 MiB, so 100M holds one:
    // with two places, the second file is still not opened while the first
    // waits for its data. Its data comes only after a look for the second.
    ScratchDir dir;
    const std::string graph = mono_graph(dir.path());
    write_wav(dir / "take.wav", Wav{rate, {signal(9000, 1)}});
    const std::string data = read_text(dir / "take.wav");
    std::filesystem::create_directory(dir / "out");
    // FIFOs as inputs let the test see when the command opens each file and hold a render at its
    // input for as long as it likes.
    for (const char *name : {"p.wav", "q.wav"}) ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    CommandResult result;
    // run_norvane returns only when the command has ended, and the command waits for data from
    // this thread, so it needs a thread of its own. `result` belongs to that thread until the
    // join.
    std::thread batch([&] {
        result = run_norvane({"--max-memory", "100M", "render", graph, "-i", dir / "p.wav", "-i", dir / "q.wav",
                              "--output-dir", dir / "out", "--jobs", "2", "-q"},
                             dir);
    });
    // Closing the only write end is what tells the render that its input is complete.
    const auto feed = [&](int fd) {
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fd);
    };
    const int first = writer_once_read(dir / "p.wav", 5000);
    // Looked for only if the first render has opened its input. Here the wait is meant to run out:
    // two pools would need 128 MiB against the 100M allowed, so -1 is the right answer.
    const int early = first >= 0 ? writer_once_read(dir / "q.wav", 50) : -1;
    EXPECT_EQ(early, -1) << "the second render started beside the first";
    if (first >= 0) feed(first);
    // If the second render did start early, its descriptor is kept and used, so that both inputs
    // are still fed and the batch can end after the failure is recorded.
    const int second = early >= 0 ? early : writer_once_read(dir / "q.wav", 5000);
    EXPECT_GE(second, 0) << "the second render never started";
    if (second >= 0) feed(second);
    batch.join();
    EXPECT_EQ(result.status, 0) << result.err;
    // Both FIFOs carried the same bytes, so the render that had to wait must give the same samples
    // as the first.
    EXPECT_EQ(read_wav(dir / "out/p.wav").channels, read_wav(dir / "out/q.wav").channels);
}

// --output-dir makes its folder when it is not there, as batch tools do:
// one level, with the mode a plain mkdir gives; a missing parent or a file
// in its place is refused before any work, and nothing is made.
TEST(CliStreaming, OutputDirIsMadeOneLevelDeepWithAPlainMkdirsMode) {
    ScratchDir dir;
    const std::string graph = mono_graph(dir.path());
    write_wav(dir / "a.wav", Wav{rate, {signal(9000, 1)}});
    write_wav(dir / "b.wav", Wav{rate, {signal(7000, 2)}});
    write_text(dir / "file", "");
    // The reference for the mode: the process's umask applies to this directory as it does to the
    // command's, so the test holds under any umask. With 022, for example, both should be 0755.
    ASSERT_EQ(::mkdir((dir / "plain").c_str(), 0777), 0);
    struct stat plain {};
    ASSERT_EQ(::stat((dir / "plain").c_str(), &plain), 0);
    const struct {
        std::string command, out;
        int status;
        const char *error; // empty: made, and both outputs in it
    } cases[] = {
        {"render", dir / "new", 0, ""},
        {"render", dir / "slash/", 0, ""},
        {"denoise", dir / "cleaned", 0, ""},
        {"render", dir / "plain", 0, ""}, // already there
        {"render", dir / "missing/deeper", 2, "no such directory"},
        {"render", dir / "file", 2, "exists and is not a directory"},
    };
    // The cases share one directory, so `missing` must stay absent throughout.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args{c.command};
        // render takes each input behind `-i`, while denoise takes them as plain arguments.
        if (c.command == "render") args.insert(args.end(), {graph, "-i", dir / "a.wav", "-i", dir / "b.wav"});
        else args.insert(args.end(), {dir / "a.wav", dir / "b.wav"});
        args.insert(args.end(), {"--output-dir", c.out, "-q"});
        const CommandResult r = run_norvane(args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.error) {
            EXPECT_TRUE(contains(r.err, "--output-dir " + c.out + ": ")) << r.err;
            EXPECT_TRUE(contains(r.err, c.error)) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
            continue;
        }
        struct stat made {};
        ASSERT_EQ(::stat(c.out.c_str(), &made), 0);
        EXPECT_TRUE(S_ISDIR(made.st_mode));
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(made.st_mode & 07777, plain.st_mode & 07777);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(c.out) / "a.wav"));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(c.out) / "b.wav"));
    }
}

// Each file is first analysed alone, where the lines carry no name. The expected text of the joint
// run is those lines, each with its file's path and a tab in front.
TEST(CliStreaming, OnsetsOfSeveralFilesNameTheFileOnEveryLine) {
    ScratchDir dir;
    write_wav(dir / "a.wav", Wav{rate, {signal(48000, 1)}});
    write_wav(dir / "b.wav", Wav{rate, {signal(30000, 7)}});
    const CommandResult a = run_norvane({"onsets", dir / "a.wav"}, dir);
    const CommandResult b = run_norvane({"onsets", dir / "b.wav"}, dir);
    ASSERT_EQ(a.status, 0);
    // Without any onsets the comparison at the end could pass on empty text.
    ASSERT_FALSE(a.out.empty());
    std::string expected;
    // b.wav comes first, as on the command line below, so output sorted by name would fail.
    for (const auto &[name, single] : {std::pair{dir / "b.wav", b.out}, std::pair{dir / "a.wav", a.out}}) {
        std::istringstream lines(single);
        for (std::string line; std::getline(lines, line);) expected += name + "\t" + line + "\n";
    }
    // In the order given, whichever finishes first.
    const CommandResult both = run_norvane({"onsets", dir / "b.wav", dir / "a.wav", "--jobs", "2"}, dir);
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, expected);
}

} // namespace
} // namespace norvane::test

#endif
