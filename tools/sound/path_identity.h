// Which file a name stands for, so that a run can refuse to write over one
// of its own inputs or to write two outputs into one file.
#pragma once

#include <string>
#include <vector>

namespace norvane {

// `path` with every symlink along it followed, as far as the links lead
// (a link to a file not made yet gives that file's name). Paths without
// links come back as they are.
std::string resolve_links(const std::string &path);

// Throws InputError naming both when an output is the same file as one of
// the inputs (sound files, graph file) or as another output: same device and
// inode after links are followed, or, for names not made yet, the same
// place. "-" is standard input among the inputs and standard output among
// the outputs; standard input given twice and two outputs to standard
// output are refused. Two outputs to one character device (a null device)
// are allowed.
void check_distinct_files(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs);

} // namespace norvane
