// Live control: which /set, /get and /status requests are taken and what
// each is answered, in-process and over UDP. A refused request changes
// nothing: the graph then sounds exactly as one that never heard it.
#include "tools/live/control_targets.h"
#include "tools/live/osc_protocol.h"
#include "tools/live/osc_server.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "support/harness.h"
#include "support/osc_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace norvane;
using norvane::live::LiveGraph;
using norvane::live::OscReply;
using norvane::test::OscRequest;

namespace {

// The constants `threshold`, `first` and `levels` are what a /set can reach here; the other inputs
// are wired, read from an input channel or fixed when the unit is built. Output 0 is the
// resynthesised signal "y", output 1 the sum "m" that /get is asked for.
constexpr const char *graph_json = R"({
  "block_size": 64, "buffers": [{"frames": 512}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 1, -1, 0, 512, 18]},
    {"id": "t", "unit": "WT_MagAbove", "inputs": {"chain": "a", "threshold": 0, "first": 0}},
    {"id": "f", "unit": "WT_Freeze", "inputs": {"chain": "t", "freeze": "in:1@control", "levels": 0.5}},
    {"id": "m", "unit": "WT_ModulusSum", "inputs": ["f"]},
    {"id": "y", "unit": "IDWT", "inputs": ["f", -1, 512, 18]}],
  "outputs": ["y", "m"]})";

// Parsed and checked once, on the first call, and then shared by the tests as const, so none of
// them can alter it for another.
const GraphDesign &design() {
    static const GraphDesign graph = [] {
        GraphDesign s = parse_graph_json(graph_json, "live.json");
        check_graph(s, test::module(), -1);
        return s;
    }();
    return graph;
}

// Builds a new graph on each call, so values set or audio run in one test don't carry over into
// the next. Two graphs from here start out equal, which the comparison in
// RefusedRequestsChangeNothing rests on.
std::unique_ptr<LiveGraph> live_graph() {
    return std::make_unique<LiveGraph>(build_graph(design(), test::module(), 48000.0));
}

// Runs `periods` periods of 256 frames of a constant 0.25 (channel 0) and no
// freeze (channel 1); returns output 0, period after period.
std::vector<float> run(LiveGraph &graph, int periods) {
    // The 256 frames of a period are four blocks of the graph's 64. Both outputs need a buffer,
    // though output 1 is not returned.
    std::vector<float> in0(256, 0.25f), in1(256, 0.0f), out0(256), out1(256), all;
    const float *ins[] = {in0.data(), in1.data()};
    float *outs[] = {out0.data(), out1.data()};
    for (int p = 0; p < periods; ++p) {
        EXPECT_TRUE(graph.process(ins, outs, 256));
        all.insert(all.end(), out0.begin(), out0.end());
    }
    return all;
}

// Writes a reply as its path and then its arguments, with the type spelled out: "i:" for 32-bit,
// "h:" for 64-bit, "f:" for float with the six decimals of std::to_string, and quotes around
// strings. An index sent back as h instead of i would therefore fail a comparison.
std::string describe(const OscReply &reply) {
    std::string text = reply.path;
    for (const OscReply::Arg &arg : reply.args) {
        text += " ";
        if (const auto *i = std::get_if<std::int32_t>(&arg)) text += "i:" + std::to_string(*i);
        if (const auto *h = std::get_if<std::int64_t>(&arg)) text += "h:" + std::to_string(*h);
        if (const auto *f = std::get_if<float>(&arg)) text += "f:" + std::to_string(*f);
        if (const auto *s = std::get_if<std::string>(&arg)) text += "\"" + *s + "\"";
    }
    return text;
}

constexpr double inf = std::numeric_limits<double>::infinity();

// An input given as digits is taken as an index, so "1" and "threshold" both lead to input 1 of
// "t". Units are found by their position in the design: "t" is 1, "f" is 2.
TEST(LiveControl, ResolvesUnitsAndInputsByIndexOrLabel) {
    const struct {
        const char *unit;
        const char *input;
        std::size_t position;
        std::uint32_t index;
    } cases[] = {
        {"t", "threshold", 1, 1},
        {"t", "first", 1, 2},
        {"t", "1", 1, 1},
        {"f", "levels", 2, 2},
        {"f", "2", 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + c.input);
        const std::size_t unit = live::resolve_unit(design(), c.unit);
        EXPECT_EQ(unit, c.position);
        const std::uint32_t input = live::resolve_input(design(), unit, c.input);
        EXPECT_EQ(input, c.index);
        // make_change works on the design alone and returns the change without applying it to a
        // running graph. 0.75 has an exact float form, so the value can be compared with ==.
        const live::ControlChange made = live::make_change(design(), unit, input, 0.75);
        EXPECT_EQ(made.unit, c.position);
        EXPECT_EQ(made.input, c.index);
        EXPECT_EQ(made.value, 0.75f);
    }
}

