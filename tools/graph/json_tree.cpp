#include "tools/graph/json_tree.h"

#include <utility>

namespace norvane {

namespace {

using Json = nlohmann::json;

// Builds the tree from the parser's events as the library's own builder
// does, but refuses to open a container beyond `deepest` levels and keeps
// the path of the value being read, so a failure can say where it stands.
class TreeBuilder {
public:
    TreeBuilder(std::size_t deepest, JsonFailure &failure) : deepest_(deepest), failure_(failure) {}

    Json &root() { return root_; }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const std::string &) { return put(value); }
    bool string(std::string &value) { return put(std::move(value)); }
    bool binary(Json::binary_t &value) { return put(std::move(value)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string &name) {
        keys_.back() = name;
        slot_ = &(*open_.back())[name];
        return true;
    }

    bool parse_error(std::size_t, const std::string &token, const nlohmann::detail::exception &error) {
        // 406: a number too large for a double, found by the parser after
        // the lexer read it.
        if (error.id == 406) {
            failure_.kind = JsonFailure::Kind::number_overflow;
            failure_.message = token;
            failure_.path = path();
        } else {
            failure_.kind = JsonFailure::Kind::syntax;
            failure_.message = error.what();
        }
        return false;
    }

private:
    // Where the next value goes: the root, the end of the innermost array
    // or the slot of the innermost object's latest key.
    Json *place() {
        if (open_.empty()) return &root_;
        Json &container = *open_.back();
        if (container.is_array()) {
            container.emplace_back(nullptr);
            return &container.back();
        }
        return slot_;
    }

    template <typename Value> bool put(Value &&value) {
        *place() = Json(std::forward<Value>(value));
        return true;
    }

    bool open(Json empty) {
        if (open_.size() >= deepest_) {
            failure_.kind = JsonFailure::Kind::too_deep;
            failure_.path = path();
            return false;
        }
        Json *container = place();
        *container = std::move(empty);
        open_.push_back(container);
        keys_.emplace_back();
        return true;
    }

    bool close() {
        open_.pop_back();
        keys_.pop_back();
        return true;
    }

    // The path of the value being read. In the innermost array that is the
    // index about to be added, since a refused value never is.
    std::vector<JsonStep> path() const {
        std::vector<JsonStep> steps;
        for (std::size_t level = 0; level < open_.size(); ++level) {
            const Json &container = *open_[level];
            if (container.is_object()) {
                steps.push_back({keys_[level], 0, false});
            } else {
                const bool innermost = level + 1 == open_.size();
                const std::size_t size = container.size();
                steps.push_back({{}, innermost ? size : size - 1, true});
            }
        }
        return steps;
    }

    std::size_t deepest_;
    JsonFailure &failure_;
    Json root_;
    std::vector<Json *> open_;      // the containers being read, outermost first
    std::vector<std::string> keys_; // the latest key of each (empty for arrays)
    Json *slot_ = nullptr;
};

} // namespace

Json read_json_tree(std::string_view text, std::size_t deepest, JsonFailure &failure) {
    failure = JsonFailure{};
    TreeBuilder builder(deepest, failure);
    const bool read = Json::sax_parse(text, &builder, Json::input_format_t::json, true, true);
    if (read && failure.kind == JsonFailure::Kind::none) return std::move(builder.root());
    if (failure.kind == JsonFailure::Kind::none) failure.kind = JsonFailure::Kind::syntax;
    failure.partial = std::move(builder.root());
    return nullptr;
}

std::string path_text(const std::vector<JsonStep> &path) {
    std::string text;
    for (const JsonStep &step : path) {
        if (step.is_index)
            text += "[" + std::to_string(step.index) + "]";
        else
            text += (text.empty() ? "" : ".") + step.key;
    }
    return text;
}

} // namespace norvane
