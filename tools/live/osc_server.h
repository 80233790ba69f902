// The OSC endpoint: a UDP socket bound to one address (the loopback
// interface unless told otherwise) and a thread that answers every packet
// that arrives, sending each reply back to the packet's sender.
//
// The socket is our own rather than liblo's server, whose unicast servers
// listen on every interface; liblo still reads and writes the messages.
#pragma once

#include "live_graph.h"

#include <atomic>
#include <string>
#include <thread>

namespace norvane::live {

struct OscOptions {
    static constexpr int default_port = 7130;
    std::string address = "127.0.0.1"; // numeric IPv4 or IPv6 address
    int port = default_port;            // 0: any free port
};

// Whether `address` (numeric, as OscOptions takes it) can be reached only
// from this machine (127.0.0.0/8, ::1, and 127.x mapped into IPv6), from
// others too, or is no numeric address at all.
enum class AddressReach { loopback, network, invalid };
AddressReach address_reach(const std::string &address);

class OscServer {
public:
    // Binds the socket; throws norvane::Error when the address cannot be
    // used or the port is taken. Nothing is answered before start().
    OscServer(LiveGraph &graph, const OscOptions &options);
    ~OscServer(); // stops the thread and closes the socket
    OscServer(const OscServer &) = delete;
    OscServer &operator=(const OscServer &) = delete;

    void start();
    void stop();

    int port() const { return port_; }
    // "osc.udp://127.0.0.1:7130/"
    std::string url() const;
    // Packets answered so far.
    std::uint64_t packets() const { return packets_.load(std::memory_order_relaxed); }

private:
    void serve();

    LiveGraph &graph_;
    std::string address_;
    int port_ = 0;
    int socket_ = -1;
    int wake_ = -1; // eventfd that tells the thread to stop
    std::thread thread_;
    std::atomic<std::uint64_t> packets_{0};
};

} // namespace norvane::live
