// The live control protocol over Open Sound Control: what each request
// means and what is answered. Requests and replies:
//
//   /set ID INPUT VALUE   ID a string; INPUT an index (int) or a label
//                         (string); VALUE a number (int, float, double or
//                         true/false). The change reaches the unit from the
//                         next block on.
//     -> /set/ok ID INPUT VALUE       (INPUT as the index it resolved to)
//   /get ID
//     -> /get/reply ID VALUE          (the unit's latest output 0)
//   /status
//     -> /status/reply BLOCKS XRUNS PEAK UNSENT
//                                  (64-bit counts; PEAK the longest
//                                   period's run time over the period's
//                                   duration; UNSENT the replies left out
//                                   so far, below)
//   anything that cannot be done
//     -> /error ADDRESS MESSAGE       (ADDRESS the request's, "" when the
//                                      packet had none; nothing changed;
//                                      at most max_error_reply_bytes)
//
// A request is answered by exactly one reply, but the replies to one
// packet take at most as many bytes as the packet, or as the longest error
// reply when the packet is shorter: a bundle of thousands of empty
// elements is not answered by thousands of datagrams. The replies beyond
// that are counted in the graph (LiveGraph::unsent_replies) and not sent;
// the requests still take effect. [control thread]
#pragma once

#include "live_graph.h"

#include <lo/lo.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvane::live {

// The largest /error reply, serialised: its address and message are cut to
// 64 and 256 bytes, so an error never amplifies a request much and always
// fits a datagram, whatever the graph or the request.
constexpr std::size_t max_error_reply_bytes = 8 + 4 + 68 + 260;

struct OscReply {
    using Arg = std::variant<std::int32_t, std::int64_t, float, std::string>;
    std::string path;
    std::vector<Arg> args;

    bool is_error() const { return path == "/error"; }
    // The message of an error reply; empty for other replies.
    std::string error_text() const;
};

// The reply to the request at `path` whose arguments have the OSC type tags
// `types` (one character each, without the leading comma) and values `argv`.
OscReply answer(LiveGraph &graph, std::string_view path, std::string_view types, lo_arg *const *argv);

// The replies to one raw OSC packet, within its budget: a message, or a
// bundle whose messages are answered in order (time tags are not
// honoured: each runs at once). The replies left out are added to the
// graph's count and, when `unsent` is given, stored there too.
std::vector<OscReply> answer_packet(LiveGraph &graph, const void *data, std::size_t size,
                                    std::size_t *unsent = nullptr);

// The bytes `reply` takes as an OSC message.
std::size_t serialised_size(const OscReply &reply);

// The reply as a liblo message, to send; the caller frees it.
lo_message make_message(const OscReply &reply);

} // namespace norvane::live
