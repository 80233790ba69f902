/*
 * Finds example graphs in two places relative to the executable, the folder beside it and then the
 * installed one. find_graph_file tries a name in both, while list_example_graphs stops at the
 * first that holds a JSON file.
 */
#include "tools/graph/example_graphs.h"

#include "engine/module.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#ifndef NORVANE_EXAMPLES_RELDIR
// Joined to the executable's directory, so it must be a relative path.
#define NORVANE_EXAMPLES_RELDIR "../share/norvane/examples"
#endif

namespace fs = std::filesystem;

namespace norvane {

namespace {

// Up to the first full stop that ends a sentence ("1.5" does not).
std::string first_sentence(const std::string &text) {
    // A stop at the very end is not matched, but the whole text is then returned, which comes to
    // the same.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '.' && text[i + 1] == ' ') return text.substr(0, i + 1);
    return text;
}

std::string summary_of(const fs::path &file) {
    std::ifstream in(file);
    // Parses without exceptions and allows comments in the JSON. A file that fails to parse gives
    // a discarded value, which is not an object, so its summary is empty.
    const nlohmann::json graph = nlohmann::json::parse(in, nullptr, false, true);
    if (!graph.is_object()) return "";
    const auto comment = graph.find("comment");
    if (comment == graph.end() || !comment->is_string()) return "";
    return first_sentence(comment->get<std::string>());
}

} // namespace

std::vector<std::string> example_directories() {
    const std::string directory = executable_directory();
    if (directory.empty()) return {};
    return {directory + "/examples", directory + "/" + NORVANE_EXAMPLES_RELDIR};
}

std::string find_graph_file(const std::string &path) {
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link counts as existing.
    if (path.empty() || fs::exists(fs::symlink_status(path, error))) return path;
    const fs::path given(path);
    const fs::path parent = given.parent_path();
    if (!parent.empty() && parent != "examples") return path;
    // For "denoise", each directory is tried with "denoise" and then "denoise.json" before the
    // next directory is searched.
    std::vector<fs::path> names{given.filename()};
    if (!given.has_extension()) names.push_back(given.filename().string() + ".json");
    for (const std::string &directory : example_directories())
        for (const fs::path &name : names) {
            const fs::path candidate = fs::path(directory) / name;
            if (fs::is_regular_file(candidate, error)) return fs::weakly_canonical(candidate, error).string();
        }
    return path;
}

std::vector<ExampleGraph> list_example_graphs() {
    std::error_code error;
    for (const std::string &directory : example_directories()) {
        std::vector<ExampleGraph> examples;
        // The error-code forms throughout: an unreadable directory is one
        // without examples, not a failure of the command.
        for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            const fs::path &file = it->path();
            if (!it->is_regular_file(error) || file.extension() != ".json") continue;
            examples.push_back(
                {file.filename().string(), fs::weakly_canonical(file, error).string(), summary_of(file)});
        }
        if (examples.empty()) continue;
        // Directory iteration has no specified order, so the list is sorted to keep it stable.
        std::sort(examples.begin(), examples.end(),
                  [](const ExampleGraph &a, const ExampleGraph &b) { return a.name < b.name; });
        return examples;
    }
    return {};
}

} // namespace norvane
