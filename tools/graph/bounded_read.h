// Reading a small text file that a user names, such as a graph file,
// without trusting what the name leads to: a device or a FIFO would be read
// until memory runs out, or never return, and a huge regular file would be
// held whole in memory.
#pragma once

#include <cstddef>
#include <string>

namespace norvane {

// The whole of regular file `path`. Throws InputError naming `path` and
// `what` ("graph file") when it is a directory or anything but a regular
// file, is longer than `most` bytes, or cannot be opened or read. A FIFO
// is refused without waiting for a writer.
std::string read_small_file(const std::string &path, std::size_t most, const std::string &what);

} // namespace norvane
