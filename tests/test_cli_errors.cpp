// End-to-end: every kind of bad input ends with one message that names the
// file, unit or field and the value, exit status 2, and no output file.
#include "support/cli_support.h"

#include <cmath>
#include <filesystem>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

// These two fit together: the IDWT reads the id a, and its own id y is the default output of
// graph_of. Cases reuse them so that the fault under test is the only one in the graph.
const char *const good_dwt = R"({"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 1024, 0]})";
const char *const good_idwt = R"({"id": "y", "unit": "IDWT", "inputs": ["a", 0, 1024, 0]})";

// Joins the pieces as plain text without checking or quoting them, which is what lets a case pass
// in broken values. The caller supplies the commas between units and their order, and order
// counts, since a unit may refer only to earlier ones.
std::string graph_of(const std::string &units, const std::string &buffers = R"([{"frames": 1024}])",
                     const std::string &outputs = R"(["y"])") {
    return R"({"buffers": )" + buffers + R"(, "units": [)" + units + R"(], "outputs": )" + outputs + "}";
}

// Puts separators between items only, so the result can go straight between JSON brackets. A count
// of zero or less gives an empty string.
std::string repeated(const std::string &item, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i == 0 ? "" : ", ") + item;
    return list;
}

// One faulty graph with the parts of the message it must cause. The parts are looked for
// separately, so the wording between them may change freely.
struct BadGraph {
    const char *what;
    std::string graph;
    std::vector<std::string> expected; // parts of the message
};

