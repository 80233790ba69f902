// Signals: the library leaves the process's handlers alone; the command
// removes its temporary outputs when a signal ends a run, keeps the signals
// it was started with ignored, and clears what a killed run left behind.
#include "support/cli_support.h"

#include "tools/sound/output_file.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace norvane::test {
namespace {

const int every_terminating_signal[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
                                        SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// What each terminating signal is set to do, to compare before and after.
std::vector<std::uintptr_t> dispositions() {
    std::vector<std::uintptr_t> actions;
    for (const int s : every_terminating_signal) {
        struct sigaction action {};
        ::sigaction(s, nullptr, &action);
        actions.push_back(reinterpret_cast<std::uintptr_t>(action.sa_handler));
    }
    return actions;
}

std::vector<std::string> temporaries_in(const ScratchDir &dir) {
    std::vector<std::string> names;
    for (const std::string &name : dir.files())
        if (name.rfind(".nv-", 0) == 0) names.push_back(name);
    return names;
}

TEST(Signals, WritingAnOutputLeavesTheProcessHandlersAlone) {
    ScratchDir dir;
    const auto before = dispositions();
    {
        OutputTarget kept(dir / "kept.txt");
        kept.write_all("x", 1);
        kept.commit();
        OutputTarget dropped(dir / "dropped.txt");
        dropped.write_all("y", 1);
        EXPECT_EQ(dispositions(), before);
    }
    EXPECT_EQ(dispositions(), before);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"kept.txt"});
}

#ifdef NORVANE_CLI_PATH

std::vector<float> noise(std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = 0.4f * static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    return x;
}

