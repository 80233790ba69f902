// The bundle in the LV2 tools a user runs from the shell: lv2info shows
// every plug-in with its ports, lv2apply renders a file through each one
// (matching `norvane render` of the same chain), and jalv runs Wavelet
// Denoise as a JACK client, its frame size changed while it plays.
#include "support/cli_support.h"

#ifdef NORVANE_TEST_JACK
#include "support/jack_server.h"
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace norvane::test;

namespace {

[[maybe_unused]] const std::string base = "http://norvane.org/plugins/";
[[maybe_unused]] const std::string lv2_path_env = std::string("LV2_PATH=") + NORVANE_LV2_PATH;

struct Plugin {
    const char *slug;
    const char *name;
    const char *category; // the class as lilv names it, with the LV2 core bundle in sight
    int inputs, outputs;
    std::vector<const char *> symbols;
};

[[maybe_unused]] const std::vector<Plugin> plugins = {
    {"denoise-mono", "Wavelet Denoise (mono)", "Filter Plugin",
     1, 1, {"in", "out", "strength", "wavelet", "frame", "learn", "latency"}},
    {"denoise-stereo", "Wavelet Denoise (stereo)", "Filter Plugin",
     2, 2, {"in_l", "in_r", "out_l", "out_r", "strength", "learn"}},
    {"band", "Wavelet Band", "Filter Plugin",
     1, 1, {"in", "out", "scales", "wipe", "wavelet", "frame", "latency"}},
    {"freeze", "Wavelet Freeze", "Spectral Plugin",
     1, 1, {"in", "out", "freeze", "levels", "latency"}},
    {"transient", "Transient Extractor", "Filter Plugin",
     1, 1, {"in", "out", "path", "end", "latency"}},
    {"cross", "Wavelet Cross-Synthesis", "Spectral Plugin",
     2, 1, {"in", "sidechain", "out", "latency"}},
    {"graph", "Wavelet Graph", "Spectral Plugin",
     2, 2, {"in_l", "in_r", "out_l", "out_r", "control", "notify", "control_8", "latency"}},
};

[[maybe_unused]] Wav test_wav(int channels, std::size_t frames) {
    Wav wav;
    wav.sample_rate = 48000;
    std::uint32_t state = 99;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> samples(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            state = state * 1664525u + 1013904223u;
            samples[i] = static_cast<float>(0.4 * std::sin(0.01 * static_cast<double>(i) * (c + 1)) +
                                            (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.2);
        }
        wav.channels.push_back(samples);
    }
    return wav;
}

#ifdef NORVANE_LV2INFO_PATH
TEST(Lv2Tools, Lv2infoShowsEveryPluginWithItsPorts) {
    const ScratchDir scratch;
    for (const Plugin &p : plugins) {
        SCOPED_TRACE(p.slug);
        const CommandResult result = run_program(NORVANE_LV2INFO_PATH, {base + p.slug}, scratch, {lv2_path_env});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("Name:              ") + p.name), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Has latency:       yes"), std::string::npos);
        for (const char *symbol : p.symbols)
            EXPECT_NE(result.out.find(std::string("Symbol:      ") + symbol + "\n"), std::string::npos) << symbol;
    }
}

// Hosts sort plug-ins by the class in the Turtle, which lilv only knows
// through the class tree of the LV2 core bundle: a class it does not know
// (a misspelt name, a class from no vocabulary) falls back to "Plugin",
// and the plug-in lands under no category.
TEST(Lv2Tools, Lv2infoFilesEveryPluginUnderItsCategory) {
    const std::filesystem::path core = "/usr/lib/lv2/core.lv2";
    if (!std::filesystem::exists(core / "lv2core.ttl")) GTEST_SKIP() << "no LV2 core bundle in /usr/lib/lv2";
    const ScratchDir scratch;
    const std::string with_core = lv2_path_env + ":/usr/lib/lv2";
    for (const Plugin &p : plugins) {
        SCOPED_TRACE(p.slug);
        const CommandResult result = run_program(NORVANE_LV2INFO_PATH, {base + p.slug}, scratch, {with_core});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("Class:             ") + p.category + "\n"), std::string::npos)
            << result.out.substr(0, 200);
    }
}
#endif

#ifdef NORVANE_LV2APPLY_PATH
TEST(Lv2Tools, Lv2applyRendersAFileThroughEveryPlugin) {
    const ScratchDir scratch;
    const std::size_t frames = 20000;
    for (const Plugin &p : plugins) {
        SCOPED_TRACE(p.slug);
        const Wav input = test_wav(p.inputs, frames);
        write_wav(scratch / "in.wav", input);
        const CommandResult result = run_program(
            NORVANE_LV2APPLY_PATH, {"-i", scratch / "in.wav", "-o", scratch / "out.wav", base + p.slug}, scratch,
            {lv2_path_env});
        ASSERT_EQ(result.status, 0) << result.err;
        const Wav output = read_wav(scratch / "out.wav");
        ASSERT_EQ(output.channels.size(), static_cast<std::size_t>(p.outputs));
        EXPECT_EQ(output.frames(), frames);
        float loudest = 0.0f;
        for (const auto &channel : output.channels)
            for (const float s : channel) loudest = std::max(loudest, std::fabs(s));
        EXPECT_GT(loudest, 0.01f) << "the plug-in gave silence";
        if (std::string(p.slug) == "graph") {
            // With no graph file chosen the sound passes through.
            EXPECT_EQ(output.channels, input.channels);
        }
    }
}

