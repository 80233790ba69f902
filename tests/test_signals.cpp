// Signals: the library leaves the process's handlers alone; the command
// removes its temporary outputs when a signal ends a run, keeps the signals
// it was started with ignored, and clears what a killed run left behind.
#include "support/cli_support.h"

#include "tools/sound/output_file.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
    for (const int s : {SIGHUP, SIGINT, SIGPIPE, SIGTERM}) {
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

#endif

} // namespace
} // namespace norvane::test
