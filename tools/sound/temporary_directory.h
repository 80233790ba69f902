// Where unnamed temporary files go: $TMPDIR, else /tmp.
#pragma once

#include <string>

namespace norvane {

std::string temporary_directory();

// The directory as a message names it: "/tmp", or "DIR (TMPDIR)" so that
// a user sees where the name came from.
std::string temporary_directory_text();

} // namespace norvane
