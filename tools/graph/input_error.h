// The error of a user's input: a graph file, a chain, an audio file or an
// option that cannot be used. Tools report it as bad input (exit status 2);
// every other norvane::Error is a failure of the tool or its installation.
#pragma once

#include "engine/error.h"

#include <string>

namespace norvane {

class InputError : public Error {
public:
    explicit InputError(const std::string &what) : Error(what) {}
};

} // namespace norvane
