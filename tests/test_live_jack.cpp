// norvane live against a real JACK server (the dummy driver, started for
// these tests and ended by its process id): a test player feeds it, a test
// recorder records it, and OSC requests change it while sound flows.
//
//   player:out -> norvane:in_0 [graph] norvane:out_0 -> recorder:in
//
// JACK runs the three clients in connection order within each cycle, so
// what the recorder sees at frame time T left the player at T minus the
// graph's latency alone.
#include "support/harness.h"
#include "support/jack_server.h"
#include "support/osc_client.h"

#include "tools/graph/built_graph.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/render/render.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace norvane::test;
using norvane::live::OscReply;

namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t period = 256;

// A graph file in the temporary directory, removed when the test is done.
class GraphFile {
public:
    GraphFile(const std::string &name, const std::string &text)
        : path_(::testing::TempDir() + "/" + std::to_string(::getpid()) + "-" + name) {
        std::ofstream(path_) << text;
    }
    ~GraphFile() { std::remove(path_.c_str()); }
    GraphFile(const GraphFile &) = delete;
    GraphFile &operator=(const GraphFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// DWT -> (WT_MagAbove -> WT_ModulusSum) -> IDWT over Haar frames of 1024
// at a block size of 64. With no window and a hop of 1, or sine windows and
// a hop of 0.5, the output is the input delayed by 1024 - 64 samples.
std::string pair_graph(int block_size, bool windowed) {
    const std::string window = windowed ? "0" : "-1";
    const std::string hop = windowed ? "0.5" : "1";
    return R"({"block_size": )" + std::to_string(block_size) + R"(, "buffers": [{"frames": 1024}],
      "units": [
        {"id": "a", "unit": "DWT", "inputs": [0, "in:0", )" + hop + ", " + window + R"(, 0, 1024, 18]},
        {"id": "t", "unit": "WT_MagAbove", "inputs": {"chain": "a", "threshold": 0, "first": 0}},
        {"id": "m", "unit": "WT_ModulusSum", "inputs": ["t"]},
        {"id": "y", "unit": "IDWT", "inputs": ["t", )" + window + R"(, 1024, 18]}],
      "outputs": ["y"]})";
}
constexpr std::int64_t graph_latency = 1024 - 64;

// A JACK client of the test process. Its process callback only touches
// memory made before activation.
class TestClient {
public:
    TestClient(const std::string &server, const char *name, unsigned long port_flags) {
        jack_status_t status{};
        client_ = jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (!client_) throw std::runtime_error(std::string("cannot open the test client ") + name);
        port_ = jack_port_register(client_, (port_flags & JackPortIsOutput) ? "out" : "in", JACK_DEFAULT_AUDIO_TYPE,
                                   port_flags, 0);
        jack_set_process_callback(client_, on_process, this);
        jack_set_xrun_callback(client_, on_xrun, this);
    }
    virtual ~TestClient() { close(); }
    // Ends the callbacks; each derived client calls it first thing in its
    // destructor, while the object that the callback uses is still whole.
    void close() {
        if (!client_) return;
        jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
    }
    void activate() { jack_activate(client_); }
    jack_nframes_t now() const { return jack_frame_time(client_); }
    bool has_port(const std::string &name) const { return jack_port_by_name(client_, name.c_str()) != nullptr; }
    int xruns() const { return xruns_.load(); }

protected:
    bool set_period(jack_nframes_t frames) { return jack_set_buffer_size(client_, frames) == 0; }
    jack_nframes_t current_period() const { return jack_get_buffer_size(client_); }
    virtual void process(float *samples, jack_nframes_t frames, jack_nframes_t start) = 0;

private:
    static int on_process(jack_nframes_t frames, void *self) {
        auto &client = *static_cast<TestClient *>(self);
        client.process(static_cast<float *>(jack_port_get_buffer(client.port_, frames)), frames,
                       jack_last_frame_time(client.client_));
        return 0;
    }
    static int on_xrun(void *self) {
        ++static_cast<TestClient *>(self)->xruns_;
        return 0;
    }
    jack_client_t *client_ = nullptr;
    jack_port_t *port_ = nullptr;
    std::atomic<int> xruns_{0};
};

