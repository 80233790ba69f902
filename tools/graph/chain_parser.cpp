/*
 * Turns a one-line chain into a GraphDesign in two passes. The first splits the text at the bars
 * and makes a Stage and its StageValues for each part, so a mistyped value is reported before any
 * unit exists. The second runs one ChainBuilder per channel over the same stages. The builder
 * carries forward the previous unit's output, the kind of signal it gives and the inputs of the
 * last DWT, so stages must be added in chain order. The builders append to one shared graph, so
 * buffer numbers run on from one channel to the next.
 */
#include "tools/graph/chain_parser.h"
#include "tools/graph/shown_name.h"

#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/graph/suggest.h"
#include "tools/graph/unit_catalog.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

namespace norvane {

namespace {

// Fills a DWT's frame input only when neither frame nor buffer is given; add_buffer then sizes the
// buffer from it.
constexpr int default_frame = 1024;
const std::string chain_source = "--chain";

// One part of the chain, sorted into values but not yet checked against the unit's inputs. `info`
// is borrowed, so what it points to must outlive the stage.
struct Stage {
    const UnitInfo *info = nullptr;
    std::string where; // "--chain: stage 2 (WT_SoftThreshold)"
    std::vector<std::pair<std::string, std::string>> labelled;
    std::vector<std::string> positional;
};

// What a stage hands to the next one.
enum class Carries { audio, chain, control };

// Keeps empty parts: "DWT | | IDWT" gives three, and an empty text gives one. read_stage depends
// on this to report a stage that was left out.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Unlike split, this drops empty words, so extra blanks between values do no harm.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> list;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) list.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before letters are
            // added again.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) list.push_back(std::move(word));
    return list;
}

// `number` counts from 1, as the user counts stages. The first word must name a unit; the others
// are kept in the order written, which matters for the positional ones.
Stage read_stage(const std::string &text, std::size_t number) {
    const std::vector<std::string> tokens = words(text);
    const std::string at = chain_source + ": stage " + std::to_string(number);
    if (tokens.empty()) throw InputError(at + " is empty: write a unit name between the bars");
    Stage stage;
    stage.info = &known_unit_info(tokens[0], at);
    stage.where = at + " (" + tokens[0] + ")";
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        // Only the first equals sign splits, so a=b=c is label a with the value b=c.
        const auto equals = tokens[i].find('=');
        if (equals == std::string::npos)
            stage.positional.push_back(tokens[i]);
        else
            stage.labelled.emplace_back(tokens[i].substr(0, equals), tokens[i].substr(equals + 1));
    }
    return stage;
}

// The inputs the chain itself wires, which a stage's values do not fill.
bool wired_by_chain(const UnitInfo &info, std::size_t index) {
    if (info.role == ChainRole::source) return index <= 1; // buffer number and audio
    return index == 0;
}

// Tries a channel reference first, then a kind name, then a number; the order decides which
// reading wins.
InputSource stage_value(const Stage &stage, std::size_t index, const std::string &text) {
    const InputInfo &input = stage.info->inputs[index];
    const std::string where = stage.where + ", " + std::string(input.label);
    if (is_channel_ref(text)) return parse_channel_ref(text, where);
    if (const auto kind = kind_from_name(input.kind, text)) return InputSource::constant(*kind);
    if (const auto number = parse_number(text)) return InputSource::constant(*number);
    // Reached only for text that parse_number refused. If strtod still reads all of it, the text
    // is a number in form, so the error can say what is wrong with it instead of calling it no
    // number at all.
    char *end = nullptr;
    const double written = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size())
        throw InputError(where + "=" + text + ": " +
                         (std::isnan(written) ? "not a number" : "beyond the range of a 32-bit float (3.4e38)"));
    std::string hint = "a number";
    if (input.kind == InputKind::window) hint += " or a window name (none, sine, hann)";
    if (input.kind == InputKind::wavelet) hint += " or a wavelet name (daub4 ... daub20, haar, bspline103, ...)";
    if (input.kind == InputKind::number) hint += " or in:K";
    throw InputError(where + "=" + text + ": not " + hint);
}

// The values a stage gives, by input index; DWT's buffer=N is kept apart
// since in a chain it sets the buffer's size, not its number.
struct StageValues {
    // An absent key means the user gave nothing, which is not the same as giving the default:
    // ChainBuilder::input needs the difference to mirror a DWT's settings or choose a frame size.
    std::map<std::size_t, InputSource> inputs;
    std::optional<int> buffer_frames;
};