#ifdef NORVANE_CLI_PATH
TEST(Lv2Tools, Lv2applyMatchesNorvaneRenderOfTheSameChain) {
    const ScratchDir scratch;
    const std::size_t frames = 30000;
    write_wav(scratch / "in.wav", test_wav(1, frames));
    const CommandResult applied = run_program(
        NORVANE_LV2APPLY_PATH,
        {"-i", scratch / "in.wav", "-o", scratch / "out.wav", "-c", "scales", "0.3", "-c", "wipe", "0.1", "-c", "frame",
         "512", base + "band"},
        scratch, {lv2_path_env});
    ASSERT_EQ(applied.status, 0) << applied.err;
    const CommandResult rendered = run_norvane(
        {"render", "--chain",
         "DWT hop=0.5 window=sine frame=512 wavelet=daub8 | WT_FilterScale fraction=0.3 | WT_TimeWipe fraction=0.1 | IDWT",
         "-i", scratch / "in.wav", "-o", scratch / "ref.wav"},
        scratch);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const Wav out = read_wav(scratch / "out.wav");
    const Wav ref = read_wav(scratch / "ref.wav");
    ASSERT_EQ(out.frames(), frames);
    ASSERT_EQ(ref.frames(), frames);
    // The plug-in reports 511 samples of latency; the render's own delay is
    // 512 - 64 of them, so the two are 63 samples apart.
    const std::size_t shift = 511 - (512 - 64);
    for (std::size_t k = 0; k + shift < frames; ++k)
        ASSERT_EQ(out.channels[0][k + shift], ref.channels[0][k]) << "at frame " << k;
}
#endif
#endif

#if defined(NORVANE_JALV_PATH) && defined(NORVANE_TEST_JACK)
// A program whose standard input the test writes and whose output it
// reads as it runs (from a file, polled).
class Interactive {
public:
    Interactive(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                const std::string &log_path)
        : log_path_(log_path) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> args = argv, env;
        for (char **e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char *> a, e;
        for (auto &s : args) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto &s : env) e.push_back(s.data());
        e.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        input_ = fds[1];
        if (spawned != 0) throw std::runtime_error("cannot run " + args[0]);
    }
    ~Interactive() {
        close_input();
        if (pid_ > 0 && wait_exit(5000) < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Interactive(const Interactive &) = delete;
    Interactive &operator=(const Interactive &) = delete;

    void send(const std::string &line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    std::string output() const { return read_text(log_path_); }
    // Polls the output until `text` appears after `from` characters.
    bool wait_for(const std::string &text, std::size_t from, int timeout_ms) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string out = output();
            if (out.size() > from && out.find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The exit status, or -1 when the program has not ended in time.
    int wait_exit(int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    std::string log_path_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// Runs serially with the other JACK tests (the suite name says so).
TEST(LiveJackLv2, JalvRunsWaveletDenoiseAndRebuildsWhileItPlays) {
    JackServer server(256, 48000);
    const ScratchDir scratch;
    // jalv's replies go to a file, so its standard output is told to pass
    // each line on at once.
    Interactive jalv({"/usr/bin/stdbuf", "-oL", NORVANE_JALV_PATH, "-n", "nv-denoise", base + "denoise-mono"},
                     {lv2_path_env, "JACK_DEFAULT_SERVER=" + server.name()}, scratch / "jalv.log");
    ASSERT_TRUE(jalv.wait_for("frame = 1024", 0, 10000)) << jalv.output() << server.log();
    // Asks for the output controls until `text` shows (jalv passes them on
    // at its update rate), for up to ten seconds.
    auto monitor_shows = [&jalv](const std::string &text) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::size_t mark = jalv.output().size();
            jalv.send("monitors");
            if (jalv.wait_for(text, mark, 200)) return true;
        }
        return false;
    };
    // The latency output is written by run(): JACK cycles are reaching it.
    ASSERT_TRUE(monitor_shows("latency = 1023")) << jalv.output();
    // A construction control: the plug-in rebuilds its chain through jalv's
    // worker thread, with the sound going on, and reports the new latency.
    jalv.send("frame = 512");
    jalv.send("strength = 3");
    EXPECT_TRUE(monitor_shows("latency = 511")) << jalv.output();
    const std::size_t mark = jalv.output().size();
    jalv.send("controls");
    EXPECT_TRUE(jalv.wait_for("strength = 3.0", mark, 5000)) << jalv.output();
    jalv.close_input();
    EXPECT_EQ(jalv.wait_exit(10000), 0) << jalv.output();
    EXPECT_EQ(jalv.output().find("rror"), std::string::npos) << jalv.output();
}
#endif

} // namespace
