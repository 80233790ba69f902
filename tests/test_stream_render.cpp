// The render loop over streams: it gives exactly what running the graph
// block by block over the whole input gives, for any length and tail, for
// graphs side by side, with each output moved back by its own latency under
// `align`; an offline graph's pool is confined to what the graph needs.
#include "tools/sound/audio_stream.h"
#include "tools/render/block_stream.h"
#include "tools/graph/built_graph.h"
#include "tools/render/chunk_pump.h"
#include "tools/render/core_share.h"
#include "tools/render/channel_plan.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/graph_latency.h"
#include "tools/graph/input_error.h"
#include "tools/render/render.h"
#include "tools/render/stream_render.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace norvane;

namespace {

// Renders seeded noise through small JSON graphs and compares the samples with those of an
// independently run second graph. Each comparison builds fresh graphs, because a graph carries
// state from block to block and a used one would not start from silence. The reference side feeds
// blocks by hand, while the tested side goes through a source, one or more lanes and a sink. Two
// file-like wrappers around the in-memory source and sink record which thread calls them and throw
// at a chosen call. The remaining tests cover latency sums, channel planning and the pool limit,
// without a reference render except where two pools are compared.
constexpr double rate = 48000.0;

// Two outputs of different latency: an IDWT of 256-sample frames (192
// samples late at block size 64) and one of 1024 (960 late), plus a
// control-rate level that runs with its DWT's input.
constexpr const char *two_latency_graph = R"({
  "block_size": 64, "buffers": [{"frames": 256}, {"frames": 1024}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 1, -1, 0, 256, 18]},
    {"id": "y", "unit": "IDWT", "inputs": ["a", -1, 256, 18]},
    {"id": "b", "unit": "DWT", "inputs": [1, "in:0", 1, -1, 0, 1024, 18]},
    {"id": "z", "unit": "IDWT", "inputs": ["b", -1, 1024, 18]},
    {"id": "m", "unit": "WT_ModulusSum", "inputs": ["b"]}],
  "outputs": ["y", "z", "m"]})";