// Builds the table of faulty graphs that render and check must both refuse. Each starts from a
// valid graph and breaks one thing, so the message can be traced to that fault.
std::vector<BadGraph> bad_graphs() {
    // Copies into std::string because the entries below join them with + to string literals, which
    // two plain character pointers do not allow.
    const std::string dwt = good_dwt, idwt = good_idwt;
    // The number cases sit on different limits: 1e999 is beyond a double, while 1e300 fits a
    // double but not a 32-bit float, whose largest value is about 3.4e38. In the memory case each
    // buffer of 16777216 frames is of a permitted size; only 200 of them together, over 3.3
    // thousand million frames, are too many. Several entries also expect a suggestion for a
    // misspelt name, such as WT_SoftTreshold.
    return {
        {"malformed JSON", R"({"buffers": [{"frames": 1024}], "units": [)", {"g.json", "malformed JSON", "line 1"}},
        {"unknown unit",
         graph_of(dwt + R"(, {"id": "t", "unit": "WT_SoftTreshold", "inputs": ["a", 0.1, 1]}, )" + idwt),
         {"g.json", "unknown unit \"WT_SoftTreshold\"", "did you mean \"WT_SoftThreshold\""}},
        {"too few inputs",
         graph_of(dwt + R"(, {"id": "y", "unit": "IDWT", "inputs": ["a", 0, 1024]})"),
         {"g.json", "unit \"y\" (IDWT)", "takes 4 inputs", "not 3"}},
        {"unknown label",
         graph_of(dwt + R"(, {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "treshold": 0.1}}, )" +
                  R"({"id": "y", "unit": "IDWT", "inputs": ["t", 0, 1024, 0]})"),
         {"unit \"t\" (WT_SoftThreshold)", "no input labelled \"treshold\"", "did you mean \"threshold\""}},
        {"missing required input",
         graph_of(dwt + R"(, {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a"}}, )" +
                  R"({"id": "y", "unit": "IDWT", "inputs": ["t", 0, 1024, 0]})"),
         {"unit \"t\"", "input 1 (threshold) is required"}},
        {"unknown unit id",
         graph_of(dwt + R"(, {"id": "y", "unit": "IDWT", "inputs": ["b", 0, 1024, 0]})"),
         {"unit \"y\" (IDWT), input 0 (chain)", "\"b\" is no unit"}},
        {"later unit",
         graph_of(R"({"id": "y", "unit": "IDWT", "inputs": ["a", 0, 1024, 0]}, )" + dwt),
         {"unit \"y\" (IDWT)", "\"a\" comes later"}},
        {"channel the file lacks",
         graph_of(R"({"id": "a", "unit": "DWT", "inputs": [0, "in:1", 0.5, 0, 0, 1024, 0]}, )" + idwt),
         {"unit \"a\" (DWT), input 1 (in)", "\"in:1\"", "1 channel"}},
        {"malformed channel",
         graph_of(R"({"id": "a", "unit": "DWT", "inputs": [0, "in:x", 0.5, 0, 0, 1024, 0]}, )" + idwt),
         {"unit \"a\" (DWT), input 1 (in)", "\"in:x\" is not a channel"}},
        {"buffer size the module refuses",
         graph_of(dwt + ", " + idwt, R"([{"frames": 1000}])"),
         {"unit \"a\" (DWT)", "refused", "buffer 0 of 1000 frames",
          "DWTBase_Ctor error: buffer size (1000) not a power of two."}},
        {"frame size the module refuses",
         graph_of(R"({"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 48, 0]}, )" + idwt),
         {"unit \"a\" (DWT)", "frame 48", "audio frame size (48) not a power of two"}},
        {"duplicate id", graph_of(dwt + ", " + dwt + ", " + idwt), {"unit \"a\" (DWT)", "used by an earlier unit"}},
        {"unknown output",
         graph_of(dwt + ", " + idwt, R"([{"frames": 1024}])", R"(["z"])"),
         {"outputs[0]", "\"z\" is no unit"}},
        {"wrong rate",
         graph_of(R"({"id": "a", "unit": "DWT", "rate": "fast", "inputs": [0, "in:0", 0.5, 0, 0, 1024, 0]}, )" + idwt),
         {"unit \"a\" (DWT)", "rate must be", "\"fast\""}},
        {"unknown field",
         R"({"buffers": [{"frames": 1024}], "unit": [], "outputs": []})",
         {"unknown field \"unit\"", "did you mean \"units\""}},
        {"bad buffer size", graph_of(dwt + ", " + idwt, R"([{"frames": -4}])"), {"buffers[0].frames", "-4"}},
        // Printing a value of the tree for a message recursed once per
        // level, so a deep file overflowed the stack.
        {"nesting far beyond any graph's",
         R"({"comment": )" + std::string(70000, '[') + std::string(70000, ']') + "}",
         {"g.json", "nested more than 64 levels"}},
        {"number beyond a double, by label",
         graph_of(R"({"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:0", "hop": 1e999}}, )" + idwt),
         {"g.json: unit \"a\" (DWT), input 2 (hop)", "1e999"}},
        {"number beyond a double, in a list",
         graph_of(dwt + R"(, {"id": "y", "unit": "IDWT", "inputs": ["a", 0, 1024, -1e999]})"),
         {"g.json: unit \"y\" (IDWT), input 3 (wavelet)", "-1e999"}},
        {"number beyond a double, outside the units", R"({"block_size": 1e400})", {"g.json: block_size", "1e400"}},
        {"number beyond a float",
         graph_of(R"({"id": "a", "unit": "DWT", "inputs": [0, "in:0", 1e300, 0, 0, 1024, 0]}, )" + idwt),
         {"unit \"a\" (DWT), input 2 (hop)", "32-bit float"}},
        {"buffers beyond the memory limit",
         graph_of(dwt + ", " + idwt, "[" + repeated(R"({"frames": 16777216})", 200) + "]"),
         {"g.json", "200 buffers", "buffer 0, of 16777216 frames", "--max-memory"}},
    };
}

// Checks the three things a refusal owes the user: status 2, a message with all the expected
// parts, and an unchanged directory. The caller must take files_before after writing its inputs,
// or those would count as left behind. Using EXPECT lets one run report everything that is wrong
// with a case.
void expect_refused(const CommandResult &r, const std::vector<std::string> &expected, const ScratchDir &dir,
                    const std::vector<std::string> &files_before) {
    EXPECT_EQ(r.status, 2) << r.err;
    for (const std::string &part : expected)
        EXPECT_TRUE(contains(r.err, part)) << "missing: " << part << "\n" << r.err;
    // Compares the whole listing instead of looking for one output name, so a temporary or partly
    // written file is caught too.
    EXPECT_EQ(dir.files(), files_before) << "a file was left behind";
}

