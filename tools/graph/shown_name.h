// A name taken from a user's file or command line (an id, a key, a label)
// as a message echoes it: control characters escaped, so that a file
// cannot send escape sequences to the terminal, and cut to its first 80
// characters, so that a megabyte-long key gives a line, not a megabyte.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

std::string shown_name(std::string_view name);

// Only the escaping, for a whole message whose parts came from anywhere.
std::string escape_control_characters(std::string_view text);

} // namespace norvane