// Plays `signal`, sample k at frame time `start + k`, once armed.
class Player : public TestClient {
public:
    Player(const std::string &server, std::vector<float> signal)
        : TestClient(server, "player", JackPortIsOutput), signal_(std::move(signal)) {}
    ~Player() override { close(); }
    void arm(jack_nframes_t start) { start_.store(static_cast<std::int64_t>(start)); }

private:
    void process(float *out, jack_nframes_t frames, jack_nframes_t now) override {
        const std::int64_t start = start_.load();
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const std::int64_t k = static_cast<std::int64_t>(static_cast<jack_nframes_t>(now + i)) - start;
            out[i] = start >= 0 && k >= 0 && k < static_cast<std::int64_t>(signal_.size())
                         ? signal_[static_cast<std::size_t>(k)]
                         : 0.0f;
        }
    }
    std::vector<float> signal_;
    std::atomic<std::int64_t> start_{-1};
};

// Records `frames` samples, sample k at frame time `start + k`, once armed.
class Recorder : public TestClient {
public:
    Recorder(const std::string &server, std::size_t frames)
        : TestClient(server, "recorder", JackPortIsInput), samples_(frames, 0.0f), written_(frames, 0) {}
    ~Recorder() override { close(); }
    void arm(jack_nframes_t start) { start_.store(static_cast<std::int64_t>(start)); }
    bool done() const { return done_.load(); }
    const std::vector<float> &samples() const { return samples_; }
    // Whether sample k was recorded: a cycle the server skipped leaves a
    // gap.
    bool recorded(std::size_t k) const { return written_[k] != 0; }

    // Waits until the recording is complete.
    bool wait(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    }

private:
    void process(float *in, jack_nframes_t frames, jack_nframes_t now) override {
        const std::int64_t start = start_.load();
        if (start < 0 || done_.load()) return;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const std::int64_t k = static_cast<std::int64_t>(static_cast<jack_nframes_t>(now + i)) - start;
            if (k >= 0 && k < static_cast<std::int64_t>(samples_.size())) {
                samples_[static_cast<std::size_t>(k)] = in[i];
                written_[static_cast<std::size_t>(k)] = 1;
            }
            if (k == static_cast<std::int64_t>(samples_.size()) - 1) done_.store(true);
        }
    }
    std::vector<float> samples_;
    std::vector<unsigned char> written_;
    std::atomic<std::int64_t> start_{-1};
    std::atomic<bool> done_{false};
};

// Broadband noise in [-0.5, 0.5): no delay but the right one lines it up.
std::vector<float> noise(std::size_t frames) {
    std::vector<float> signal(frames);
    std::uint32_t state = 2024;
    for (float &s : signal) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return signal;
}

// norvane live running a graph, connected to the player and the recorder.
class LiveProcess {
public:
    LiveProcess(const std::string &server, const std::string &graph_file, std::vector<std::string> extra = {}) {
        // The extra options come before the graph file: repeatable options
        // must not swallow it.
        std::vector<std::string> argv{NORVANE_CLI_PATH, "--module", NORVANE_MODULE_PATH, "live"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (const std::string &arg : {graph_file, std::string("--server"), server, std::string("--osc-port"),
                                       std::string("0")})
            argv.push_back(arg);
        child_ = std::make_unique<ChildProcess>(argv);
    }
    ChildProcess &child() { return *child_; }
    // Waits for the ready line; reads the OSC port from the line before it.
    bool wait_until_running() {
        if (!child_->wait_for("running; Ctrl-C stops", 15000)) return false;
        const std::string url = "osc.udp://127.0.0.1:";
        const std::size_t at = child_->output().find(url);
        if (at == std::string::npos) return false;
        osc_port_ = std::atoi(child_->output().c_str() + at + url.size());
        return osc_port_ > 0;
    }
    int osc_port() const { return osc_port_; }

private:
    std::unique_ptr<ChildProcess> child_;
    int osc_port_ = 0;
};

class LiveJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            server_ = new JackServer(period, rate);
        } catch (const std::exception &e) {
            failure_ = new std::string(e.what());
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete failure_;
        failure_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(failure_, nullptr) << *failure_;
        RecordProperty("jackd_realtime", server_->realtime() ? "yes" : "no");
    }
    static const std::string &server() { return server_->name(); }

    static JackServer *server_;
    static std::string *failure_;
};
JackServer *LiveJack::server_ = nullptr;
std::string *LiveJack::failure_ = nullptr;

