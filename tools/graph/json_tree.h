// JSON text read into a tree with limits a file from a user needs: nesting
// no deeper than a given number of levels, and numbers that a double can
// hold. The tree printers and destructors of the JSON library recurse once
// per level, so a file nested tens of thousands of levels deep would
// overflow the stack long after parsing; such a file is refused while it is
// read. A number beyond the range of a double is refused with the path of
// the field it stands in, so a message can name it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// One step of a path into a JSON tree: a key of an object or an index of
// an array.
struct JsonStep {
    std::string key;
    std::size_t index = 0;
    bool is_index = false;
};

struct JsonFailure {
    enum class Kind { none, syntax, too_deep, number_overflow } kind = Kind::none;
    std::string message;         // syntax: the parser's message; number_overflow: the number as written
    std::vector<JsonStep> path;  // where the failure stands (too_deep, number_overflow)
    nlohmann::json partial;      // what was read before the failure
};

// The tree of `text` (comments allowed); on failure returns null and fills
// `failure`.
nlohmann::json read_json_tree(std::string_view text, std::size_t deepest, JsonFailure &failure);

// "units[2].inputs.threshold"
std::string path_text(const std::vector<JsonStep> &path);

} // namespace norvane