int buffer_size_value(const Stage &stage, const std::string &text) {
    const auto number = parse_number(text);
    // A NaN slips past both range tests but fails the floor comparison, since it is unequal to
    // itself. Up to 2^24 a float holds whole numbers exactly, so the cast below loses nothing.
    if (!number || *number < 1 || *number > float(1 << 24) || std::floor(*number) != *number)
        throw InputError(stage.where + ", buffer=" + text + ": the buffer size is a whole number of frames");
    return static_cast<int>(*number);
}

// Labelled values are placed first, and positional ones then fill the gaps. For a processor with
// inputs 0 to 3 and input 2 given by label, two positional values go to inputs 1 and 3.
StageValues stage_values(const Stage &stage) {
    const UnitInfo &info = *stage.info;
    StageValues values;
    std::vector<std::string> labels;
    for (const InputInfo &input : info.inputs)
        labels.emplace_back(input.label);
    for (const auto &[label, text] : stage.labelled) {
        const auto index = find_input(info, label);
        if (!index)
            throw InputError(stage.where + ": no input labelled \"" + shown_name(label) + "\"" + did_you_mean(label, labels) +
                             "; its inputs are " + input_labels(info));
        // This must come before the wired_by_chain test, which would refuse input 0 of a DWT.
        if (info.role == ChainRole::source && *index == 0) {
            values.buffer_frames = buffer_size_value(stage, text);
            continue;
        }
        if (wired_by_chain(info, *index))
            throw InputError(stage.where + ": " + label + " is wired by the chain from the stage before");
        if (values.inputs.count(*index)) throw InputError(stage.where + ": " + label + " is given twice");
        values.inputs.emplace(*index, stage_value(stage, *index, text));
    }
    std::size_t next = 0;
    for (const std::string &text : stage.positional) {
        // Skips wired inputs and those already set by label; `next` only moves forward, so
        // positional values keep their order.
        while (next < info.inputs.size() && (wired_by_chain(info, next) || values.inputs.count(next)))
            ++next;
        if (next == info.inputs.size())
            throw InputError(stage.where + ": \"" + shown_name(text) + "\" is one value too many; its inputs are " +
                             input_labels(info));
        values.inputs.emplace(next, stage_value(stage, next, text));
        ++next;
    }
    return values;
}

// The written value wins over the catalogue's default; an input with neither is an error.
InputSource value_or_default(const Stage &stage, const StageValues &values, std::size_t index) {
    if (const auto found = values.inputs.find(index); found != values.inputs.end()) return found->second;
    const InputInfo &input = stage.info->inputs[index];
    if (input.default_value) return InputSource::constant(*input.default_value);
    throw InputError(stage.where + ": " + std::string(input.label) + "=... is required");
}

// One channel's copy of the chain, appended to `graph`.
class ChainBuilder {
public:
    // Holds a reference to the graph, which must outlive the builder.
    ChainBuilder(GraphDesign &graph, int channel) : graph_(graph), channel_(channel) {}

    // The order of steps matters. check_fits and input read the state left by the stage before, so
    // that state is replaced only after both are done.
    void add(const Stage &stage, const StageValues &values) {
        const UnitInfo &info = *stage.info;
        check_fits(stage);
        UnitDesign unit;
        unit.id = next_id(std::string(info.name));
        unit.unit = std::string(info.name);
        unit.rate = info.default_rate;
        for (std::size_t i = 0; i < info.inputs.size(); ++i)
            unit.inputs.push_back(input(stage, values, i));
        // Runs once the inputs are filled, because it reads the frame input and overwrites the
        // placeholder in input 0.
        if (info.role == ChainRole::source) add_buffer(stage, values, unit);
        if (info.role == ChainRole::source) last_dwt_ = unit.inputs;
        // A sink gives audio again, so a new DWT may follow an IDWT in the same chain.
        carries_ = info.role == ChainRole::source || info.role == ChainRole::processor ? Carries::chain
                   : info.role == ChainRole::sink                                      ? Carries::audio
                                                                                       : Carries::control;
        ended_by_ = info.role == ChainRole::detector ? stage.where : std::string();
        // Takes the id before the unit is moved into the graph.
        previous_ = InputSource::unit_output(unit.id);
        graph_.units.push_back(std::move(unit));
    }

    // Needs at least one added stage. parse_chain ensures that, since split returns at least one
    // part and read_stage throws on an empty one.
    void finish() { graph_.outputs.push_back(previous_.unit); }

private:
    void check_fits(const Stage &stage) const {
        const UnitInfo &info = *stage.info;
        // Cuts the unit name in parentheses out of the stored place: "--chain: stage 2 (WT_Onset)"
        // gives "(WT_Onset)". read_stage puts the parenthesis there for each stage.
        if (!ended_by_.empty())
            throw InputError(stage.where + ": nothing can follow " + ended_by_.substr(ended_by_.find('(')) +
                             ", which ends the chain with a control value");
        if (info.role == ChainRole::source && carries_ != Carries::audio)
            throw InputError(stage.where + ": a DWT takes audio, but the stage before gives coefficient frames");
        // Also catches a first stage that is not a DWT, since carries_ starts as audio.
        if (info.role != ChainRole::source && carries_ != Carries::chain)
            throw InputError(stage.where + ": takes coefficient frames; start the chain with a DWT");
        if (info.name == "WT_Mul")
            throw InputError(stage.where + ": joins two chains, which a linear chain cannot wire; write a graph file");
    }