// One run of ten and a half seconds of noise through the windowed pair.
struct PlaybackRun {
    std::int64_t xruns = 0;         // seen by norvane live and the test clients during the run
    std::int64_t startup_xruns = 0; // seen before it, while norvane live started
    std::size_t wrong = 0;          // samples that are not the delayed input
    std::size_t first_wrong = 0;
    float worst = 0.0f;             // largest difference from the delayed input
    std::int64_t blocks = 0;
    float peak = 0.0f;              // norvane live's peak callback share
    int exit_status = -1;
    std::string output;             // norvane live's
};

PlaybackRun play_through(const std::string &server) {
    const std::size_t frames = 10 * rate + rate / 2;
    const std::vector<float> input = noise(frames);
    Player player(server, input);
    Recorder recorder(server, frames + 2 * rate / 10);
    player.activate();
    recorder.activate();
    const GraphFile graph("pair.json", pair_graph(64, true));
    LiveProcess live(server, graph.path(), {"--connect-in", "player:out", "--connect-out", "recorder:in"});
    PlaybackRun run;
    if (!live.wait_until_running()) {
        run.output = live.child().output();
        return run;
    }
    OscClient osc(live.osc_port());
    // The run is the time from arming to the end of the recording: xruns
    // while norvane live joined the server and connected do not count.
    const auto xruns_so_far = [&] {
        const OscReply status = osc.request({"/status", {}});
        const std::int64_t seen = status.path == "/status/reply" ? std::get<std::int64_t>(status.args.at(1)) : 1000;
        return seen + player.xruns() + recorder.xruns();
    };
    const std::int64_t xruns_before = xruns_so_far();
    const jack_nframes_t start = player.now() + rate / 10;
    player.arm(start);
    recorder.arm(start);
    recorder.wait(std::chrono::seconds(30));
    run.xruns = xruns_so_far() - xruns_before;
    const OscReply status = osc.request({"/status", {}});
    if (status.path == "/status/reply") {
        run.blocks = std::get<std::int64_t>(status.args.at(0));
        run.peak = std::get<float>(status.args.at(2));
    }
    run.startup_xruns = xruns_before;

    // The recording is the input, `graph_latency` samples later; before
    // that the graph had only silence to play.
    const std::vector<float> &output = recorder.samples();
    for (std::size_t k = 0; k < output.size(); ++k) {
        const auto from = static_cast<std::int64_t>(k) - graph_latency;
        const float expected =
            from >= 0 && from < static_cast<std::int64_t>(frames) ? input[static_cast<std::size_t>(from)] : 0.0f;
        const float error = recorder.recorded(k) ? std::fabs(output[k] - expected) : 1.0f;
        run.worst = std::max(run.worst, error);
        if (error > 2e-6f && run.wrong++ == 0) run.first_wrong = k;
    }
    live.child().signal(SIGTERM);
    run.exit_status = live.child().wait_exit(10000);
    run.output = live.child().output();
    return run;
}