// The seed steps by unsigned arithmetic that wraps modulo 2^32, so the same seed gives the same
// samples on every run. It runs on from one channel to the next, which makes the channels differ
// and lets a swapped channel show up.
Audio noise(int channels, std::size_t frames, std::uint32_t seed) {
    Audio input = silent_audio(rate, channels, frames);
    for (auto &channel : input.channels)
        for (float &x : channel) {
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 and
            // subtracting 0.5 gives values from -0.5 up to but not including 0.5.
            x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
    return input;
}

// The design is checked before it is built, and each call returns a new graph with its own state.
// The sample rate is the one used by the audio helpers here, so graph and input agree.
BuiltGraph built(const char *json, GraphUse use = GraphUse::offline) {
    const GraphDesign design = parse_graph_json(json, "g.json");
    check_graph(design, test::module(), -1);
    return build_graph(design, test::module(), rate, use);
}

// The plain loop: every block of the input plus the tail through
// run_block, the last one padded with silence.
Audio reference_render(BuiltGraph &graph, const Audio &input, std::size_t tail) {
    const auto block = static_cast<std::size_t>(graph.block_size());
    const std::size_t total = input.frames() + tail;
    // The input must have at least this many channels, as the fill loop below indexes them without
    // a check.
    const int reads = input_channels_read(graph);
    Audio output = silent_audio(rate, static_cast<int>(graph.outputs.size()), total);
    // One block per channel, reused for the whole render. The vectors are not resized after this,
    // so the pointers collected from them below stay valid.
    std::vector<std::vector<float>> in(static_cast<std::size_t>(reads), std::vector<float>(block));
    std::vector<std::vector<float>> out(graph.outputs.size(), std::vector<float>(block));
    std::vector<const float *> in_ptr;
    std::vector<float *> out_ptr;
    for (auto &channel : in) in_ptr.push_back(channel.data());
    for (auto &channel : out) out_ptr.push_back(channel.data());
    // A partial last block still runs in full. With 65 frames and a tail of 1, the total is 66:
    // the second block starts at 64, takes one input frame, and the other 63 are zeros.
    for (std::size_t start = 0; start < total; start += block) {
        for (std::size_t c = 0; c < in.size(); ++c)
            for (std::size_t i = 0; i < block; ++i)
                in[c][i] = start + i < input.frames() ? input.channels[c][start + i] : 0.0f;
        run_block(graph, in_ptr.data(), reads, out_ptr.data());
        // Only frames below the total are kept, so of the second block in a render of 66 frames
        // just two are copied and the padding's output is dropped.
        for (std::size_t o = 0; o < out.size(); ++o)
            for (std::size_t i = 0; i < block && start + i < total; ++i)
                output.channels[o][start + i] = out[o][i];
    }
    return output;
}

// Both sides get the same noise and each has a graph of its own. Samples are compared for exact
// equality, so the way the stream groups its blocks must not change even the rounding.
TEST(StreamRender, EqualsThePlainBlockLoopForEveryLengthAndTail) {
    // Lengths around a block and around the loop's chunk of 4096 frames.
    const struct {
        // No frames with no tail must run no block at all, while no frames with a tail of 100 must
        // still run two blocks of silence.
        std::size_t frames, tail;
    } cases[] = {{0, 0}, {0, 100}, {1, 0}, {63, 0}, {64, 0}, {65, 1}, {4095, 0}, {4096, 0}, {4097, 64}, {12345, 3000}};
    // Observed after every block, the stream runs block by block; without
    // an observer it runs the graph in runs of several blocks.
    for (const bool observed : {true, false})
        for (const auto &c : cases) {
            const Audio input = noise(1, c.frames, 99);
            BuiltGraph streamed = built(two_latency_graph);
            BuiltGraph plain = built(two_latency_graph);
            RenderOptions options;
            options.tail_frames = c.tail;
            std::uint64_t blocks = 0;
            // The callback must see block numbers from 0 upwards without a gap or a repeat, since
            // each call compares its number with the count so far and then raises it.
            if (observed) options.after_block = [&](std::uint64_t b) { EXPECT_EQ(b, blocks++); };
            const Audio got = render(streamed, input, options);
            const Audio expected = reference_render(plain, input, c.tail);
            // Without the callback nothing raises this counter, so it can be checked only in the
            // observed pass; the graph's own count below covers both.
            if (observed) {
                EXPECT_EQ(blocks, blocks_for(c.frames + c.tail, 64)) << c.frames << " + " << c.tail;
            }
            EXPECT_EQ(streamed.graph->blocks_run(), blocks_for(c.frames + c.tail, 64)) << c.frames << " + " << c.tail;
            EXPECT_EQ(got.channels, expected.channels) << c.frames << " + " << c.tail << (observed ? "" : ", in runs");
        }
}

// Checks alignment against two things: the late reference shifted by hand, and, for the two
// resynthesised outputs, the input itself. The control-rate level takes part only in the first,
// and the last 1024 frames are left out of the second.
TEST(StreamRender, AlignMovesEachOutputBackByItsOwnLatency) {
    const GraphDesign design = parse_graph_json(two_latency_graph, "g.json");
    const std::vector<std::size_t> latencies = output_latencies(design);
    // The values are 256 - 64, 1024 - 64 and 0. A wrong count has to stop the test here, because
    // the loops below index this vector by output.
    ASSERT_EQ(latencies, (std::vector<std::size_t>{192, 960, 0}));

    const Audio input = noise(1, 10000, 5);
    BuiltGraph aligned_graph = built(two_latency_graph);
    BuiltGraph plain = built(two_latency_graph);
    // The latencies are set on the lane by hand; the align option then uses them to shift each
    // output.
    Lane lane = whole_input_lane(aligned_graph, 1);
    lane.latencies = latencies;
    // One channel per graph output and no frames yet; the sink supplies the length.
    Audio aligned = silent_audio(rate, 3, 0);
    AudioSource source(input);
    AudioSink sink(aligned, input.frames());
    StreamOptions options;
    options.align = true;
    const StreamTotals totals = render_stream({lane}, source, sink, options);
    // No tail is asked for, yet the output is as long as the input, so even the output that is 960
    // frames late must deliver its last input frames.
    EXPECT_EQ(totals.output_frames, input.frames());
    ASSERT_EQ(aligned.frames(), input.frames());

    // The tail equals the largest latency, which keeps the shifted index in range: the last one is
    // 9999 + 960 = 10959, in a render of 10960 frames.
    const Audio late = reference_render(plain, input, 960);
    // Frame 0 of output 1, for example, must equal frame 960 of the late render, and frame 0 of
    // output 0 its frame 192.
    for (std::size_t o = 0; o < 3; ++o)
        for (std::size_t i = 0; i < input.frames(); ++i)
            ASSERT_EQ(aligned.channels[o][i], late.channels[o][i + latencies[o]]) << "output " << o << " frame " << i;
    // Haar frames with no window and a hop of 1 give the input back: once
    // aligned, in place.
    for (std::size_t o = 0; o < 2; ++o)
        for (std::size_t i = 0; i + 1024 < input.frames(); ++i)
            ASSERT_NEAR(aligned.channels[o][i], input.channels[0][i], 1e-5f) << "output " << o << " frame " << i;
}

TEST(StreamRender, LanesSideBySideEqualSeparateRenders) {
    constexpr const char *mono = R"({"buffers": [{"frames": 512}], "units": [
      {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 512, 2]},
      {"id": "t", "unit": "WT_SoftThreshold", "inputs": ["a", 0.1, 1]},
      {"id": "y", "unit": "IDWT", "inputs": ["t", 0, 512, 2]}], "outputs": ["y"]})";
    const Audio input = noise(3, 9000, 11);
    std::vector<BuiltGraph> graphs;
    // All graphs are in the vector before a lane takes the address of one; a later push_back could
    // move them and leave the lanes with dangling pointers.
    for (int c = 0; c < 3; ++c) graphs.push_back(built(mono));
    std::vector<Lane> lanes;
    // Channels in another order than the input's, to show each lane reads its own.
    const int order[] = {2, 0, 1};
    // A lane holds its graph, the input channels that graph reads and one latency per output. Lane
    // 0 reads input channel 2 here, and its single output becomes channel 0 of the sink.
    for (int c = 0; c < 3; ++c) lanes.push_back({&graphs[static_cast<std::size_t>(c)], {order[c]}, {0}});
    Audio together = silent_audio(rate, 3, 0);
    AudioSource source(input);
    AudioSink sink(together, input.frames());
    render_stream(lanes, source, sink, {});
    for (int c = 0; c < 3; ++c) {
        Audio one = silent_audio(rate, 1, input.frames());
        // The separate render gets just the channel its lane read, as in:0 of a one-channel input.
        one.channels[0] = input.channels[static_cast<std::size_t>(order[c])];
        BuiltGraph alone = built(mono);
        EXPECT_EQ(together.channels[static_cast<std::size_t>(c)], render(alone, one, {}).channels[0]) << "lane " << c;
    }
}