    // Picks the source of one input. What the chain wires comes first, then the settings an IDWT
    // takes over from its DWT, then the frame size special to a DWT, and last the written value or
    // default.
    InputSource input(const Stage &stage, const StageValues &values, std::size_t index) const {
        const UnitInfo &info = *stage.info;
        if (info.role == ChainRole::source && index == 0) return InputSource::constant(0); // set by add_buffer
        if (wired_by_chain(info, index)) return previous_;
        // IDWT inputs 1-3 mirror DWT inputs 3, 5 and 6 (window, frame, wavelet).
        if (info.role == ChainRole::sink && !values.inputs.count(index) && !last_dwt_.empty()) {
            // Indexed by the IDWT's input: its input 2 reads DWT input 5. Entry 0 is a filler, as
            // input 0 has already returned above. A sink with more than four inputs would need a
            // longer table.
            static constexpr std::size_t dwt_input[] = {0, 3, 5, 6};
            return last_dwt_[dwt_input[index]];
        }
        // With buffer=N and no frame, the frame is 0, which kept_frame in frame_pairs.cpp reads as
        // the whole buffer.
        if (info.role == ChainRole::source && index == 5 && !values.inputs.count(5))
            return InputSource::constant(values.buffer_frames ? 0.0f : float(default_frame));
        return value_or_default(stage, values, index);
    }

    // With frame=512 alone the buffer gets 512 frames; with buffer=2048 frame=512 it gets 2048 and
    // the frame stays 512. A frame size read from a channel is not known here, so it needs an
    // explicit buffer.
    void add_buffer(const Stage &stage, const StageValues &values, UnitDesign &unit) {
        int frames = values.buffer_frames.value_or(0);
        if (!values.buffer_frames) {
            const InputSource &frame = unit.inputs[5];
            if (frame.kind != InputSource::Kind::constant || frame.value < 1)
                throw InputError(stage.where + ": give the frame size (frame=N) or the buffer size (buffer=N)");
            // The frame size becomes the buffer's, which a graph file limits
            // to 2^24 frames too.
            if (frame.value > float(1 << 24))
                throw InputError(stage.where + ", frame=" + format_number(frame.value) +
                                 ": the buffer takes the frame size, at most 16777216 frames");
            // Truncates, so frame=1000.7 gives a buffer of 1000 frames.
            frames = static_cast<int>(frame.value);
        }
        // The current count is the index the new buffer is about to take, so it must be read
        // before the push.
        unit.inputs[0] = InputSource::constant(static_cast<float>(graph_.buffers.size()));
        graph_.buffers.push_back(frames);
    }

    // Counts restart with each builder, and the channel suffix keeps the copies apart: the second
    // DWT on channel 1 is "DWT#2.1", on channel 0 "DWT#2".
    std::string next_id(const std::string &name) {
        const int seen = ++names_seen_[name];
        std::string id = seen == 1 ? name : name + "#" + std::to_string(seen);
        if (channel_ > 0) id += "." + std::to_string(channel_);
        return id;
    }

    GraphDesign &graph_;
    int channel_;
    // Initialised from channel_, so channel_ must stay declared above it.
    InputSource previous_ = InputSource::channel_of(channel_, Rate::audio);
    Carries carries_ = Carries::audio;
    std::string ended_by_;
    // Empty until a DWT has been added; each later DWT replaces it.
    std::vector<InputSource> last_dwt_;
    std::map<std::string, int> names_seen_;
};

} // namespace

GraphDesign parse_chain(std::string_view text, int channels) {
    std::vector<Stage> stages;
    std::vector<StageValues> values;
    const std::vector<std::string> parts = split(text, '|');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        stages.push_back(read_stage(parts[i], i + 1));
        values.push_back(stage_values(stages.back()));
    }
    GraphDesign graph;
    graph.source = chain_source;
    // A channel count of zero or less still builds one copy, on channel 0.
    for (int channel = 0; channel < std::max(channels, 1); ++channel) {
        ChainBuilder builder(graph, channel);
        for (std::size_t i = 0; i < stages.size(); ++i)
            builder.add(stages[i], values[i]);
        builder.finish();
    }
    return graph;
}

} // namespace norvane