TEST_F(LiveJack, PlaysTheInputBackDelayedByTheGraphForTenSecondsWithoutAnXrun) {
    // This machine's scheduler now and then keeps every client of a server
    // from running for a whole period, norvane live or not. Such a hiccup
    // spoils one attempt; a norvane live that causes xruns spoils them all.
    constexpr int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const PlaybackRun run = play_through(server());
        ASSERT_EQ(run.exit_status, 0) << run.output;
        if (run.xruns > 0) {
            std::printf("attempt %d: %lld xruns in the run; the server's log:\n%s\n", attempt,
                        static_cast<long long>(run.xruns), server_->log().c_str());
            continue;
        }
        EXPECT_EQ(run.wrong, 0u) << "first at sample " << run.first_wrong << "; largest error " << run.worst;
        EXPECT_GE(run.blocks, static_cast<std::int64_t>(10 * rate / 64));
        RecordProperty("attempts", attempt);
        RecordProperty("startup_xruns", std::to_string(run.startup_xruns));
        RecordProperty("largest_error", std::to_string(run.worst));
        RecordProperty("peak_callback_share", std::to_string(run.peak));
        std::printf("attempt %d: no xrun in the run (%lld while starting); peak callback time %.2f%% of the period; "
                    "largest error %g\n",
                    attempt, static_cast<long long>(run.startup_xruns), static_cast<double>(run.peak) * 100.0,
                    static_cast<double>(run.worst));
        return;
    }
    ADD_FAILURE() << "every one of " << attempts << " ten-second runs had xruns";
}

