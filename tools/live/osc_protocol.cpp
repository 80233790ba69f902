/*
 * Turns raw OSC packets into queries and changes on the live graph and into the replies to send
 * back. answer_packet gives the bytes to answer_into, which walks bundles recursively, parses each
 * message with liblo and passes it to answer, which picks a handler by address. The handlers check
 * the argument count, resolve the arguments and throw ControlError for what they refuse, which
 * answer turns into an /error reply. The replies are cut to the packet's byte budget only after
 * its requests have run.
 */
#include "osc_protocol.h"

#include "control_targets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace norvane::live {

namespace {

// The phrases carry their own article because callers append them after "not ", as in "the value
// must be a number, not a string".
const char *type_name(char type) {
    switch (type) {
    case LO_INT32: return "an int";
    case LO_INT64: return "a 64-bit int";
    case LO_FLOAT: return "a float";
    case LO_DOUBLE: return "a double";
    case LO_STRING: return "a string";
    case LO_SYMBOL: return "a symbol";
    case LO_TRUE: return "true";
    case LO_FALSE: return "false";
    case LO_NIL: return "nil";
    case LO_BLOB: return "a blob";
    default: return "an argument of an unsupported type";
    }
}

// Replies are built argument by argument: a braced list would copy each
// variant out of a std::initializer_list, a path on which GCC 12 at -O2
// cannot see that the string alternative was constructed and warns that it
// may be used uninitialised.
template <typename... Args> OscReply make_reply(const char *path, Args &&...args) {
    OscReply reply;
    reply.path = path;
    reply.args.reserve(sizeof...(args));
    (reply.args.emplace_back(std::forward<Args>(args)), ...);
    return reply;
}

// OSC lays out both types alike, as zero-terminated text, so text_of can read either.
bool is_text(char type) { return type == LO_STRING || type == LO_SYMBOL; }

// liblo points each argument into the packet, where OSC aligns values to
// four bytes only: reading them through lo_arg's members (whose union asks
// for eight) would be undefined, so their bytes are copied out instead.
template <typename T> T value_of(const lo_arg *arg) {
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}

std::string text_of(const lo_arg *arg) { return reinterpret_cast<const char *>(arg); }

std::string arguments_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

// Handlers call this before they touch types[0] or argv[0], which a request without arguments does
// not have. A short /set reads "/set takes 3 arguments (unit id, input index or label, value), not
// 2".
void expect_count(std::string_view path, std::string_view types, std::size_t count, const char *usage) {
    if (types.size() != count)
        throw ControlError(std::string(path) + " takes " + arguments_text(count) + usage + ", not " +
                           std::to_string(types.size()));
}

// The type is checked first because text_of reads up to a terminating zero, which a number's bytes
// need not contain.
std::size_t unit_argument(const LiveGraph &graph, char type, const lo_arg *arg) {
    if (!is_text(type)) throw ControlError(std::string("the unit id must be a string, not ") + type_name(type));
    return resolve_unit(graph.design(), text_of(arg));
}

// Numbers of every width end in the 64-bit index overload of resolve_input, text in the label one.
// `unit` must already be resolved, since the input is looked up within it.
std::uint32_t input_argument(const LiveGraph &graph, std::size_t unit, char type, const lo_arg *arg) {
    const GraphDesign &design = graph.design();
    switch (type) {
    case LO_INT32: return resolve_input(design, unit, static_cast<std::int64_t>(value_of<std::int32_t>(arg)));
    case LO_INT64: return resolve_input(design, unit, value_of<std::int64_t>(arg));
    case LO_FLOAT:
    case LO_DOUBLE: {
        // Some controllers send only floats; a whole number is an index.
        const double index = type == LO_FLOAT ? static_cast<double>(value_of<float>(arg)) : value_of<double>(arg);
        // NaN fails the first test, because it differs from itself, and infinity the second. The
        // 1e9 limit also keeps the cast below within range: 2.0 becomes index 2, while 2.5 is
        // refused.
        if (std::trunc(index) != index || std::fabs(index) > 1e9)
            throw ControlError("input index " + std::to_string(index) + " is not a whole number");
        return resolve_input(design, unit, static_cast<std::int64_t>(index));
    }
    case LO_STRING:
    case LO_SYMBOL: return resolve_input(design, unit, text_of(arg));
    default:
        throw ControlError(std::string("the input must be an index (int) or a label (string), not ") +
                           type_name(type));
    }
}

double value_argument(char type, const lo_arg *arg) {
    switch (type) {
    case LO_INT32: return value_of<std::int32_t>(arg);
    case LO_INT64: return static_cast<double>(value_of<std::int64_t>(arg));
    case LO_FLOAT: return static_cast<double>(value_of<float>(arg));
    case LO_DOUBLE: return value_of<double>(arg);
    // The true and false tags carry no data in the packet, so `arg` is not read for them.
    case LO_TRUE: return 1.0;
    case LO_FALSE: return 0.0;
    default: throw ControlError(std::string("the value must be a number, not ") + type_name(type));
    }
}

// Every argument is resolved before queue_change, so a ControlError from any of them leaves the
// graph untouched. The reply carries the value held in the change and the resolved index, cast to
// the signed type that OscReply::Arg can hold.
OscReply answer_set(LiveGraph &graph, std::string_view path, std::string_view types, lo_arg *const *argv) {
    expect_count(path, types, 3, " (unit id, input index or label, value)");
    const std::size_t unit = unit_argument(graph, types[0], argv[0]);
    const std::uint32_t input = input_argument(graph, unit, types[1], argv[1]);
    const ControlChange change = make_change(graph.design(), unit, input, value_argument(types[2], argv[2]));
    if (!graph.queue_change(change))
        throw ControlError("too many changes are waiting for the audio thread; nothing changed, try again");
    return make_reply("/set/ok", graph.design().units[unit].id, static_cast<std::int32_t>(input), change.value);
}

OscReply answer_get(LiveGraph &graph, std::string_view path, std::string_view types, lo_arg *const *argv) {
    expect_count(path, types, 1, " (unit id)");
    const std::size_t unit = unit_argument(graph, types[0], argv[0]);
    return make_reply("/get/reply", graph.design().units[unit].id, graph.latest_output(unit));
}

// The casts pick the 64-bit alternative of OscReply::Arg explicitly. The order of the values is
// the reply's wire format.
OscReply answer_status(LiveGraph &graph, std::string_view path, std::string_view types) {
    expect_count(path, types, 0, "");
    return make_reply("/status/reply", static_cast<std::int64_t>(graph.blocks_run()),
                      static_cast<std::int64_t>(graph.xruns()), graph.peak_share(),
                      static_cast<std::int64_t>(graph.unsent_replies()));
}

// An error reply echoes the request's address and may quote its words; both
// are cut so that no request, however long its address or unit id, is
// answered with more than a few hundred bytes.
constexpr std::size_t longest_echoed_path = 64;
constexpr std::size_t longest_error_text = 256;

// Returns at most `most` bytes, the dots included: with 64, a longer text keeps up to 61 bytes.
// text[end] is the first byte dropped; while it is a continuation byte the cut moves back, so a
// character is dropped whole.
std::string cut(std::string_view text, std::size_t most) {
    if (text.size() <= most) return std::string(text);
    std::size_t end = most - 3;
    // Not inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

// With both cuts the largest reply is 8 bytes for the address "/error", 4 for the type tags, 68
// for 64 characters with their terminator and padding, and 260 for 256. That makes the 340 of
// max_error_reply_bytes, so the limits must change together.
OscReply error_reply(std::string_view path, const std::string &message) {
    return make_reply("/error", cut(path, longest_echoed_path), cut(message, longest_error_text));
}

constexpr char bundle_tag[] = "#bundle"; // with its terminating zero: 8 bytes
constexpr std::size_t bundle_header = 16; // the tag and the 8-byte time tag
constexpr int deepest_bundle = 8;

// Appends the replies for one element, in packet order. Elements before a malformed one have
// already run and keep their replies; those after it are not run.
void answer_into(LiveGraph &graph, const unsigned char *data, std::size_t size, int depth,
                 std::vector<OscReply> &replies) {
    if (size >= bundle_header && std::memcmp(data, bundle_tag, sizeof bundle_tag) == 0) {
        // The outermost bundle has depth 0, so eight levels are opened and a ninth is refused,
        // which bounds the recursion a packet can cause. A plain message at depth 8 is still
        // answered.
        if (depth >= deepest_bundle) {
            replies.push_back(error_reply("", "bundles nested deeper than " + std::to_string(deepest_bundle)));
            return;
        }
        std::size_t at = bundle_header;
        while (at < size) {
            std::uint32_t length = 0;
            if (size - at < 4) break;
            std::memcpy(&length, data + at, 4);
            length = ntohl(length);
            at += 4;
            // `at` never exceeds size here, so the subtraction cannot wrap, whereas at + length
            // might on a narrow size_t. OSC element sizes are multiples of four, so a length of 6
            // is refused too.
            if (length > size - at || length % 4 != 0) {
                replies.push_back(error_reply("", "malformed OSC bundle: an element runs past its end"));
                return;
            }
            answer_into(graph, data + at, length, depth + 1, replies);
            at += length;
        }
        // Reached with at != size when one to three bytes were left, too few for a length: an
        // 18-byte bundle has 2 stray bytes after its header.
        if (at != size) replies.push_back(error_reply("", "malformed OSC bundle: stray bytes at its end"));
        return;
    }

    // liblo reads without writing; its interface just lacks the const.
    void *raw = const_cast<unsigned char *>(data);
    int result = 0;
    const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> message(
        lo_message_deserialise(raw, size, &result), lo_message_free);
    if (!message) {
        // The address is echoed only if the bytes start like one; the size test comes first
        // because an empty element has no data[0].
        const char *path = size > 0 && data[0] == '/' ? lo_get_path(raw, static_cast<ssize_t>(size)) : nullptr;
        replies.push_back(error_reply(path ? path : "", "malformed OSC message (liblo error " +
                                                            std::to_string(result) + ")"));
        return;
    }
    const char *path = lo_get_path(raw, static_cast<ssize_t>(size));
    const char *types = lo_message_get_types(message.get());
    // The type string and argument array belong to `message`, which must outlive this call.
    replies.push_back(answer(graph, path ? path : "", types ? types : "", lo_message_get_argv(message.get())));
}

} // namespace

// Argument 0 of an error reply is the request's address, argument 1 the message.
std::string OscReply::error_text() const {
    if (!is_error() || args.size() < 2) return {};
    const auto *text = std::get_if<std::string>(&args[1]);
    return text ? *text : std::string();
}

// Only ControlError becomes a reply; other exceptions pass to the caller.
OscReply answer(LiveGraph &graph, std::string_view path, std::string_view types, lo_arg *const *argv) {
    try {
        if (path == "/set") return answer_set(graph, path, types, argv);
        if (path == "/get") return answer_get(graph, path, types, argv);
        if (path == "/status") return answer_status(graph, path, types);
        return error_reply(path, "unknown address \"" + std::string(path) +
                                     "\"; the addresses are /set, /get and /status");
    } catch (const ControlError &e) {
        return error_reply(path, e.what());
    }
}

// The budget is the packet's size but at least 340 bytes, and the first reply is kept whatever its
// size. For a 100-byte packet with replies of 200, 100 and 60 bytes the sum runs 200, 300, 360, so
// two are kept and one is counted as unsent. Nothing after the first reply that overruns is kept,
// even if it would fit.
std::vector<OscReply> answer_packet(LiveGraph &graph, const void *data, std::size_t size, std::size_t *unsent) {
    std::vector<OscReply> replies;
    answer_into(graph, static_cast<const unsigned char *>(data), size, 0, replies);
    const std::size_t budget = std::max(size, max_error_reply_bytes);
    std::size_t spent = 0, kept = 0;
    for (; kept < replies.size(); ++kept) {
        spent += serialised_size(replies[kept]);
        if (spent > budget && kept > 0) break;
    }
    graph.note_unsent_replies(replies.size() - kept);
    if (unsent) *unsent = replies.size() - kept;
    replies.resize(kept);
    return replies;
}

std::size_t serialised_size(const OscReply &reply) {
    const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> message(make_message(reply),
                                                                                           lo_message_free);
    return lo_message_length(message.get(), reply.path.c_str());
}

// A variant holds one alternative, so exactly one of these tests matches per argument. A type
// added to OscReply::Arg needs its own line here, or its values would silently be left out.
// Strings go through c_str(), so text ends at an embedded zero.
lo_message make_message(const OscReply &reply) {
    lo_message message = lo_message_new();
    for (const OscReply::Arg &arg : reply.args) {
        if (const auto *i = std::get_if<std::int32_t>(&arg)) lo_message_add_int32(message, *i);
        if (const auto *h = std::get_if<std::int64_t>(&arg)) lo_message_add_int64(message, *h);
        if (const auto *f = std::get_if<float>(&arg)) lo_message_add_float(message, *f);
        if (const auto *s = std::get_if<std::string>(&arg)) lo_message_add_string(message, s->c_str());
    }
    return message;
}

} // namespace norvane::live
