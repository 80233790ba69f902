// The engine's error type: set-up problems (a module that cannot be loaded,
// a unit kind that does not exist, a bad wiring) are reported by throwing
// this, with a message meant for the user. Nothing on the audio path throws.
#pragma once

#include <stdexcept>
#include <string>

namespace norvane {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &what) : std::runtime_error(what) {}
};

} // namespace norvane
