// What a refusal says, for tests that compare the messages of many ways to
// give the same bad input.
#pragma once

#include "tools/graph/input_error.h"

#include <functional>
#include <string>

namespace norvane::test {

// The message of the InputError that `run` throws, or "" when it throws none.
inline std::string input_refusal(const std::function<void()> &run) {
    try {
        run();
    } catch (const InputError &e) {
        return e.what();
    }
    return {};
}

} // namespace norvane::test