// Audio in memory that lets itself be read ahead and written behind, as a
// regular file does (or, `file` false, not, as a pipe), notes the threads
// that used it and the most frames asked for at once, and can fail at a
// given frame the way a file can.
class FileLikeSource final : public SoundSource {
public:
    FileLikeSource(const Audio &audio, std::size_t fail_at_frame = SIZE_MAX, bool file = true)
        : inner_(audio), fail_at_(fail_at_frame), file_(file) {}
    int channels() const override { return inner_.channels(); }
    double sample_rate() const override { return inner_.sample_rate(); }
    std::optional<std::size_t> length() const override { return inner_.length(); }
    std::size_t read(float *data, std::size_t frames) override {
        other_thread = other_thread || std::this_thread::get_id() != caller;
        most_asked = std::max(most_asked, frames);
        if (fail_at_ < position_ + frames) throw InputError("in.wav: cannot read its samples: bad data");
        const std::size_t got = inner_.read(data, frames);
        position_ += got;
        return got;
    }
    bool rewind() override { return inner_.rewind(); }
    bool can_read_ahead() const override { return file_; }
    const std::thread::id caller = std::this_thread::get_id();
    bool other_thread = false;
    std::size_t most_asked = 0;

private:
    AudioSource inner_;
    std::size_t fail_at_;
    bool file_;
    std::size_t position_ = 0;
};

