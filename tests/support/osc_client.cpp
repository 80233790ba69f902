/*
 * Turns typed values into OSC messages and packets, and received bytes back into live::OscReply,
 * with liblo doing the encoding. A request either goes straight to the protocol through
 * answer_request() or is serialised by packet_of() for OscClient to send over UDP. Incoming
 * datagrams pass through reply_from(), so both ways end in the same reply type and tests can
 * compare them.
 */
#include "osc_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace norvane::test {

namespace {

// Copies the bytes because `from` may not be aligned for T; T must be trivially copyable.
template <typename T> T copied(const void *from) {
    T value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)>;

live::OscReply reply_from(const unsigned char *data, std::size_t size) {
    void *raw = const_cast<unsigned char *>(data);
    int result = 0;
    MessagePtr message(lo_message_deserialise(raw, size, &result), lo_message_free);
    // The marked path tells a broken reply from a missing one, for which request() gives an empty
    // path.
    if (!message) return {"(undecodable reply)", {}};
    live::OscReply reply;
    reply.path = lo_get_path(raw, static_cast<ssize_t>(size));
    const std::string types = lo_message_get_types(message.get());
    lo_arg **argv = lo_message_get_argv(message.get());
    for (std::size_t i = 0; i < types.size(); ++i) {
        // OSC aligns arguments to four bytes; lo_arg's union asks for eight.
        const void *arg = argv[i];
        switch (types[i]) {
        case LO_INT32: reply.args.emplace_back(copied<std::int32_t>(arg)); break;
        case LO_INT64: reply.args.emplace_back(copied<std::int64_t>(arg)); break;
        case LO_FLOAT: reply.args.emplace_back(copied<float>(arg)); break;
        case LO_STRING: reply.args.emplace_back(std::string(static_cast<const char *>(arg))); break;
        // Other types become a text naming their tag, such as "(type d)" for a double, so later
        // arguments keep their positions.
        default: reply.args.emplace_back("(type " + std::string(1, types[i]) + ")"); break;
        }
    }
    return reply;
}

} // namespace

lo_message OscRequest::message() const {
    lo_message message = lo_message_new();
    // A variant holds one alternative, so one of these tests matches for each argument and the
    // order is kept.
    for (const Arg &arg : args) {
        if (const auto *i = std::get_if<std::int32_t>(&arg)) lo_message_add_int32(message, *i);
        if (const auto *h = std::get_if<std::int64_t>(&arg)) lo_message_add_int64(message, *h);
        if (const auto *f = std::get_if<float>(&arg)) lo_message_add_float(message, *f);
        if (const auto *d = std::get_if<double>(&arg)) lo_message_add_double(message, *d);
        if (const auto *s = std::get_if<std::string>(&arg)) lo_message_add_string(message, s->c_str());
        // OSC booleans live in the type tag alone and add no argument bytes.
        if (const auto *b = std::get_if<bool>(&arg)) *b ? lo_message_add_true(message) : lo_message_add_false(message);
    }
    return message;
}

live::OscReply answer_request(live::LiveGraph &graph, const OscRequest &request) {
    // The type string and argument array belong to the message, so it has to live until answer()
    // returns.
    MessagePtr message(request.message(), lo_message_free);
    return live::answer(graph, request.path, lo_message_get_types(message.get()), lo_message_get_argv(message.get()));
}

std::vector<unsigned char> packet_of(const OscRequest &request) {
    MessagePtr message(request.message(), lo_message_free);
    std::vector<unsigned char> packet(lo_message_length(message.get(), request.path.c_str()));
    std::size_t size = packet.size();
    lo_message_serialise(message.get(), request.path.c_str(), packet.data(), &size);
    packet.resize(size);
    return packet;
}

std::vector<unsigned char> bundle_of(const std::vector<std::vector<unsigned char>> &elements) {
    // The 16-byte header is "#bundle" with its null, then an eight-byte time tag of value 1.
    std::vector<unsigned char> bundle{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (const auto &element : elements) {
        // Each element is preceded by its length in big-endian order: one 20-byte packet makes a
        // bundle of 16 + 4 + 20 = 40 bytes.
        const std::uint32_t length = htonl(static_cast<std::uint32_t>(element.size()));
        const auto *bytes = reinterpret_cast<const unsigned char *>(&length);
        bundle.insert(bundle.end(), bytes, bytes + 4);
        bundle.insert(bundle.end(), element.begin(), element.end());
    }
    return bundle;
}

OscClient::OscClient(int port) : port_(port) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The destructor does not run after this throw, so close() is not called on the invalid
    // descriptor.
    if (socket_ < 0) throw std::runtime_error("cannot open a UDP socket");
}

OscClient::~OscClient() { ::close(socket_); }

void OscClient::send(const std::vector<unsigned char> &packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

std::optional<live::OscReply> OscClient::receive(int timeout_ms) {
    pollfd wait{socket_, POLLIN, 0};
    // Zero means the time ran out and a negative value an error; both count as no reply.
    if (::poll(&wait, 1, timeout_ms) <= 0) return std::nullopt;
    // Larger than the biggest UDP payload, so a datagram is not cut short.
    std::vector<unsigned char> data(65536);
    const ssize_t size = ::recv(socket_, data.data(), data.size(), 0);
    if (size <= 0) return std::nullopt;
    return reply_from(data.data(), static_cast<std::size_t>(size));
}

// Takes the next datagram as the answer, so replies to earlier packets must be received first.
live::OscReply OscClient::request(const OscRequest &request, int timeout_ms) {
    send(packet_of(request));
    return receive(timeout_ms).value_or(live::OscReply{});
}

} // namespace norvane::test