// Messages are matched in part, so a row gives the piece that tells its refusal from the others.
// 1e39 is finite as a double but beyond the largest float, about 3.4e38; -3.4e38 fits a float and
// is refused for its sign.
TEST(LiveControl, RefusesWhatALiveChangeCannotReach) {
    const struct {
        const char *unit;
        const char *input;
        double value;
        const char *message;
    } cases[] = {
        {"nosuch", "threshold", 1.0, "no unit \"nosuch\" in the graph; its units are a, t, f, m, y"},
        {"T", "threshold", 1.0, "(did you mean \"t\"?)"},
        // Two letters from every one-letter id are no typo of one.
        {"zz", "threshold", 1.0, "no unit \"zz\" in the graph; its units are a, t, f, m, y"},
        {"t", "treshold", 1.0, "\"t\" (WT_MagAbove) has no input \"treshold\" (did you mean \"threshold\"?); "
                               "it has inputs 0 to 2 (chain, threshold, first)"},
        {"t", "3", 1.0, "\"t\" (WT_MagAbove) has no input 3"},
        {"t", "-1", 1.0, "has no input -1"},
        {"t", "", 1.0, "has no input \"\""},
        {"t", "chain", 1.0, "input 0 (chain) of \"t\" (WT_MagAbove) is wired to \"a\", not a constant"},
        {"f", "freeze", 1.0, "input 1 (freeze) of \"f\" (WT_Freeze) reads in:1, not a constant"},
        {"a", "hop", 0.25, "input 2 (hop) of \"a\" (DWT) is read only when the unit is built"},
        {"y", "window", 1.0, "input 1 (window) of \"y\" (IDWT) is read only when the unit is built"},
        {"m", "0", 1.0, "is wired to \"f\""},
        {"t", "threshold", inf, "must be a finite number"},
        {"t", "threshold", std::nan(""), "must be a finite number"},
        {"t", "threshold", 1e39, "must be a finite number, 0 or more, not 1e+39"},
        {"t", "threshold", -3.4e38, "must be a finite number, 0 or more, not -3.4e+38"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + c.input);
        // Any of the three steps may be the one that throws: an unknown unit stops at the first,
        // an unknown input at the second, a wired input or a bad value at the third. The expected
        // message shows which it was.
        try {
            const std::size_t unit = live::resolve_unit(design(), c.unit);
            live::make_change(design(), unit, live::resolve_input(design(), unit, c.input), c.value);
            // Reached when no step threw, so a request that is wrongly accepted fails the test
            // instead of passing in silence.
            ADD_FAILURE() << "taken";
        } catch (const live::ControlError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(LiveControl, AnswersEveryRequestWithOneReply) {
    // One graph serves all the rows and no audio is run on it, which is why /get and /status are
    // expected to report zeros, even after the /set rows ahead of them.
    auto graph = live_graph();
    // Numbers may come in any OSC number type: int 3 is confirmed as f:3.000000, and a float index
    // counts if it is whole, so 1.0f is input 1 and 1.5f is refused. True and false pass as the
    // values 1 and 0 but not as an input.
    const struct {
        OscRequest request;
        std::string reply; // as describe() writes it, or the start of an error's text
    } cases[] = {
        {{"/set", {std::string("t"), std::string("threshold"), 0.5f}}, "/set/ok \"t\" i:1 f:0.500000"},
        {{"/set", {std::string("t"), std::int32_t{2}, std::int32_t{3}}}, "/set/ok \"t\" i:2 f:3.000000"},
        {{"/set", {std::string("t"), std::int64_t{1}, 0.25}}, "/set/ok \"t\" i:1 f:0.250000"},
        {{"/set", {std::string("t"), 1.0f, std::int64_t{2}}}, "/set/ok \"t\" i:1 f:2.000000"},
        {{"/set", {std::string("f"), std::string("levels"), true}}, "/set/ok \"f\" i:2 f:1.000000"},
        {{"/set", {std::string("f"), std::string("levels"), false}}, "/set/ok \"f\" i:2 f:0.000000"},
        {{"/get", {std::string("m")}}, "/get/reply \"m\" f:0.000000"},
        {{"/status", {}}, "/status/reply h:0 h:0 f:0.000000 h:0"},

        {{"/set", {std::string("t"), std::string("threshold")}},
         "/error \"/set\" \"/set takes 3 arguments (unit id, input index or label, value), not 2\""},
        {{"/set", {std::string("t"), std::string("threshold"), 1.0f, 1.0f}},
         "/error \"/set\" \"/set takes 3 arguments"},
        {{"/set", {}}, "/error \"/set\" \"/set takes 3 arguments"},
        {{"/set", {std::int32_t{1}, std::string("threshold"), 1.0f}},
         "/error \"/set\" \"the unit id must be a string, not an int\""},
        {{"/set", {std::string("t"), 1.5f, 1.0f}}, "/error \"/set\" \"input index 1.500000 is not a whole number\""},
        {{"/set", {std::string("t"), true, 1.0f}},
         "/error \"/set\" \"the input must be an index (int) or a label (string), not true\""},
        {{"/set", {std::string("t"), std::string("threshold"), std::string("big")}},
         "/error \"/set\" \"the value must be a number, not a string\""},
        {{"/set", {std::string("nosuch"), std::string("threshold"), 1.0f}}, "/error \"/set\" \"no unit \"nosuch\""},
        {{"/set", {std::string("t"), std::string("chain"), 1.0f}}, "/error \"/set\" \"input 0 (chain)"},
        {{"/get", {}}, "/error \"/get\" \"/get takes 1 argument (unit id), not 0\""},
        {{"/get", {std::string("nosuch")}}, "/error \"/get\" \"no unit \"nosuch\""},
        {{"/get", {1.0f}}, "/error \"/get\" \"the unit id must be a string, not a float\""},
        {{"/status", {std::int32_t{1}}}, "/error \"/status\" \"/status takes 0 arguments, not 1\""},
        {{"/threshold", {0.5f}},
         "/error \"/threshold\" \"unknown address \"/threshold\"; the addresses are /set, /get and /status\""},
        {{"/set/ok", {}}, "/error \"/set/ok\" \"unknown address"},
    };
    for (const auto &c : cases) {
        const OscReply reply = test::answer_request(*graph, c.request);
        // rfind from position 0 can match nowhere but at the start, which makes this a prefix
        // test: rows may stop early where the rest of an error text doesn't matter.
        EXPECT_EQ(describe(reply).rfind(c.reply, 0), 0u) << describe(reply);
    }
}

TEST(LiveControl, RefusedRequestsChangeNothing) {
    // Every refused request carries a value that would silence the output
    // if it reached the threshold.
    const OscRequest refused[] = {
        {"/set", {std::string("nosuch"), std::string("threshold"), 1e9f}},
        {"/set", {std::string("t"), std::string("treshold"), 1e9f}},
        {"/set", {std::string("t"), std::int32_t{7}, 1e9f}},
        {"/set", {std::string("t"), std::string("threshold"), 1e9f, 1e9f}},
        {"/set", {std::string("t"), std::string("threshold"), std::string("1e9")}},
        {"/set", {std::string("t"), 1.5f, 1e9f}},
        {"/set", {std::string("t"), std::string("threshold"), inf}},
        {"/set", {std::string("a"), std::string("hop"), 1e9f}},
        {"/set", {std::string("t"), std::string("chain"), 1e9f}},
        {"/threshold", {std::string("t"), 1e9f}},
    };
    auto quiet = live_graph();
    // The reference is 40 periods without any request. The graph under test has to run the same
    // number, 20 before the refused requests and 20 after, for the two outputs to line up.
    const std::vector<float> expected = run(*quiet, 40);
    // If the reference were silent throughout, a threshold that had been changed to 1e9 would go
    // unnoticed, so at least one sample must differ from zero.
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0.0f), static_cast<long>(expected.size()));

    auto graph = live_graph();
    std::vector<float> output = run(*graph, 20);
    for (const OscRequest &request : refused)
        EXPECT_TRUE(test::answer_request(*graph, request).is_error()) << request.path;
    const std::vector<float> rest = run(*graph, 20);
    output.insert(output.end(), rest.begin(), rest.end());
    // Compared sample for sample without a tolerance: a refused request may not shift even the
    // last bit.
    EXPECT_EQ(output, expected);

    // The same value, asked for properly, silences it.
    EXPECT_FALSE(test::answer_request(*graph, {"/set", {std::string("t"), std::string("threshold"), 1e9f}}).is_error());
    const std::vector<float> silenced = run(*graph, 20);
    // The first ten periods are left out, since frames analysed before the change may still be
    // sounding. A frame of 512 is two periods long, so the last ten, 2560 samples, lie well clear
    // of it.
    EXPECT_EQ(std::count(silenced.end() - 256 * 10, silenced.end(), 0.0f), 256 * 10);
}

TEST(LiveControl, GetAndStatusReportWhatTheAudioThreadPublished) {
    auto graph = live_graph();
    run(*graph, 16);
    // A constant 0.25 over a Haar frame of 512 has one coefficient,
    // 0.25 * sqrt(512), and every frame from the second on is all signal.
    const OscReply level = test::answer_request(*graph, {"/get", {std::string("m")}});
    // Stops the test here if the reply is an error, because the lines below read its arguments by
    // position and type.
    ASSERT_EQ(level.path, "/get/reply") << describe(level);
    // 0.25 * 22.627 = 5.657. Argument 0 is the unit's id, argument 1 the value.
    EXPECT_NEAR(std::get<float>(level.args.at(1)), 0.25f * std::sqrt(512.0f), 1e-4f);

    const OscReply status = test::answer_request(*graph, {"/status", {}});
    ASSERT_EQ(status.path, "/status/reply") << describe(status);
    // Counted in blocks, not periods: each of the 16 periods of 256 frames holds four blocks of
    // 64.
    EXPECT_EQ(std::get<std::int64_t>(status.args.at(0)), 16 * 4);
    EXPECT_EQ(std::get<std::int64_t>(status.args.at(1)), 0);
    // Noted by hand, as no audio device is involved here; two calls have to raise the count in
    // /status from 0 to 2.
    graph->note_xrun();
    graph->note_xrun();
    const OscReply after = test::answer_request(*graph, {"/status", {}});
    EXPECT_EQ(std::get<std::int64_t>(after.args.at(1)), 2);
    // This figure is 0 on a graph that has run no audio, as AnswersEveryRequestWithOneReply
    // expects, and has to be above 0 after 16 periods.
    EXPECT_GT(std::get<float>(after.args.at(2)), 0.0f);
    EXPECT_EQ(std::get<std::int64_t>(after.args.at(3)), 0);

    // Forty /status requests in a bundle of 656 bytes draw 52-byte
    // replies: twelve fit the packet's size, and the 28 left out are
    // counted where /status and the command's summary read them.
    const std::vector<std::vector<unsigned char>> many(40, test::packet_of({"/status", {}}));
    // A /status message takes 12 bytes and its length field 4, so the bundle is 16 + 40 * 16 = 656
    // bytes. Twelve replies make 12 * 52 = 624 bytes; a thirteenth would bring them to 676, more
    // than was received.
    const std::vector<unsigned char> bundle = test::bundle_of(many);
    std::size_t unsent = 0;
    const std::vector<OscReply> kept = live::answer_packet(*graph, bundle.data(), bundle.size(), &unsent);
    // Kept and unsent have to add up to the 40 requests, so no reply disappears uncounted. The
    // split itself is not fixed here, which leaves the test valid if the size of a reply changes.
    EXPECT_EQ(kept.size() + unsent, 40u);
    // Without a reply left out, the comparisons below would hold as 0 == 0 and show nothing.
    ASSERT_GT(unsent, 0u);
    // The graph keeps a running total, equal to this one call's number because the status read
    // before the bundle still showed 0.
    EXPECT_EQ(graph->unsent_replies(), unsent);
    const OscReply counted = test::answer_request(*graph, {"/status", {}});
    EXPECT_EQ(std::get<std::int64_t>(counted.args.at(3)), static_cast<std::int64_t>(unsent));
    EXPECT_EQ(graph->destroy_units(), 0u);
}

TEST(LiveControl, AnswersPacketsAndBundlesInOrder) {
    auto graph = live_graph();
    const auto get_m = test::packet_of({"/get", {std::string("m")}});
    const auto status = test::packet_of({"/status", {}});
    // Well-formed OSC, but /get without its unit id: it is refused as a request, not as a packet.
    const auto bad = test::packet_of({"/get", {}});
    std::vector<unsigned char> truncated = test::bundle_of({get_m});
    // The four bytes come off the end of the message, while the length in front of it still gives
    // the full size.
    truncated.resize(truncated.size() - 4);
    std::vector<unsigned char> overlong = test::bundle_of({get_m});
    // A bundle opens with 16 bytes of name and time tag, then the element's length as a big-endian
    // 32-bit number in bytes 16 to 19. Changing the last of these turns 16, the size of get_m,
    // into 127.
    overlong[19] = 0x7f; // the element's length now runs past the end

    // Replies follow the order of the requests, and nested bundles are answered where they stand.
    // A refused request in the middle gives its /error and the next one is still answered. An
    // empty bundle asks for nothing and gets nothing, while an empty packet is an error.
    const struct {
        const char *name;
        std::vector<unsigned char> packet;
        std::vector<std::string> replies; // paths, in order
    } cases[] = {
        {"a message", get_m, {"/get/reply"}},
        {"a bundle", test::bundle_of({get_m, bad, status}), {"/get/reply", "/error", "/status/reply"}},
        {"nested bundles", test::bundle_of({test::bundle_of({status}), get_m}), {"/status/reply", "/get/reply"}},
        {"an empty bundle", test::bundle_of({}), {}},
        {"a cut bundle", truncated, {"/error"}},
        {"an element past the end", overlong, {"/error"}},
        {"no packet", {}, {"/error"}},
        {"not OSC", {'h', 'e', 'l', 'l', 'o', 0, 0, 0}, {"/error"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OscReply> replies = live::answer_packet(*graph, c.packet.data(), c.packet.size());
        std::vector<std::string> paths;
        for (const OscReply &reply : replies) paths.push_back(reply.path);
        EXPECT_EQ(paths, c.replies);
    }
}

// An error reply once listed every unit id and echoed whatever it was
// sent: 16 bytes asking for an unknown unit of a large graph drew
// kilobytes, and beyond a datagram's size no reply at all.
TEST(LiveControl, ErrorRepliesStayShortWhateverTheGraphOrTheRequest) {
    std::string units = R"({"id": "a", "unit": "DWT", "inputs": [0, "in:0", 1, -1, 0, 512, 18]})";
    // The id that the next unit takes its chain from. Linking the units one after another makes a
    // valid graph of any length.
    std::string previous = "a";
    for (int i = 0; i < 498; ++i) {
        const std::string id = "threshold_" + std::to_string(i);
        units += R"(, {"id": ")" + id + R"(", "unit": "WT_MagAbove", "inputs": [")" + previous + R"(", 0, 0]})";
        previous = id;
    }
    units += R"(, {"id": "y", "unit": "IDWT", "inputs": [")" + previous + R"(", -1, 512, 18]})";
    GraphDesign large = parse_graph_json(
        R"({"buffers": [{"frames": 512}], "units": [)" + units + R"(], "outputs": ["y"]})", "large.json");
    check_graph(large, test::module(), -1);
    LiveGraph graph(build_graph(large, test::module(), 48000.0));
    // "a", 498 thresholds and "y". The count is checked because the "500 units" expected below
    // depends on it.
    ASSERT_EQ(graph.design().units.size(), 500u);

    // Far longer than an error reply may be, so a reply that echoed it whole would fail the length
    // check. The rows that send it expect just the first few letters back.
    const std::string long_text(20000, 'z');
    const struct {
        const char *what;
        OscRequest request;
        std::vector<std::string> expected;
    } cases[] = {
        {"unknown unit", {"/get", {std::string("zz")}}, {"no unit \"zz\"", "500 units"}},
        {"near miss", {"/set", {std::string("threshold_4x"), std::string("threshold"), 1.0f}},
         {"did you mean \"threshold_4\"", "the nearest threshold_4"}},
        {"long unit id", {"/get", {long_text}}, {"no unit \"zzz"}},
        {"long label", {"/set", {std::string("threshold_7"), long_text, 1.0f}}, {"has no input \"zzz"}},
        {"long address", {"/" + long_text, {}}, {"unknown address"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The reply is taken before it is encoded, so its text can be searched here and its size
        // on the wire measured below.
        const OscReply reply = test::answer_request(graph, c.request);
        ASSERT_TRUE(reply.is_error());
        for (const std::string &part : c.expected)
            EXPECT_NE(reply.error_text().find(part), std::string::npos) << part << "\n" << reply.error_text();
        // make_message hands over a liblo message that the caller has to free; the unique_ptr does
        // so at the end of each pass, also when an expectation fails.
        const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> message(
            live::make_message(reply), lo_message_free);
        // The length as sent, with the path, type tags and padding that OSC adds, and not merely
        // that of the error text.
        EXPECT_LE(lo_message_length(message.get(), reply.path.c_str()), live::max_error_reply_bytes);
        // A few ids at most, not the graph's.
        const std::string text = reply.error_text();
        // Ids in a list are set apart by commas, so naming all 500 units would take 499 of them.
        EXPECT_LE(std::count(text.begin(), text.end(), ','), 3) << text;
    }
}

TEST(LiveControl, LoopbackAddressesAreToldFromOthers) {
    const struct {
        const char *address;
        live::AddressReach reach;
    } cases[] = {
        {"127.0.0.1", live::AddressReach::loopback},     {"127.255.0.9", live::AddressReach::loopback},
        {"::1", live::AddressReach::loopback},           {"::ffff:127.0.0.1", live::AddressReach::loopback},
        {"0.0.0.0", live::AddressReach::network},        {"::", live::AddressReach::network},
        {"192.168.1.20", live::AddressReach::network},   {"128.0.0.1", live::AddressReach::network},
        {"::ffff:10.0.0.1", live::AddressReach::network}, {"localhost", live::AddressReach::invalid},
        {"", live::AddressReach::invalid},               {"127.0.0.1 ", live::AddressReach::invalid},
    };
    for (const auto &c : cases) EXPECT_EQ(live::address_reach(c.address), c.reach) << "\"" << c.address << "\"";
}

TEST(LiveControl, TheServerAnswersTheSenderOverUdp) {
    auto graph = live_graph();
    run(*graph, 8);
    // Port 0 lets the system choose a free one, so tests running side by side don't collide; the
    // port really in use is then asked from the server.
    live::OscServer server(*graph, {"127.0.0.1", 0});
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(server.url(), "osc.udp://127.0.0.1:" + std::to_string(server.port()) + "/");
    server.start();

    test::OscClient client(server.port());
    EXPECT_EQ(client.request({"/status", {}}).path, "/status/reply");
    EXPECT_EQ(client.request({"/set", {std::string("t"), std::string("threshold"), 2.0f}}).path, "/set/ok");
    const OscReply error = client.request({"/get", {std::string("x")}});
    EXPECT_EQ(error.path, "/error");
    // The unit id "x" is unknown to the graph, so this shows that an error's text also survives
    // the trip over UDP.
    EXPECT_EQ(error.error_text().rfind("no unit \"x\"", 0), 0u) << error.error_text();
    client.send(test::bundle_of({test::packet_of({"/status", {}}), test::packet_of({"/get", {std::string("m")}})}));
    // The two requests of one bundle come back as two separate datagrams, in order. If none
    // arrives, value_or supplies an empty reply, whose path fails the comparison, instead of
    // reading an empty optional.
    EXPECT_EQ(client.receive().value_or(OscReply{}).path, "/status/reply");
    EXPECT_EQ(client.receive().value_or(OscReply{}).path, "/get/reply");
    server.stop();
    // Packets are counted, not messages: three single requests and one bundle make 4, though five
    // requests were answered.
    EXPECT_EQ(server.packets(), 4u);
    // All five replies have been read above, so nothing may be left waiting on the client's
    // socket.
    EXPECT_FALSE(client.receive(200)) << "a stopped server answers nothing";
}

TEST(LiveControl, TheServerRefusesAddressesItCannotListenOn) {
    auto graph = live_graph();
    // The port is bound on construction, without a call to start(). This server has to stay alive
    // through the loop, because the last row tries to listen on the same port.
    live::OscServer taken(*graph, {"127.0.0.1", 0});
    const struct {
        live::OscOptions options;
        const char *message;
    } cases[] = {
        {{"localhost", 0}, "give a numeric address"},
        {{"300.1.2.3", 0}, "give a numeric address"},
        {{"127.0.0.1", 70000}, "is not between 0 and 65535"},
        {{"127.0.0.1", taken.port()}, "(choose another with --osc-port)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.address + ":" + std::to_string(c.options.port));
        try {
            // The constructor itself has to throw, so that a bad address or port is known before
            // start() is ever called. The row with port 70000 needs the option to hold more than
            // 16 bits, or it would wrap to a valid port.
            live::OscServer server(*graph, c.options);
            ADD_FAILURE() << "listening on " << server.url();
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