class FileLikeSink final : public SoundSink {
public:
    FileLikeSink(Audio &audio, std::size_t expected, std::size_t fail_at_frame = SIZE_MAX, bool file = true)
        : inner_(audio, expected), fail_at_(fail_at_frame), file_(file) {}
    void write(const float *data, std::size_t frames) override {
        other_thread = other_thread || std::this_thread::get_id() != caller;
        most_given = std::max(most_given, frames);
        if (fail_at_ < position_ + frames) throw Error("out.wav: cannot write: No space left on device");
        inner_.write(data, frames);
        position_ += frames;
    }
    bool can_write_behind() const override { return file_; }
    const std::thread::id caller = std::this_thread::get_id();
    bool other_thread = false;
    std::size_t most_given = 0;

private:
    AudioSink inner_;
    std::size_t fail_at_;
    bool file_;
    std::size_t position_ = 0;
};

// Renders each case twice, with background reading and writing off and then on, and compares the
// two results after both are done.
TEST(StreamRender, ReadingAheadAndWritingBehindGiveTheSameOutput) {
    // Lengths around the chunk of 4096 frames and the rings of eight
    // chunks, with and without alignment, one output and several.
    const struct {
        // The cases of 40000 and 33000 frames are longer than eight chunks of 4096, which is
        // 32768, so a ring of that size must be filled again within one render.
        std::size_t frames, tail;
        bool align;
        int channels;
    } cases[] = {{0, 0, false, 1},     {1, 0, false, 1},      {4095, 0, false, 1}, {4096, 0, false, 1},
                 {4097, 64, false, 1}, {40000, 3000, false, 1}, {33000, 0, true, 1}, {20000, 500, false, 2},
                 {20000, 0, true, 2}};
    const GraphDesign design = parse_graph_json(two_latency_graph, "g.json");
    for (const auto &c : cases) {
        const Audio input = noise(c.channels, c.frames, 7);
        // Index 0 holds the render on the calling thread, index 1 the one with background input
        // and output.
        Audio outputs[2];
        for (const bool background : {false, true}) {
            std::vector<BuiltGraph> graphs;
            for (int k = 0; k < c.channels; ++k) graphs.push_back(built(two_latency_graph));
            std::vector<Lane> lanes;
            for (int k = 0; k < c.channels; ++k)
                lanes.push_back({&graphs[static_cast<std::size_t>(k)], {k}, output_latencies(design)});
            Audio &output = outputs[background ? 1 : 0];
            // Each lane runs the graph with three outputs, so two lanes need six channels.
            output = silent_audio(rate, 3 * c.channels, 0);
            FileLikeSource source(input);
            FileLikeSink sink(output, c.frames + c.tail);
            StreamOptions options;
            options.tail_frames = c.tail;
            options.align = c.align;
            options.background_io = background;
            const StreamTotals totals = render_stream(lanes, source, sink, options);
            // The tail counts as output only: 4097 frames with a tail of 64 give 4097 in and 4161
            // out.
            EXPECT_EQ(totals.input_frames, c.frames);
            EXPECT_EQ(totals.output_frames, c.frames + c.tail);
            EXPECT_EQ(output.frames(), c.frames + c.tail);
            // Only with a second core does a thread of its own do it.
            const bool threaded = background && allowed_cores() > 1;
            // This holds for an empty input as well, so the source must be read at least once on
            // the other thread even when there is nothing to get.
            EXPECT_EQ(source.other_thread, threaded) << c.frames;
            // With no output the sink may not be written to at all, and its flag would then stay
            // false whatever the threading.
            if (output.frames() > 0) {
                EXPECT_EQ(sink.other_thread, threaded) << c.frames;
            }
        }
        EXPECT_EQ(outputs[1].channels, outputs[0].channels) << c.frames << " + " << c.tail << (c.align ? " aligned" : "");
    }
}

