// libFuzzer target: the bytes are one UDP datagram sent to `norvane live`'s
// OSC port. It is answered against a small live graph exactly as the
// server's thread answers it; then one period runs, so that accepted
// changes reach the units. Nothing may throw, a packet that is not a
// bundle gets exactly one reply (an empty bundle rightly gets none), and no
// error reply may exceed max_error_reply_bytes.
#include "engine/messages.h"
#include "fuzz/fuzz_module.h"
#include "tools/live/live_graph.h"
#include "tools/live/osc_protocol.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"

#include <lo/lo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

using namespace norvane;

namespace {

live::LiveGraph *graph = nullptr;

constexpr const char *graph_json = R"({
  "block_size": 64, "buffers": [{"frames": 512}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 512, 0]},
    {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": 0.1}},
    {"id": "f", "unit": "WT_Freeze", "inputs": {"chain": "t", "freeze": 0, "levels": 0.5}},
    {"id": "m", "unit": "WT_ModulusSum", "inputs": ["f"]},
    {"id": "y", "unit": "IDWT", "inputs": ["f", 0, 512, 0]}],
  "outputs": ["y", "m"]})";

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "fuzz_osc: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const Module &module = fuzz_module();
    set_message_sink([](std::string_view) {});
    GraphDesign design = parse_graph_json(graph_json, "osc.json");
    check_graph(design, module, -1);
    static live::LiveGraph live_graph(build_graph(design, module, 48000.0));
    graph = &live_graph;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    std::vector<live::OscReply> replies;
    try {
        replies = live::answer_packet(*graph, bytes, size);
    } catch (...) {
        fault("answering a packet threw");
    }
    const bool bundle = size >= 8 && std::memcmp(bytes, "#bundle", 8) == 0;
    if (!bundle && replies.size() != 1) fault("a message not answered by exactly one reply");
    std::size_t replies_size = 0;
    for (const live::OscReply &reply : replies) {
        const std::size_t reply_size = live::serialised_size(reply);
        if (reply.is_error() && reply_size > live::max_error_reply_bytes) fault("an error reply too long");
        replies_size += reply_size;
    }
    if (replies.size() > 1 && replies_size > std::max(size, live::max_error_reply_bytes))
        fault("the replies to a packet outgrow it");

    static std::vector<float> in(64, 0.25f), out0(64), out1(64);
    const float *inputs[] = {in.data()};
    float *outputs[] = {out0.data(), out1.data()};
    graph->process(inputs, outputs, 64);
    return 0;
}