// A render held half-way: its input is a FIFO that the test feeds, so the
// run waits with its temporary output open until the test signals it or
// ends the input. The signals in `ignored` are ignored when it starts, as
// under nohup.
class HeldRender {
public:
    HeldRender(const ScratchDir &dir, std::initializer_list<int> ignored) {
        write_wav(dir / "in.wav", Wav{48000, {noise(96000)}});
        bytes_ = read_text(dir / "in.wav");
        if (::mkfifo((dir / "in.fifo").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        const std::string graph = NORVANE_SOURCE_DIR "/examples/denoise.json";
        const std::vector<std::string> args{NORVANE_CLI_PATH, "render", graph,       "-i",
                                            dir / "in.fifo",  "-o",     dir / "out.wav", "-q"};
        const std::string err = dir / "err.txt";
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const int s : every_terminating_signal) ::signal(s, SIG_DFL);
            for (const int s : ignored) ::signal(s, SIG_IGN);
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(e, STDERR_FILENO);
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        feed_ = ::open((dir / "in.fifo").c_str(), O_WRONLY);
        write_part(bytes_.size() / 2);
    }
    ~HeldRender() {
        if (feed_ >= 0) ::close(feed_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Waits until the run has its temporary file (a bounded wait for a
    // state, not a time).
    bool wait_for_temporary(const ScratchDir &dir) const {
        for (int i = 0; i < 6000; ++i) {
            if (!temporaries_in(dir).empty()) return true;
            ::usleep(10000);
        }
        return false;
    }
    void signal(int s) const { ::kill(pid_, s); }
    void finish_input() {
        write_part(bytes_.size());
        ::close(feed_);
        feed_ = -1;
    }
    // The wait status; a run still going after a minute is killed, which
    // shows as SIGKILL.
    int wait() {
        int status = 0;
        for (int i = 0; i < 6000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        reaped_ = true;
        return status;
    }

private:
    void write_part(std::size_t to) {
        while (written_ < to) {
            const ssize_t n = ::write(feed_, bytes_.data() + written_, to - written_);
            if (n <= 0) return;
            written_ += static_cast<std::size_t>(n);
        }
    }

    std::string bytes_;
    std::size_t written_ = 0;
    pid_t pid_ = -1;
    int feed_ = -1;
    bool reaped_ = false;
};

TEST(Signals, ASignalThatEndsARunRemovesItsTemporaryFile) {
    ::signal(SIGPIPE, SIG_IGN); // the test's own writes into a FIFO whose reader died
    for (const int s : every_terminating_signal) {
        SCOPED_TRACE(strsignal(s));
        ScratchDir dir;
        HeldRender run(dir, {});
        ASSERT_TRUE(run.wait_for_temporary(dir));
        run.signal(s);
        const int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << "wait status " << status;
        EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
}

// Under nohup (SIGHUP ignored) or as a background job of a shell without
// job control (SIGINT, SIGQUIT ignored), those signals do not end a run.
TEST(Signals, ASignalIgnoredAtStartStaysIgnored) {
    ::signal(SIGPIPE, SIG_IGN);
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(strsignal(s));
        ScratchDir dir;
        HeldRender run(dir, {s});
        ASSERT_TRUE(run.wait_for_temporary(dir));
        run.signal(s);
        run.finish_input();
        const int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_TRUE(std::filesystem::exists(dir / "out.wav"));
    }
}

// Whether no process has `fifo` open for reading any more.
bool reader_gone(int fifo) {
    pollfd watched{fifo, POLLOUT, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR);
}

// A batch ended by a signal ends its jobs too: none goes on to replace its
// output after the batch has exited.
TEST(Signals, ABatchEndedBySignalEndsItsJobs) {
    ::signal(SIGPIPE, SIG_IGN);
    for (const int s : {SIGTERM, SIGKILL, SIGINT}) {
        SCOPED_TRACE(strsignal(s));
        ScratchDir dir;
        std::filesystem::create_directory(dir / "out");
        write_wav(dir / "in.wav", Wav{48000, {noise(96000)}});
        const std::string bytes = read_text(dir / "in.wav");
        std::vector<std::string> args{NORVANE_CLI_PATH, "render", NORVANE_SOURCE_DIR "/examples/denoise.json"};
        for (const char *name : {"a.wav", "b.wav", "c.wav"}) {
            ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
            args.insert(args.end(), {"-i", dir / name});
        }
        args.insert(args.end(), {"--output-dir", dir / "out", "--jobs", "3", "-q"});
        const pid_t batch = ::fork();
        if (batch == 0) {
            for (const int t : every_terminating_signal) ::signal(t, SIG_DFL);
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        std::vector<int> feeds;
        for (const char *name : {"a.wav", "b.wav", "c.wav"}) {
            feeds.push_back(::open((dir / name).c_str(), O_WRONLY));
            ASSERT_EQ(::write(feeds.back(), bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
        }
        ::kill(batch, s);
        int status = 0;
        ::waitpid(batch, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << "wait status " << status;
        // The jobs are gone once nothing reads the FIFOs; bounded, so that
        // jobs that live on fail the test rather than hang it.
        bool gone = false;
        for (int i = 0; i < 6000 && !gone; ++i) {
            gone = std::all_of(feeds.begin(), feeds.end(), reader_gone);
            if (!gone) ::usleep(10000);
        }
        EXPECT_TRUE(gone) << "a job outlived its batch";
        for (const int feed : feeds) {
            (void)!::write(feed, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
            ::close(feed);
        }
        // Jobs that lived on would have had their inputs' end by now;
        // wait for any to finish before looking.
        for (int i = 0; i < 100 && !gone; ++i) ::usleep(10000);
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path() / "out"))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// What SIGKILL leaves: the next run in the directory removes the files of
// our naming whose process is gone, and nothing else.
TEST(Signals, TheNextRunRemovesTemporariesOfProcessesThatAreGone) {
    ScratchDir dir;
    const std::string dead = std::to_string(ended_process()), live = std::to_string(::getpid());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".nv-" + dead + "-a1B2c3", true},
        {".nv-" + live + "-a1B2c3", false},  // its process still runs
        {".nv-" + dead + "-a1B2c", false},   // not of our naming
        {".nv-" + dead + "-a1B2c3x", false}, // not of our naming
        {".nv-x" + dead + "-a1B2c3", false},
        {".nv-Ab12Cd", false}, // no process named
        {"keep.wav", false},
    };
    for (const auto &c : cases) write_text(dir / c.name, "left over");
    write_wav(dir / "in.wav", Wav{48000, {noise(4800)}});
    const CommandResult r = run_norvane(
        {"render", NORVANE_SOURCE_DIR "/examples/denoise.json", "-i", dir / "in.wav", "-o", dir / "out.wav", "-q"},
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &c : cases)
        EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
}

#endif

} // namespace
} // namespace norvane::test