TEST(StreamRender, ErrorsOfASourceReadAheadOrASinkWrittenBehindReachTheCaller) {
    // A read or a write that fails early, in the middle, or at the last
    // chunk of 4096 frames: the same error, with either way of reading and
    // writing.
    const Audio input = noise(1, 50000, 3);
    const struct {
        std::size_t fail_read, fail_write;
        const char *message;
    } cases[] = {{0, SIZE_MAX, "in.wav: cannot read its samples: bad data"},
                 {5 * 4096, SIZE_MAX, "in.wav: cannot read its samples: bad data"},
                 {SIZE_MAX, 0, "out.wav: cannot write: No space left on device"},
                 {SIZE_MAX, 6 * 4096, "out.wav: cannot write: No space left on device"},
                 {SIZE_MAX, 49999, "out.wav: cannot write: No space left on device"}};
    for (const auto &c : cases)
        for (const bool background : {false, true}) {
            BuiltGraph graph = built(two_latency_graph);
            Audio output = silent_audio(rate, 3, 0);
            FileLikeSource source(input, c.fail_read);
            FileLikeSink sink(output, input.frames(), c.fail_write);
            StreamOptions options;
            options.background_io = background;
            try {
                render_stream({whole_input_lane(graph, 1)}, source, sink, options);
                ADD_FAILURE() << "no error: read " << c.fail_read << ", write " << c.fail_write;
            } catch (const Error &e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
}

TEST(StreamRender, AFileIsReadAndWrittenSeveralChunksAtOnceAPipeOneAtATime) {
    // In the caller's thread: a file in pieces of many chunks, cheaper to
    // read and write; a pipe is never asked for more than the loop needs
    // (a program feeding it live would be waited for). The output is the
    // same.
    const Audio input = noise(1, 100000, 5);
    Audio outputs[2];
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "pipe");
        BuiltGraph graph = built(two_latency_graph);
        Audio &output = outputs[file ? 1 : 0];
        output = silent_audio(rate, 3, 0);
        FileLikeSource source(input, SIZE_MAX, file);
        FileLikeSink sink(output, input.frames(), SIZE_MAX, file);
        StreamOptions options;
        options.background_io = false;
        render_stream({whole_input_lane(graph, 1)}, source, sink, options);
        EXPECT_EQ(output.frames(), input.frames());
        if (file) {
            EXPECT_GT(source.most_asked, 4096u);
            EXPECT_GT(sink.most_given, 4096u);
        } else {
            EXPECT_LE(source.most_asked, 4096u);
            EXPECT_LE(sink.most_given, 4096u);
        }
    }
    EXPECT_EQ(outputs[1].channels, outputs[0].channels);
}

TEST(GraphLatency, FollowsChainsThroughEveryIdwt) {
    // An IDWT into a second DWT/IDWT pair: the delays add up.
    constexpr const char *nested = R"({"buffers": [{"frames": 512}, {"frames": 256}], "units": [
      {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 1, -1, 0, 512, 18]},
      {"id": "y", "unit": "IDWT", "inputs": ["a", -1, 512, 18]},
      {"id": "b", "unit": "DWT", "inputs": [1, "y", 1, -1, 0, 256, 18]},
      {"id": "o", "unit": "WT_Onset", "inputs": ["b", 0.5, 2, 0]},
      {"id": "z", "unit": "IDWT", "inputs": ["b", -1, 256, 18]}], "outputs": ["z", "o", "y", "a"]})";
    EXPECT_EQ(output_latencies(parse_graph_json(nested, "n.json")), (std::vector<std::size_t>{448 + 192, 448, 448, 0}));

    // A frame size below 1 or beyond the transform is the transform's own,
    // as the IDWT's set-up takes it; a huge one is no huge latency.
    for (const char *frame : {"1e30", "-1e30", "0", "4096", "1e9"}) {
        const std::string out_of_range = std::string(R"({"buffers": [{"frames": 512}], "units": [
          {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 1, -1, 0, 512, 18]},
          {"id": "y", "unit": "IDWT", "inputs": ["a", -1, )") + frame + R"(, 18]}], "outputs": ["y"]})";
        EXPECT_EQ(output_latencies(parse_graph_json(out_of_range, "r.json")), std::vector<std::size_t>{448}) << frame;
    }

    constexpr const char *wired_frame = R"({"buffers": [{"frames": 512}], "units": [
      {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 1, -1, 0, 512, 18]},
      {"id": "y", "unit": "IDWT", "inputs": ["a", -1, "in:1@control", 18]}], "outputs": ["y"]})";
    try {
        output_latencies(parse_graph_json(wired_frame, "w.json"));
        FAIL() << "no error";
    } catch (const InputError &e) {
        EXPECT_NE(std::string(e.what()).find("unit \"y\""), std::string::npos) << e.what();
    }
}

