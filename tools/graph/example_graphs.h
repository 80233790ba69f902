// The example graphs that come with the program, found by name: a graph
// path that names no file in the working directory, such as "denoise.json"
// or "examples/denoise.json" as the documentation writes them, is looked up
// among the examples beside the executable (the build tree) or in the
// installation's share/norvane/examples.
#pragma once

#include <string>
#include <vector>

namespace norvane {

// The directories searched for examples, in order.
std::vector<std::string> example_directories();

// `path` itself when anything exists there (so that a directory or an
// unreadable file is reported as what it is), else the example of that
// name when `path` is a bare name or examples/NAME (".json" may be left
// out), else `path` unchanged for the loader to report.
std::string find_graph_file(const std::string &path);

struct ExampleGraph {
    std::string name;    // the file name, e.g. "denoise.json"
    std::string path;    // where it is
    std::string summary; // the first sentence of its "comment", or ""
};

// The examples of the first directory that has any, sorted by name.
std::vector<ExampleGraph> list_example_graphs();

} // namespace norvane