// Gives every faulty graph to both commands with the same expected parts, so their diagnoses
// cannot drift apart.
TEST(CliErrors, BadGraphsAreReportedByRenderAndCheck) {
    ScratchDir dir;
    // One channel is enough for the valid graphs and makes in:1 a channel that the file lacks.
    Wav in{48000, {std::vector<float>(4096, 0.1f)}};
    write_wav(dir / "in.wav", in);
    for (const BadGraph &bad : bad_graphs()) {
        SCOPED_TRACE(bad.what);
        write_text(dir / "g.json", bad.graph);
        // Taken after g.json is written and used for both runs below, so anything render left
        // would also show up in the comparison after check.
        const std::vector<std::string> before = dir.files();
        // Asks for the sound file, the CSV and the picture at once, so that no kind of output may
        // be created before the graph has been accepted.
        expect_refused(run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "out.wav", "--csv",
                                    dir / "out.csv", "--scalogram", dir / "out.png"},
                                   dir),
                       bad.expected, dir, before);
        // Passes the input to check as well: without it the number of channels would not be known,
        // and the case with in:1 expects the message to state it.
        expect_refused(run_norvane({"check", dir / "g.json", "-i", dir / "in.wav"}, dir), bad.expected, dir, before);
    }
}

// Covers faults outside a graph file's contents: the inline chain, the paths, and options that do
// not go together. All cases go through render.
TEST(CliErrors, BadChainsAndFilesAreReported) {
    ScratchDir dir;
    write_wav(dir / "in.wav", Wav{48000, {std::vector<float>(4096, 0.1f)}});
    write_text(dir / "notes.txt", "not a sound file\n");
    // A directory whose name ends like a graph file, so the refusal must come from what the path
    // is and not from its extension.
    std::filesystem::create_directory(dir / "sub.json");
    // A valid chain for the cases where the fault lies elsewhere, so that no complaint about the
    // chain can take its place.
    const std::string chain = "DWT frame=1024 | IDWT";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // Stages are counted from 1 in the messages, so WT_Frezee after the DWT is stage 2. A frame of
    // 1e30 still fits a 32-bit float and fails on the largest buffer size, while 1e281 fails
    // earlier, on the float itself. No g.json is written in this test, so the case that names it
    // together with --chain must be refused for the combination before any file is opened.
    const Case cases[] = {
        {"unknown label in a chain",
         {"--chain", "DWT frame=1024 | WT_SoftThreshold treshold=0.1 | IDWT", "-i", dir / "in.wav"},
         {"--chain: stage 2 (WT_SoftThreshold)", "no input labelled \"treshold\""}},
        {"unknown unit in a chain",
         {"--chain", "DWT | WT_Frezee 1 | IDWT", "-i", dir / "in.wav"},
         {"stage 2", "unknown unit \"WT_Frezee\"", "did you mean \"WT_Freeze\""}},
        {"value that is no number",
         {"--chain", "DWT frame=1024 window=hamming | IDWT", "-i", dir / "in.wav"},
         {"stage 1 (DWT), window=hamming", "window name"}},
        // The frame size becomes the buffer's size: converted to int, a
        // huge one was undefined.
        {"frame size beyond any buffer",
         {"--chain", "DWT frame=1e30 | IDWT", "-i", dir / "in.wav"},
         {"stage 1 (DWT), frame=1e+30", "at most 16777216"}},
        {"frame size beyond a float",
         {"--chain", "DWT frame=1e281 | IDWT", "-i", dir / "in.wav"},
         {"frame=1e281", "32-bit float"}},
        {"value beyond a float",
         {"--chain", "DWT hop=1e39 | IDWT", "-i", dir / "in.wav"},
         {"hop=1e39", "32-bit float"}},
        {"chain not starting with DWT",
         {"--chain", "IDWT", "-i", dir / "in.wav"},
         {"stage 1 (IDWT)", "start the chain with a DWT"}},
        {"stage after a detector",
         {"--chain", "DWT | WT_Onset threshold=0.1 | IDWT", "-i", dir / "in.wav"},
         {"stage 3 (IDWT)", "nothing can follow"}},
        {"frame size the module refuses in a chain",
         {"--chain", "DWT frame=1000 | IDWT", "-i", dir / "in.wav"},
         {"--chain: unit \"DWT\" (DWT)", "refused", "buffer 0 of 1000 frames"}},
        {"missing audio file", {"--chain", chain, "-i", dir / "missing.wav"}, {"missing.wav", "no such sound file"}},
        {"unsupported audio file",
         {"--chain", chain, "-i", dir / "notes.txt"},
         {"notes.txt", "cannot read it as audio"}},
        {"unwritable output format",
         {"--chain", chain, "-i", dir / "in.wav", "-o", dir / "out.m4a"},
         {"out.m4a", "cannot write .m4a", "flac", "wav"}},
        {"missing graph file", {dir / "none.json", "-i", dir / "in.wav"}, {"none.json", "cannot open"}},
        {"graph path that is a directory", {dir / "sub.json", "-i", dir / "in.wav"}, {"sub.json", "is a directory"}},
        {"graph and chain together", {dir / "g.json", "--chain", chain, "-i", dir / "in.wav"}, {"excludes"}},
        {"no input", {"--chain", chain}, {"--input is required"}},
        {"--at without --scalogram", {"--chain", chain, "-i", dir / "in.wav", "--at", "DWT"}, {"--scalogram"}},
        {"--at an unknown unit",
         {"--chain", chain, "-i", dir / "in.wav", "--scalogram", dir / "s.png", "--at", "X"},
         {"--at X", "no unit"}},
        {"bad block size", {"--chain", chain, "-i", dir / "in.wav", "--block-size", "0"}, {"--block-size"}},
        {"module that is not there",
         {"--chain", chain, "-i", dir / "in.wav", "--module", dir / "nope.so"},
         {"nope.so", "no module file"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Supplies an output only where the case has none, so the missing option is not what gets
        // reported. The .m4a case brings its own, which has to stay the only one.
        if (std::find(args.begin(), args.end(), "-o") == args.end()) args.insert(args.end(), {"-o", dir / "out.wav"});
        // Taken per case, after the shared inputs exist, so a file left by one case is not blamed
        // on the next.
        const std::vector<std::string> before = dir.files();
        expect_refused(run_norvane(args, dir), c.expected, dir, before);
    }
}

// Holds the commands to the least that scripts rely on: status 2 and some message on standard
// error. The wording is left to the tests that look at single messages.
TEST(CliErrors, BadUsageOfEachCommandExitsWithTwo) {
    ScratchDir dir;
    // The empty entry runs the program with no arguments at all. The .wav files named here are not
    // created, so no case can succeed by finding its input.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"nonsense"},
        {"render", "--frobnicate"},
        {"onsets"},
        {"onsets", dir / "missing.wav"},
        {"onsets", dir / "x.wav", "--time", "hours"},
        {"check"},
        {"units", "WT_Nothing"},
        {"demo", "--threshold", "-1"},
    };
    for (const auto &args : cases) {
        // The check for an empty list comes first because args[0] does not exist for the entry
        // without arguments.
        SCOPED_TRACE(args.empty() ? "(no arguments)" : args[0] + " ...");
        const CommandResult r = run_norvane(args, dir);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

// Options refused while the command line is read, each message naming the
// option or word and the value given.
TEST(CliErrors, UsageErrorsNameTheValue) {
    ScratchDir dir;
    write_wav(dir / "in.wav", Wav{48000, {std::vector<float>(4096, 0.1f)}});
    // The explicit std::string is needed for the first +, since a character pointer and a literal
    // cannot be added.
    write_text(dir / "g.json", graph_of(std::string(good_dwt) + ", " + good_idwt));
    // The graph and the sound file are both valid, so in the cases that use them the option under
    // test is the only thing to refuse.
    const std::string in = dir / "in.wav", out = dir / "out.wav", graph = dir / "g.json";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // Values are expected back as typed: NaN and -nan are not rewritten to one spelling, and -nan
    // must be read as the value of --threshold, not as another option. 18446744073709551616 is
    // 2^64, one more than 64 bits can hold and exactly 16 EiB. The 1M case is different in kind:
    // the size is read correctly, as 1 MiB, and it is the graph that is then refused under that
    // limit.
    const Case cases[] = {
        // CLI11's range checks compare, and NaN fails every comparison.
        {{"render", graph, "-i", in, "-o", out, "--tail", "nan"}, {"--tail", "nan", "not a number"}},
        {{"render", graph, "-i", in, "-o", out, "--tail", "inf"}, {"--tail", "inf"}},
        {{"demo", "-o", dir / "d", "--noise", "nan"}, {"--noise", "nan"}},
        {{"demo", "-o", dir / "d", "--threshold", "-nan"}, {"--threshold", "-nan"}},
        {{"onsets", in, "--threshold", "nan"}, {"--threshold", "nan"}},
        {{"onsets", in, "--hop", "NaN"}, {"--hop", "NaN"}},
        {{"denoise", in, "-o", out, "--hop", "nan"}, {"--hop", "nan"}},
        {{"denoise", in, "-o", out, "--strength", "infinity"}, {"--strength", "infinity"}},
        {{"validate", "--seconds", "nan"}, {"--seconds", "nan"}},
        {{"validate", "--stall", "inf"}, {"--stall", "inf", "not a finite number"}},
        // Integer options refuse it in the conversion.
        {{"validate", "--seed", "nan"}, {"--seed", "nan"}},
        {{"check", graph, "--block-size", "nan"}, {"--block-size", "nan"}},
        {{"--max-memory", "nan", "check", graph}, {"--max-memory", "nan"}},
        {{"validate", "--unit", "WT_Bogus"}, {"--unit", "unknown unit \"WT_Bogus\""}},
        {{"validate", "--unit", "WT_Freez"}, {"did you mean \"WT_Freeze\""}},
        {{"render", graph, "-i", in, "-o", ""}, {"--output", "empty file name"}},
        {{"live", graph, "--osc-address", "bogus"}, {"--osc-address", "\"bogus\"", "numeric"}},
        {{"live", graph, "--osc-address", ""}, {"--osc-address", "\"\""}},
        {{"live", graph, "--name", std::string(300, 'n')}, {"--name", "300 bytes", "JACK takes at most"}},
        {{"rendr", graph}, {"unknown command 'rendr'; did you mean 'render'?"}},
        {{"--module", dir / "m.so", "chek", graph}, {"unknown command 'chek'; did you mean 'check'?"}},
        {{"bogus"}, {"unknown command 'bogus'", "render", "validate"}},
        {{"--module", dir / "m.so"}, {"norvane: no command given; the commands are render", "validate"}},
        {{"help", "rendr"}, {"unknown command 'rendr'; did you mean 'render'?"}},
        {{"units", "wt_freeze"}, {"\"wt_freeze\"", "did you mean \"WT_Freeze\""}},
        {{"units", "WT_Sofft"}, {"\"WT_Sofft\"", "did you mean \"WT_SoftThreshold\""}},
        {{"--max-memory", "-1", "check", graph}, {"--max-memory", "\"-1\" is not a size"}},
        {{"--max-memory", "0", "check", graph}, {"--max-memory", "\"0\" is not a size"}},
        {{"--max-memory", "18446744073709551616", "check", graph}, {"--max-memory", "below 16 EiB"}},
        {{"--max-memory", "-5G", "check", graph}, {"--max-memory", "\"-5G\""}},
        {{"--max-memory", "1M", "check", graph}, {"g.json", "1 buffer (buffer 0, of 1024 frames)", "1 MiB"}},
    };
    for (const Case &c : cases) {
        // Each case has at least one argument, so args[0] is there, but the bare bogus case has no
        // second one and needs the test on the size.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const CommandResult r = run_norvane(c.args, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        for (const std::string &part : c.expected)
            EXPECT_TRUE(contains(r.err, part)) << "missing: " << part << "\n" << r.err;
        // Checked after every case, though only some name this path. For those it shows that the
        // refusal came before the output was opened.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Uses the help command, with and without a command name, where other tests use the --help option.
// Help that was asked for is a success: it goes to standard output and the status is 0.
TEST(CliErrors, HelpNamesTheCommandsAndEachCommandsOptions) {
    ScratchDir dir;
    const CommandResult all = run_norvane({"help"}, dir);
    EXPECT_EQ(all.status, 0) << all.err;
    for (const char *command : {"render", "check", "live", "validate"}) EXPECT_TRUE(contains(all.out, command));
    const CommandResult render = run_norvane({"help", "render"}, dir);
    EXPECT_EQ(render.status, 0) << render.err;
    // The usage must name both the program and the command, which tells the page for render from
    // the general one that also mentions render.
    EXPECT_TRUE(contains(render.out, "norvane render")) << render.out;
    EXPECT_TRUE(contains(render.out, "--chain")) << render.out;
}

} // namespace
} // namespace norvane::test

#endif