// Channels are numbered from 0 through all input parts in order, so the one channel of b.wav is
// number 1. The messages count from 1, which is why picking 2 is reported as channel 3.
TEST(ChannelPlan, EveryChannelIsReadOrTheUserSaysWhatToDo) {
    const std::vector<InputPart> stereo{{"st.wav", 2}};
    const std::vector<InputPart> two_files{{"a.wav", 1}, {"b.wav", 1}};
    const struct {
        int reads;
        std::vector<InputPart> parts;
        ChannelChoice choice;
        // One inner list per lane: {{0, 1}} is a single graph reading both channels, {{0}, {1}}
        // two graphs reading one each.
        std::vector<std::vector<int>> lanes; // empty: an error naming `named`
        const char *named;
    } cases[] = {
        {2, stereo, {}, {{0, 1}}, ""},
        {1, stereo, {}, {}, "st.wav: 2 channels, but the graph reads only in:0, so channel 2 would be lost"},
        {1, stereo, {ChannelUse::per_channel, 0}, {{0}, {1}}, ""},
        {1, stereo, {ChannelUse::pick, 1}, {{1}}, ""},
        {1, stereo, {ChannelUse::pick, 2}, {}, "--channel 3: the input has 2 channels"},
        {2, stereo, {ChannelUse::per_channel, 0}, {}, "--per-channel runs a graph that reads one channel"},
        {2, two_files, {}, {{0, 1}}, ""},
        {1, two_files, {}, {}, "b.wav: the graph reads none of its channel"},
        {1, two_files, {ChannelUse::per_channel, 0}, {{0}, {1}}, ""},
    };
    for (const auto &c : cases) {
        if (!c.lanes.empty()) {
            EXPECT_EQ(plan_channels(c.reads, c.parts, c.choice), c.lanes) << c.reads;
            continue;
        }
        try {
            plan_channels(c.reads, c.parts, c.choice);
            ADD_FAILURE() << "no error for " << c.named;
        } catch (const InputError &e) {
            // Only part of the message has to match, so the wording around it may change.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(OfflinePool, ConfinedToWhatConstructionUsedPlusHeadroom) {
    BuiltGraph offline = built(two_latency_graph, GraphUse::offline);
    const RtPool &pool = offline.world->pool();
    // A mark of 0 would make the limit below say nothing about what construction used.
    EXPECT_GT(pool.high_water(), 0u);
    // Read before anything is rendered, so the mark is still the one that construction left.
    EXPECT_EQ(pool.limit_bytes(), offline_pool_bytes(pool.high_water()));
    EXPECT_LT(pool.limit_bytes(), RtPool::default_bytes);
    // And it renders as a graph with the live pool does.
    BuiltGraph live = built(two_latency_graph, GraphUse::live);
    EXPECT_EQ(live.world->pool().limit_bytes(), RtPool::default_bytes);
    const Audio input = noise(1, 5000, 3);
    // Equal output shows that the smaller limit does not starve any unit while it runs.
    EXPECT_EQ(render(offline, input, {}).channels, render(live, input, {}).channels);
}

TEST(OfflinePool, ConfineRefusesBlocksPastTheLimitAndServesWithin) {
    RtPool pool(1u << 20, RtPool::Touch::on_demand);
    void *first = pool.alloc(10000);
    ASSERT_NE(first, nullptr);
    // Leaves 4096 bytes above the highest use so far: too little for the 8192 asked for next,
    // enough for the 1000 after that.
    pool.confine(pool.high_water() + 4096);
    EXPECT_EQ(pool.alloc(8192), nullptr) << "beyond the confined size";
    void *small = pool.alloc(1000);
    EXPECT_NE(small, nullptr) << "within it";
    pool.free(first);
    // With the small block taken, the room above the old mark cannot hold 10000 bytes, so this has
    // to come from the block just freed.
    void *again = pool.alloc(10000);
    EXPECT_NE(again, nullptr) << "the freed room is served again";
    // Never below what is already in use.
    pool.confine(0);
    EXPECT_GE(pool.limit_bytes(), pool.high_water());
    pool.free(small);
    pool.free(again);
    // The refused request must not count as a live block, and the three that were served have all
    // been freed.
    EXPECT_EQ(pool.live_blocks(), 0u);
}

} // namespace
