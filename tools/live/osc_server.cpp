/*
 * Owns a UDP socket and the thread that answers OSC packets on it. The constructor binds the
 * socket, reads back the port and makes an eventfd; start() then runs serve(), which waits on both
 * descriptors, hands each datagram to answer_packet and sends the replies to its sender. stop()
 * signals the eventfd and joins the thread, and the destructor does so before closing the
 * descriptors.
 */
#include "osc_server.h"

#include "engine/error.h"
#include "osc_protocol.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace norvane::live {

namespace {

// Reads errno, so it must run before another call can overwrite it.
std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// The largest datagram UDP carries.
constexpr std::size_t largest_packet = 65536;

void send_reply(int socket, const OscReply &reply, const sockaddr_storage &to, socklen_t to_length) {
    const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> message(make_message(reply),
                                                                                           lo_message_free);
    std::size_t size = 0;
    // Given no buffer, liblo allocates one with malloc, hence std::free as the deleter.
    const std::unique_ptr<void, void (*)(void *)> data(
        lo_message_serialise(message.get(), reply.path.c_str(), nullptr, &size), std::free);
    if (!data) return;
    // A reply that cannot be sent is lost as a UDP datagram may be; the
    // sender sees no answer and may ask again.
    (void)::sendto(socket, data.get(), size, 0, reinterpret_cast<const sockaddr *>(&to), to_length);
}

} // namespace

AddressReach address_reach(const std::string &address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127 ? AddressReach::loopback : AddressReach::network;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return AddressReach::loopback;
        if (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127) return AddressReach::loopback;
        return AddressReach::network;
    }
    return AddressReach::invalid;
}

OscServer::OscServer(LiveGraph &graph, const OscOptions &options) : graph_(graph), address_(options.address) {
    if (options.port < 0 || options.port > 65535)
        throw Error("OSC port " + std::to_string(options.port) + " is not between 0 and 65535");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The numeric flags rule out any name lookup, so a host name fails here instead of waiting on
    // a resolver.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(options.port);
    if (const int failed = ::getaddrinfo(address_.c_str(), service.c_str(), &hints, &found))
        throw Error("OSC address \"" + address_ + "\": " + ::gai_strerror(failed) +
                    " (give a numeric address such as 127.0.0.1 or ::1)");
    const std::unique_ptr<addrinfo, void (*)(addrinfo *)> list(found, ::freeaddrinfo);

    socket_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (socket_ < 0) throw Error(system_error("cannot open the OSC socket"));
    if (::bind(socket_, found->ai_addr, found->ai_addrlen) != 0) {
        const std::string message = system_error("cannot listen for OSC on " + address_ + " port " + service);
        ::close(socket_);
        throw Error(message + (errno == EADDRINUSE ? " (choose another with --osc-port)" : ""));
    }
    // With port 0 the system picks the port at bind, so the real one is read back for port() and
    // url(). sockaddr_storage has room for either address family.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket_, reinterpret_cast<sockaddr *>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        // The destructor does not run for an object whose constructor throws, so the socket is
        // closed by hand.
        const std::string message = system_error("cannot make the OSC thread's wake-up");
        ::close(socket_);
        throw Error(message);
    }
}

// The thread must be gone before the descriptors close, since it polls and reads them.
OscServer::~OscServer() {
    stop();
    ::close(wake_);
    ::close(socket_);
}

std::string OscServer::url() const {
    const bool v6 = address_.find(':') != std::string::npos;
    return "osc.udp://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_) + "/";
}

void OscServer::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
}

// Does nothing without a thread, so the destructor may follow an explicit stop(). An eventfd takes
// writes of eight bytes, hence the 64-bit value. A packet already being answered is finished
// before join returns.
void OscServer::stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
}

void OscServer::serve() {
    std::vector<unsigned char> packet(largest_packet);
    pollfd waits[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the socket, so a stop wins over packets still queued.
        if (waits[1].revents != 0) return;
        if ((waits[0].revents & POLLIN) == 0) continue;
        sockaddr_storage from{};
        // recvfrom overwrites the length with the sender's, so it is set anew for each packet.
        socklen_t from_length = sizeof from;
        const ssize_t size = ::recvfrom(socket_, packet.data(), packet.size(), 0,
                                        reinterpret_cast<sockaddr *>(&from), &from_length);
        if (size < 0) continue;
        for (const OscReply &reply : answer_packet(graph_, packet.data(), static_cast<std::size_t>(size)))
            send_reply(socket_, reply, from, from_length);
        // Relaxed order is enough, as the count publishes no other data.
        packets_.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace norvane::live
