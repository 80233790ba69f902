// OSC for the live tests: requests built from a list of values, sent over
// UDP to a port on the loopback interface, and replies read back into the
// same form the protocol answers with.
#pragma once

#include "tools/live/osc_protocol.h"

#include <lo/lo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace norvane::test {

struct OscRequest {
    using Arg = std::variant<std::int32_t, std::int64_t, float, double, std::string, bool>;
    std::string path;
    std::vector<Arg> args;

    // The request as a liblo message; the caller frees it.
    lo_message message() const;
};

// Runs `request` through the protocol in-process, as the server would.
live::OscReply answer_request(live::LiveGraph &graph, const OscRequest &request);

// The request serialised as one OSC packet.
std::vector<unsigned char> packet_of(const OscRequest &request);
// An OSC bundle holding `elements` (each a packet), time tag "immediately".
std::vector<unsigned char> bundle_of(const std::vector<std::vector<unsigned char>> &elements);

class OscClient {
public:
    explicit OscClient(int port); // the server at 127.0.0.1:port
    ~OscClient();
    OscClient(const OscClient &) = delete;
    OscClient &operator=(const OscClient &) = delete;

    void send(const std::vector<unsigned char> &packet);
    // The next reply within `timeout_ms`, or nothing.
    std::optional<live::OscReply> receive(int timeout_ms = 2000);
    // Sends and waits for the reply; an empty path when none came.
    live::OscReply request(const OscRequest &request, int timeout_ms = 2000);

private:
    int socket_ = -1;
    int port_ = 0;
};

} // namespace norvane::test