// Waits until `client`'s frame time has reached `frame`.
void wait_for_frame(const TestClient &client, jack_nframes_t frame) {
    while (static_cast<std::int32_t>(client.now() - frame) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(LiveJack, OscChangesAThresholdWhileSoundFlowsAndRefusesBadRequests) {
    // A constant 0.25 through Haar frames of 1024 without a window: one
    // coefficient per frame, 0.25 * sqrt(1024) = 8, and the output is the
    // constant again once the first whole frame has been played.
    const std::size_t frames = 5 * rate;
    Player player(server(), std::vector<float>(frames, 0.25f));
    Recorder recorder(server(), 4 * rate);
    player.activate();
    recorder.activate();
    const GraphFile graph("threshold.json", pair_graph(64, false));
    LiveProcess live(server(), graph.path(), {"--connect-in", "player:out", "--connect-out", "recorder:in"});
    ASSERT_TRUE(live.wait_until_running()) << live.child().output();
    OscClient osc(live.osc_port());
    const jack_nframes_t start = player.now() + rate / 10;
    player.arm(start);
    recorder.arm(start);

    wait_for_frame(recorder, start + rate);
    const OscReply level = osc.request({"/get", {std::string("m")}});
    ASSERT_EQ(level.path, "/get/reply") << level.error_text();
    EXPECT_EQ(std::get<std::string>(level.args.at(0)), "m");
    EXPECT_NEAR(std::get<float>(level.args.at(1)), 8.0f, 1e-4f);

    // Each refused request carries a value that would silence the output.
    const struct {
        OscRequest request;
        const char *error;
    } refused[] = {
        {{"/set", {std::string("x"), std::string("threshold"), 1e9f}}, "no unit \"x\" in the graph"},
        {{"/set", {std::string("t"), std::string("thresh"), 1e9f}}, "has no input \"thresh\""},
        {{"/set", {std::string("t"), std::int32_t{5}, 1e9f}}, "has no input 5"},
        {{"/set", {std::string("t"), std::string("chain"), 1e9f}}, "is wired to \"a\", not a constant"},
        {{"/set", {std::string("a"), std::string("frame"), 1e9f}}, "is read only when the unit is built"},
        {{"/set", {std::string("t"), std::string("threshold"), std::string("1e9")}}, "the value must be a number"},
        {{"/set", {std::string("t"), std::string("threshold")}}, "/set takes 3 arguments"},
        {{"/get", {std::string("nosuch")}}, "no unit \"nosuch\""},
        {{"/threshold", {1e9f}}, "unknown address \"/threshold\""},
    };
    for (const auto &r : refused) {
        const OscReply reply = osc.request(r.request);
        ASSERT_EQ(reply.path, "/error") << r.request.path;
        EXPECT_EQ(std::get<std::string>(reply.args.at(0)), r.request.path);
        EXPECT_NE(reply.error_text().find(r.error), std::string::npos) << reply.error_text();
    }
    osc.send({'n', 'o', 't', ' ', 'o', 's', 'c', 0});
    const OscReply garbage = osc.receive().value_or(OscReply{});
    EXPECT_EQ(garbage.path, "/error");
    EXPECT_NE(garbage.error_text().find("malformed OSC message"), std::string::npos) << garbage.error_text();

    wait_for_frame(recorder, start + 2 * rate);
    const jack_nframes_t asked = recorder.now();
    const OscReply done = osc.request({"/set", {std::string("t"), std::string("threshold"), 1e9f}});
    ASSERT_EQ(done.path, "/set/ok") << done.error_text();
    EXPECT_EQ(std::get<std::int32_t>(done.args.at(1)), 1);
    EXPECT_EQ(std::get<float>(done.args.at(2)), 1e9f);
    ASSERT_TRUE(recorder.wait(std::chrono::seconds(20)));

    // Frames without a window at a hop of 1 do not overlap: the output is
    // the constant up to a frame's edge and silence from there on. The
    // edge lies after the change was asked for (no refused request reached
    // the unit), wherever the audio thread's next period falls after the
    // answer, and well within the seconds recorded after it.
    const std::vector<float> &output = recorder.samples();
    const std::size_t sounding_from = rate / 2, asked_at = asked - start;
    std::size_t edge = sounding_from;
    while (edge < output.size() && (!recorder.recorded(edge) || std::fabs(output[edge] - 0.25f) <= 1e-6f)) ++edge;
    EXPECT_GE(edge, asked_at) << "the output changed before the change was asked for";
    ASSERT_LT(edge, output.size()) << "the output never fell silent";
    std::size_t loud = 0;
    for (std::size_t k = edge; k < output.size(); ++k) loud += recorder.recorded(k) && output[k] != 0.0f;
    EXPECT_EQ(loud, 0u) << "samples from " << edge << " should be silent";

    const OscReply after = osc.request({"/get", {std::string("m")}});
    ASSERT_EQ(after.path, "/get/reply");
    EXPECT_EQ(std::get<float>(after.args.at(1)), 0.0f);
    live.child().signal(SIGINT);
    EXPECT_EQ(live.child().wait_exit(10000), 0) << live.child().output();
}

TEST_F(LiveJack, RefusesAPeriodThatIsNotAWholeNumberOfBlocks) {
    for (const int block : {96, 512}) {
        SCOPED_TRACE("block size " + std::to_string(block));
        const GraphFile graph("odd.json", pair_graph(block, false));
        LiveProcess live(server(), graph.path());
        EXPECT_EQ(live.child().wait_exit(15000), 2);
        EXPECT_NE(live.child().output().find("JACK's period is 256 frames, which is not a multiple of"),
                  std::string::npos)
            << live.child().output();
        EXPECT_NE(live.child().output().find("block size " + std::to_string(block)), std::string::npos);
        EXPECT_EQ(live.child().output().find("running"), std::string::npos);
    }
}

// A client that looks at the server's ports and may change its period; it
// puts the period back as it found it.
class ServerProbe : public TestClient {
public:
    explicit ServerProbe(const std::string &server)
        : TestClient(server, "probe", JackPortIsInput), original_(current_period()) {}
    ~ServerProbe() override {
        if (current_period() != original_) set_period(original_);
        close();
    }
    using TestClient::set_period;

private:
    void process(float *, jack_nframes_t, jack_nframes_t) override {}
    jack_nframes_t original_;
};

TEST_F(LiveJack, PausesWhileThePeriodIsNotAWholeNumberOfBlocksAndRunsAgainAfter) {
    ServerProbe setter(server());
    setter.activate();
    const GraphFile graph("pair.json", pair_graph(64, true));
    LiveProcess live(server(), graph.path());
    ASSERT_TRUE(live.wait_until_running()) << live.child().output();
    OscClient osc(live.osc_port());
    const auto blocks = [&osc] {
        const OscReply status = osc.request({"/status", {}});
        return status.path == "/status/reply" ? std::get<std::int64_t>(status.args.at(0)) : -1;
    };
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    // Whether the graph runs past `count` blocks: asked until it does, for
    // up to ten seconds, however slowly the machine gives it periods.
    const auto runs_past = [&blocks](std::int64_t count) {
        for (int tries = 0; tries < 200; ++tries) {
            if (blocks() > count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };

    // 128 frames: two blocks a period, and the graph runs.
    ASSERT_TRUE(setter.set_period(128));
    settle();
    EXPECT_TRUE(runs_past(blocks()));

    // 96 frames: refused; the graph stands still until the period is whole
    // again.
    ASSERT_TRUE(setter.set_period(96));
    EXPECT_TRUE(live.child().wait_for("JACK's period is now 96 frames, not a multiple", 5000))
        << live.child().output();
    const std::int64_t paused = blocks();
    settle();
    EXPECT_EQ(blocks(), paused);

    ASSERT_TRUE(setter.set_period(period));
    EXPECT_TRUE(live.child().wait_for("the graph runs", 5000)) << live.child().output();
    EXPECT_TRUE(runs_past(paused));
    live.child().signal(SIGTERM);
    EXPECT_EQ(live.child().wait_exit(10000), 0) << live.child().output();
}

TEST_F(LiveJack, StopsCleanlyOnSigintSigtermAndSighup) {
    const struct {
        int number;
        const char *name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string client = std::string("nv-") + c.name;
        const GraphFile graph("pair.json", pair_graph(64, true));
        LiveProcess live(server(), graph.path(), {"--name", client});
        ASSERT_TRUE(live.wait_until_running()) << live.child().output();
        ServerProbe probe(server());
        EXPECT_TRUE(probe.has_port(client + ":in_0"));
        EXPECT_TRUE(probe.has_port(client + ":out_0"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        live.child().signal(c.number);
        EXPECT_EQ(live.child().wait_exit(10000), 0) << live.child().output();
        EXPECT_NE(live.child().output().find(std::string("stopping on ") + c.name), std::string::npos);
        EXPECT_NE(live.child().output().find("stopped after "), std::string::npos) << live.child().output();
        EXPECT_EQ(live.child().output().find("not returned"), std::string::npos) << live.child().output();
        EXPECT_EQ(live.child().output().find("not sent"), std::string::npos) << live.child().output();
        EXPECT_FALSE(probe.has_port(client + ":in_0")) << "the client should have left the server";
    }
}

TEST_F(LiveJack, TheSummaryCountsTheOscRepliesThatWereNotSent) {
    const GraphFile graph("pair.json", pair_graph(64, true));
    LiveProcess live(server(), graph.path(), {"--name", "nv-unsent"});
    ASSERT_TRUE(live.wait_until_running()) << live.child().output();
    OscClient osc(live.osc_port());
    // Forty /status requests in one bundle: twelve replies fit its size.
    const std::vector<std::vector<unsigned char>> many(40, packet_of({"/status", {}}));
    osc.send(bundle_of(many));
    std::int64_t unsent = 0;
    for (int i = 0; i < 12; ++i) {
        const std::optional<OscReply> reply = osc.receive();
        ASSERT_TRUE(reply) << "reply " << i << " of the bundle did not come";
        unsent = std::get<std::int64_t>(reply->args.at(3));
    }
    // The count is the one before the bundle: a later /status reads it.
    EXPECT_EQ(unsent, 0);
    const OscReply status = osc.request({"/status", {}});
    ASSERT_EQ(status.path, "/status/reply");
    EXPECT_EQ(std::get<std::int64_t>(status.args.at(3)), 28);
    live.child().signal(SIGINT);
    EXPECT_EQ(live.child().wait_exit(10000), 0) << live.child().output();
    EXPECT_NE(live.child().output().find("28 OSC replies were not sent"), std::string::npos) << live.child().output();
}

TEST_F(LiveJack, WarnsAtStartUpWhenOscCanBeReachedFromOtherMachines) {
    const struct {
        const char *address;
        bool warns;
    } cases[] = {{"127.0.0.2", false}, {"0.0.0.0", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const GraphFile graph("pair.json", pair_graph(64, true));
        LiveProcess live(server(), graph.path(), {"--osc-address", c.address});
        ASSERT_TRUE(live.child().wait_for("running; Ctrl-C stops", 15000)) << live.child().output();
        const std::string output = live.child().output();
        EXPECT_EQ(output.find(std::string("warning: OSC listens on ") + c.address) != std::string::npos, c.warns)
            << output;
        live.child().signal(SIGTERM);
        EXPECT_EQ(live.child().wait_exit(10000), 0) << live.child().output();
    }
}

TEST_F(LiveJack, StopsWhenTheServerGoesAway) {
    JackServer own(period, rate);
    const GraphFile graph("pair.json", pair_graph(64, true));
    LiveProcess live(own.name(), graph.path());
    ASSERT_TRUE(live.wait_until_running()) << live.child().output();
    own.stop();
    EXPECT_EQ(live.child().wait_exit(10000), 1) << live.child().output();
    EXPECT_NE(live.child().output().find("the JACK server went away"), std::string::npos) << live.child().output();
    EXPECT_NE(live.child().output().find("stopped after "), std::string::npos) << live.child().output();
}

} // namespace

namespace {

// The heavy graph's block: a frame is analysed and resynthesised in every
// block, so each chain costs sixteen pairs of transforms a period for the
// little memory of one 1024-frame buffer.
constexpr int heavy_block = 16;

// `chains` independent DWT -> WT_SoftThreshold -> IDWT chains over in:0
// (Daubechies 20 frames of 1024, Hann windows, a hop of one block), each on
// a buffer of its own; out_0 plays the first.
std::string chains_graph(int chains) {
    const std::string hop = std::to_string(static_cast<double>(heavy_block) / 1024.0);
    std::string units, buffers;
    for (int c = 0; c < chains; ++c) {
        const std::string n = std::to_string(c);
        buffers += std::string(c ? ", " : "") + R"({"frames": 1024})";
        units += std::string(c ? ",\n" : "") + R"({"id": "a)" + n + R"(", "unit": "DWT", "inputs": [)" + n +
                 R"(, "in:0", )" + hop + R"(, 1, 0, 1024, 8]},
            {"id": "t)" + n + R"(", "unit": "WT_SoftThreshold", "inputs": ["a)" + n + R"(", 0.05, 1]},
            {"id": "y)" + n + R"(", "unit": "IDWT", "inputs": ["t)" + n + R"(", 1, 1024, 8]})";
    }
    return R"({"block_size": )" + std::to_string(heavy_block) + R"(, "buffers": [)" + buffers + R"(], "units": [)" +
           units + R"(], "outputs": ["y0"]})";
}

// What one chain of chains_graph costs on this machine: the seconds of
// computing per JACK period, and the bytes of real-time pool it takes.
struct ChainCost {
    double seconds_per_period = 0.0;
    std::size_t pool_bytes = 0;
};

// Measured here rather than assumed, so that no machine is too fast for
// the overload. The fastest of several renders counts: a busy machine can
// then only make the live graph heavier than planned, never lighter.
ChainCost measure_chain_cost() {
    constexpr int probe_chains = 4;
    const norvane::GraphDesign design = norvane::parse_graph_json(chains_graph(probe_chains), "probe.json");
    norvane::check_graph(design, module(), 1);
    norvane::BuiltGraph built = norvane::build_graph(design, module(), rate, norvane::GraphUse::offline);
    norvane::Audio input = norvane::silent_audio(rate, 1, rate / 4);
    input.channels[0] = noise(input.frames());
    double fastest = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto started = std::chrono::steady_clock::now();
        (void)norvane::render(built, input, {});
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    const double periods = static_cast<double>(input.frames()) / period;
    return {fastest / periods / probe_chains, built.world->pool().high_water() / probe_chains};
}

} // namespace

TEST_F(LiveJack, KeepsRunningWhenTheGraphIsHeavierThanThePeriodAndStopsCleanly) {
    // However the command is stopped while every period overruns, it
    // answers /status, reports the xruns, destroys every unit (the pool is
    // back to zero, or the summary says what was not returned) and exits
    // with its documented status.
    const struct {
        const char *name;
        int signal;        // 0: the server goes away instead
        int exit_status;
        const char *stopping;
    } cases[] = {
        {"SIGTERM", SIGTERM, 0, "stopping on SIGTERM"},
        {"SIGINT", SIGINT, 0, "stopping on SIGINT"},
        {"server gone", 0, 1, "the JACK server went away"},
    };
    // Four times what two threads can compute in a period: every period
    // overruns, however fast the machine. The live graph's pool bounds the
    // count; a machine that fast fails here rather than passing untested.
    constexpr int threads = 2;
    const ChainCost cost = measure_chain_cost();
    const double period_seconds = static_cast<double>(period) / rate;
    const int chains = std::max(8, static_cast<int>(std::ceil(4.0 * threads * period_seconds / cost.seconds_per_period)));
    const auto most_chains = static_cast<int>(norvane::RtPool::default_bytes / 2 / std::max<std::size_t>(cost.pool_bytes, 1));
    ASSERT_LE(chains, most_chains) << "one chain takes " << cost.seconds_per_period * 1e6 << " us a period";
    RecordProperty("chains", chains);
    const GraphFile graph("heavy.json", chains_graph(chains));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<JackServer> own;
        if (c.signal == 0) own = std::make_unique<JackServer>(period, rate);
        // Two threads: the workers too must be stopped while they overrun.
        LiveProcess live(own ? own->name() : server(), graph.path(),
                         {"--name", "heavy", "--threads", std::to_string(threads)});
        ASSERT_TRUE(live.wait_until_running()) << live.child().output();
        OscClient osc(live.osc_port());
        std::int64_t xruns = 0, blocks = 0;
        // Under a sanitizer the first blocks can take longer than three
        // periods: wait for both.
        for (int tries = 0; tries < 100 && (xruns < 3 || blocks == 0); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const OscReply status = osc.request({"/status", {}});
            ASSERT_EQ(status.path, "/status/reply") << "no answer while overloaded";
            blocks = std::get<std::int64_t>(status.args.at(0));
            xruns = std::get<std::int64_t>(status.args.at(1));
        }
        EXPECT_GE(xruns, 3) << "the graph should overrun the period";
        EXPECT_GT(blocks, 0);
        EXPECT_TRUE(live.child().wait_for("the graph missed the server's deadline", 5000)) << live.child().output();
        if (own)
            own->stop();
        else
            live.child().signal(c.signal);
        EXPECT_EQ(live.child().wait_exit(15000), c.exit_status) << live.child().output();
        const std::string &out = live.child().output();
        EXPECT_NE(out.find(c.stopping), std::string::npos) << out;
        EXPECT_NE(out.find("stopped after "), std::string::npos) << out;
        EXPECT_EQ(out.find("not returned"), std::string::npos) << out;
        EXPECT_EQ(out.find("terminate"), std::string::npos) << out;
        EXPECT_NE(out.find(std::to_string(threads) + " threads share its " + std::to_string(chains) + " independent parts"), std::string::npos)
            << out;
        // The workers do the process thread's work at its priority.
        if (own ? own->realtime() : server_->realtime()) {
            EXPECT_NE(out.find("independent parts at real-time priority"), std::string::npos) << out;
        }
    }
}
