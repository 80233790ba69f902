// End-to-end: the demo, onsets, units and check commands, help, and how
// the command finds the module.
#include "support/cli_support.h"

#include "wavelet/transform.h"

#include <cmath>
#include <regex>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

// Runs the demo once and checks it two ways: by the figures it prints and by the files it writes
// under the directory given to -o. The ASSERTs stop the test before std::stod could be handed a
// match that does not exist.
TEST(CliCommands, DemoImprovesTheSignalToNoiseRatio) {
    ScratchDir dir;
    const CommandResult r = run_norvane({"demo", "-o", dir / "demo"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;

    // The matches hold iterators into r.out rather than copies, so r has to stay alive and
    // unchanged until the last use of them. The pattern wants whitespace straight after the word,
    // so a file name such as noisy.wav is not taken for the figure.
    std::smatch noisy, denoised;
    ASSERT_TRUE(std::regex_search(r.out, noisy, std::regex(R"(noisy\s+(-?[0-9.]+))"))) << r.out;
    ASSERT_TRUE(std::regex_search(r.out, denoised, std::regex(R"(denoised\s+(-?[0-9.]+))"))) << r.out;
    // Compares the two printed figures instead of fixing either one, so the demo's signal may
    // change as long as denoising gains more than 5. For example, 4.0 noisy and 9.5 denoised pass
    // with a gain of 5.5.
    EXPECT_GT(std::stod(denoised[1]) - std::stod(noisy[1]), 5.0) << r.out;

    // All three files must have the same length, 4 * 48000 = 192000 frames, which is four seconds
    // at 48000 Hz.
    for (const char *name : {"clean.wav", "noisy.wav", "denoised.wav"}) {
        const Wav wav = read_wav(dir / (std::string("demo/") + name));
        EXPECT_EQ(wav.frames(), 4u * 48000) << name;
    }
    // A PNG file starts with one non-ASCII byte followed by the letters PNG, hence the three
    // characters from offset 1.
    EXPECT_EQ(read_text(dir / "demo/scalogram.png").substr(1, 3), "PNG");
}

// A click every quarter second in silence.
std::vector<float> clicks(std::size_t frames, std::size_t first, std::size_t period) {
    // Starting from zeros means only the click samples need writing, and the stretches between
    // clicks are exact silence.
    std::vector<float> x(frames, 0.0f);
    // With 48000 frames, first 4800 and period 12000, clicks start at 4800, 16800, 28800 and
    // 40800; the next, 52800, is past the end, so there are four. Each lasts at most 96 samples,
    // alternates in sign and decays from 0.9, and the inner bound cuts off one that would run past
    // the end. The period must not be zero, or the loop would not advance.
    for (std::size_t at = first; at < frames; at += period)
        for (std::size_t i = 0; i < 96 && at + i < frames; ++i)
            x[at + i] = static_cast<float>(0.9 * std::exp(-double(i) / 20.0) * (i % 2 ? -1 : 1));
    return x;
}

// Reads one number from the start of each line. std::stod ignores text after the number but throws
// on a line without one, so a stray message or blank line on standard output fails the calling
// test. Empty text gives an empty list.
std::vector<double> numbers(const std::string &text) {
    std::vector<double> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        values.push_back(std::stod(line));
    return values;
}

// Runs the same four clicks through different options and brings the printed times back to
// seconds, so one expectation serves every unit and analysis setting.
TEST(CliCommands, OnsetsPrintsOneTimePerClickInTheUnitAskedFor) {
    ScratchDir dir;
    const std::size_t first = 4800, period = 12000;
    write_wav(dir / "clicks.wav", Wav{48000, {clicks(48000, first, period)}});
    struct Case {
        std::vector<std::string> options;
        double per_second; // the unit of the printed times
    };
    // The second member is what one second amounts to in the printed unit: the click at 0.35 s
    // should print near 0.35, 350 or 16800. The last two rows keep seconds and vary the detection
    // settings, which must not change how many clicks are found.
    const Case cases[] = {
        {{}, 1.0},
        {{"--time", "ms"}, 1000.0},
        {{"--time", "samples"}, 48000.0},
        {{"--threshold", "0.001", "--gap", "20frames"}, 1.0},
        {{"--frame", "512", "--hop", "0.5", "--wavelet", "haar"}, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "defaults" : c.options[0]);
        std::vector<std::string> args{"onsets", dir / "clicks.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = run_norvane(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> times = numbers(r.out);
        // Must stop the test on a wrong count, because the loop below pairs the k-th time with the
        // k-th click and would otherwise compare unrelated ones.
        ASSERT_EQ(times.size(), 4u) << r.out;
        for (std::size_t k = 0; k < times.size(); ++k) {
            // For k = 1 this is (4800 + 12000) / 48000 = 0.35 s. The tolerance of 0.012 s is 576
            // samples, far less than the 12000 between clicks, so a time cannot pass by matching a
            // neighbouring click.
            const double click = static_cast<double>(first + k * period) / 48000.0;
            EXPECT_NEAR(times[k] / c.per_second, click, 0.012) << r.out;
        }
        // Comparing doubles with == is exact here, since per_second was set from the same literal.
        // Sample positions are whole numbers, so no decimal point may appear anywhere in the
        // output.
        if (c.per_second == 48000.0) {
            EXPECT_EQ(r.out.find('.'), std::string::npos) << r.out;
        }
    }
}

// --gap in seconds, as onset tools take it, or in milliseconds or analysis
// frames when the unit says so: clicks a quarter second apart, with a gap
// longer than that, lose every other one.
TEST(CliCommands, OnsetsGapIsInSecondsUnlessItsUnitSaysOtherwise) {
    ScratchDir dir;
    write_wav(dir / "clicks.wav", Wav{48000, {clicks(48000, 4800, 12000)}});
    // The expected counts follow from 0.2 s * 48000 = 9600 samples being 150 frames, or 64 samples
    // a frame. Clicks 12000 samples apart are then 187.5 frames apart: a gap of 150 keeps all
    // four, while 225 drops the second and the fourth. The last row comes to 964.8 / 64 = 15.075
    // frames, reported as 16.
    const struct {
        const char *gap;
        std::size_t onsets;
        const char *frames; // as --verbose reports the gap
    } cases[] = {
        {"0.2", 4, "gap=150 frames"},
        {"0.3", 2, "gap=225 frames"},
        {"300ms", 2, "gap=225 frames"},
        {"0.3s", 2, "gap=225 frames"},
        {"225frames", 2, "gap=225 frames"},
        {"0.0201", 4, "gap=16 frames"}, // rounded up: never shorter than asked
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gap);
        const CommandResult r =
            run_norvane({"onsets", dir / "clicks.wav", "--threshold", "0.001", "--gap", c.gap, "--verbose"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Works with --verbose on because the report goes to standard error; a line of it on
        // standard output would be parsed as an onset time or make std::stod throw.
        EXPECT_EQ(numbers(r.out).size(), c.onsets) << r.out;
        EXPECT_TRUE(contains(r.err, c.frames)) << r.err;
    }
    // Each value fails for its own reason, such as an unknown suffix, a negative, a part of a
    // frame, or 2000 seconds, which is a proper number but still refused. All of them must give
    // the same message with the value as typed.
    for (const char *bad : {"12xyz", "-1", "nan", "1.5frames", "2000"}) {
        SCOPED_TRACE(bad);
        const CommandResult r = run_norvane({"onsets", dir / "clicks.wav", "--gap", bad}, dir);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(contains(r.err, std::string("--gap ") + bad + ": give the least time between onsets")) << r.err;
    }
}

// Looks at the full list and at each unit's own page, so the two views cannot drift apart on the
// inputs checked here.
TEST(CliCommands, UnitsDocumentsEveryRegisteredUnitWithItsLabels) {
    ScratchDir dir;
    const CommandResult r = run_norvane({"units"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The count has to be raised together with the table below when a unit is added: the table
    // alone would not notice a unit it does not name.
    EXPECT_TRUE(contains(r.out, "13 units registered"));
    // Each row pins one input by its index, two spaces and its label, which catches inputs that
    // were reordered as well as ones that were renamed.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"DWT", "6  wavelet"},
        {"IDWT", "0  chain"},
        {"WT_MagAbove", "2  first"},
        {"WT_MagBelow", "1  threshold"},
        {"WT_MagClip", "1  threshold"},
        {"WT_SoftThreshold", "2  first"},
        {"WT_FilterScale", "1  fraction"},
        {"WT_Mul", "0  chain_a (chain)"},
        {"WT_TimeWipe", "1  fraction"},
        {"WT_Freeze", "2  levels"},
        {"WT_Onset", "3  raw"},
        {"WT_Transient", "3  mask"},
        {"WT_ModulusSum", "0  chain"},
    };
    for (const auto &[unit, input] : expected) {
        SCOPED_TRACE(unit);
        // The leading newline ties the name to the start of a line and the bracket ties down its
        // end, so searching for DWT does not stop at IDWT or at a mention in another unit's text.
        const std::size_t at = r.out.find("\n" + unit + "  (");
        ASSERT_NE(at, std::string::npos);
        // A blank line ends the unit's section. Cutting there matters because labels such as chain
        // occur in several units, and a neighbour's line would satisfy the check. For a last
        // section with no blank line after it, end is npos and substr simply runs to the end of
        // the text.
        const std::size_t end = r.out.find("\n\n", at + 1);
        EXPECT_TRUE(contains(r.out.substr(at, end - at), input));
        const CommandResult one = run_norvane({"units", unit}, dir);
        EXPECT_EQ(one.status, 0);
        EXPECT_TRUE(contains(one.out, input));
    }
}

// Levels as bands of the spectrum: with the full list and the units that
// work level by level, for the transform and rate asked for.
TEST(CliCommands, UnitsMapsEachScaleLevelToItsBandInHertz) {
    ScratchDir dir;
    // In these rows level k holds coefficients 2^k to 2^(k+1) - 1, and its band halves with each
    // step down from half the rate. For 1024 at 48000 Hz, level 9 spans 12000 to 24000 and level 5
    // ends at 24000 / 16 = 1500. The extra row 0 to 23 lies below the coarsest level. The first
    // case gives no frame or rate and so pins the defaults.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> rows; // empty: no table
    } cases[] = {
        {{"units", "WT_FilterScale"},
         {"transform of 1024 at 48000 Hz", "9  512 - 1023     12000 - 24000 (finest)", "5  32 - 63        750 - 1500",
          "0  1              23 - 47 (coarsest)", "0              0 - 23"}},
        {{"units", "DWT", "--frame", "512", "--rate", "44100"},
         {"transform of 512 at 44100 Hz", "8  256 - 511      11025 - 22050 (finest)", "0  1              43 - 86"}},
        {{"units", "--frame", "8", "--rate", "8000"}, {"2  4 - 7          2000 - 4000", "0  1              500 - 1000"}},
        {{"units", "WT_SoftThreshold"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandResult r = run_norvane(c.args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Compares two truth values, so a table shown where none is expected fails just as a
        // missing one does.
        EXPECT_EQ(contains(r.out, "Scale levels"), !c.rows.empty()) << r.out;
        for (const std::string &row : c.rows) EXPECT_TRUE(contains(r.out, row)) << row << "\n" << r.out;
    }
    // 1000 is not a power of two, so the levels above could not be laid out for it and the command
    // must refuse it.
    EXPECT_EQ(run_norvane({"units", "--frame", "1000"}, dir).status, 2);
}

// The graph mixes inputs given as a list with inputs given by label, and check has to show both
// with labels.
TEST(CliCommands, CheckDescribesAValidGraphByLabel) {
    ScratchDir dir;
    write_text(dir / "g.json", R"({"buffers": [{"frames": 1024}], "units": [
        {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, 9]},
        {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": 0.05}},
        {"id": "y", "unit": "IDWT", "inputs": ["t", 1, 1024, 9]}], "outputs": ["y"]})");
    const CommandResult r = run_norvane({"check", dir / "g.json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The graph sets no block size, so the 64 here is the default. The counts also pin singular
    // and plural: 1 buffer but 3 units.
    EXPECT_TRUE(contains(r.out, "a valid graph: block size 64, 1 buffer, 3 units, 1 output"));
    // The list becomes label=value pairs in order, and the codes 1 and 9 are shown by name as hann
    // and daub4c.
    EXPECT_TRUE(contains(r.out, "buffer=0 in=in:0 hop=0.25 window=hann unused=0 frame=1024 wavelet=daub4c"));
    // The graph leaves out first, so its appearance here shows that check fills in defaults and
    // does not merely echo the file.
    EXPECT_TRUE(contains(r.out, "chain=a threshold=0.05 first=1"));
}

// Values the units accept and read by their own rules: the graph stays
// valid and renders as before, and both commands say what the unit does.
TEST(CliCommands, CheckAndRenderWarnOfInputsTheUnitsReadByTheirOwnRules) {
    ScratchDir dir;
    write_wav(dir / "in.wav", Wav{48000, {std::vector<float>(8192, 0.25f)}});
    // Splices the DWT inputs in as raw JSON, so a case can pass either a list or an object with
    // labels. Only the IDWT's wavelet varies; everything else is fixed, to keep other warnings out
    // of the way.
    const auto graph = [](const std::string &dwt_inputs, const std::string &idwt_wavelet) {
        return R"({"buffers": [{"frames": 1024}], "units": [{"id": "a", "unit": "DWT", "inputs": )" + dwt_inputs +
               R"(}, {"id": "y", "unit": "IDWT", "inputs": ["a", 0, 1024, )" + idwt_wavelet +
               R"(]}], "outputs": ["y"]})";
    };
    struct Case {
        std::string dwt_inputs, idwt_wavelet;
        std::vector<std::string> expected; // empty: no warning
    };
    // The expected strings are parts that must appear, not the whole of standard error. They name
    // the input and how it is read: 19.5 loses its fraction and becomes 19, and a hop of 1.5
    // becomes 1. The last row gives 41 to both units, because a DWT and IDWT with different
    // wavelets would bring a warning of their own.
    const Case cases[] = {
        {R"([0, "in:0", 0.5, 0, 0, 1024, 42])", "0", {"unit \"a\" (DWT), input 6 (wavelet): 42", "kind 0 (daub4)"}},
        {R"([0, "in:0", 0.5, 0, 0, 1024, 0])", "99", {"unit \"y\" (IDWT), input 3 (wavelet): 99", "kind 0 (daub4)"}},
        {R"([0, "in:0", 0.5, 0, 0, 1024, -1])", "0", {"input 6 (wavelet): -1", "kind 0"}},
        {R"([0, "in:0", 0.5, 0, 0, 1024, 19.5])", "0", {"input 6 (wavelet): 19.5", "kind 19 (haarc)"}},
        {R"([0, "in:0", 0.5, 2, 0, 1024, 0])", "0", {"input 3 (window): 2", "rectangular"}},
        {R"([0, "in:0", 0.5, -3, 0, 1024, 0])", "0", {"input 3 (window): -3", "rectangular"}},
        {R"({"buffer": 0, "in": "in:0", "hop": 1.5})", "0", {"input 2 (hop): 1.5", "hop of 1"}},
        {R"({"buffer": 0, "in": "in:0", "hop": 0})", "0", {"input 2 (hop): 0", "one block"}},
        {R"([0, "in:0", 0.5, 0, 0, 1024, 41])", "41", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dwt_inputs + " / " + c.idwt_wavelet);
        write_text(dir / "g.json", graph(c.dwt_inputs, c.idwt_wavelet));
        const CommandResult check = run_norvane({"check", dir / "g.json"}, dir);
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_TRUE(contains(check.out, "a valid graph"));
        const CommandResult render =
            run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "o.wav"}, dir);
        EXPECT_EQ(render.status, 0) << render.err;
        // Both commands are held to the same parts, so a warning added to one of them alone fails
        // here.
        for (const CommandResult *r : {&check, &render}) {
            EXPECT_EQ(contains(r->err, "warning: "), !c.expected.empty()) << r->err;
            for (const std::string &part : c.expected)
                EXPECT_TRUE(contains(r->err, part)) << part << "\n" << r->err;
        }
        EXPECT_TRUE(run_norvane({"check", "-q", dir / "g.json"}, dir).err.empty());
    }
    // The warning changes nothing: kind 42 renders exactly as kind 0.
    write_text(dir / "g.json", graph(R"([0, "in:0", 0.5, 0, 0, 1024, 42])", "42"));
    // Uses kind 42 in both units, and the run below uses 0 in both, so the two graphs differ in
    // nothing but the wavelet number.
    ASSERT_EQ(run_norvane({"render", "-q", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "42.wav"}, dir).status, 0);
    write_text(dir / "g.json", graph(R"([0, "in:0", 0.5, 0, 0, 1024, 0])", "0"));
    ASSERT_EQ(run_norvane({"render", "-q", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "0.wav"}, dir).status, 0);
    // Compares the files as bytes, so the header and every sample must agree, with no tolerance
    // for rounding.
    EXPECT_EQ(read_text(dir / "42.wav"), read_text(dir / "0.wav"));
}

TEST(CliCommands, CheckAndRenderWarnOfOutputsThatAreControlSignals) {
    // A detector's value written as sound is a step with a DC offset.
    ScratchDir dir;
    write_wav(dir / "in.wav", Wav{48000, {std::vector<float>(8192, 0.25f)}});
    struct Case {
        std::string chain;
        std::vector<std::string> expected; // empty: no warning
    };
    // The same WT_FilterScale stage appears with and without an IDWT after it: what decides is the
    // unit that feeds the output, not whether such a unit occurs in the chain. Stages carry no ids
    // here, so the unit's name stands as the output's name in the message.
    const Case cases[] = {
        {"DWT | WT_ModulusSum", {"output \"WT_ModulusSum\" is a control signal (WT_ModulusSum gives one value a block)"}},
        {"DWT | WT_Onset threshold=0.1 gap=8", {"output \"WT_Onset\" is a control signal", "--csv"}},
        {"DWT | WT_FilterScale fraction=0.5", {"output \"WT_FilterScale\" is a control signal"}},
        {"DWT | WT_FilterScale fraction=0.5 | IDWT", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chain);
        const CommandResult render =
            run_norvane({"render", "--chain", c.chain, "-i", dir / "in.wav", "-o", dir / "o.wav"}, dir);
        EXPECT_EQ(render.status, 0) << render.err;
        EXPECT_EQ(contains(render.err, "warning: "), !c.expected.empty()) << render.err;
        for (const std::string &part : c.expected) EXPECT_TRUE(contains(render.err, part)) << part << "\n" << render.err;
    }
    // NORVANE_SOURCE_DIR must expand to a string literal, since it is joined to the path by
    // literal concatenation. The example has two control outputs, and each needs its own warning.
    const CommandResult check = run_norvane({"check", NORVANE_SOURCE_DIR "/examples/onsets.json"}, dir);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(contains(check.err, "output \"onset\" is a control signal")) << check.err;
    EXPECT_TRUE(contains(check.err, "output \"level\" is a control signal")) << check.err;
}

// Check shows every DWT with its IDWT and their overlap-add gain, of a
// graph file or an inline chain, and warns of a gain that is not 1; check
// and render both warn of a pair that disagrees.
TEST(CliCommands, CheckShowsEachPairsOverlapAddGainAndWarnsOfPairsThatChangeTheLevel) {
    ScratchDir dir;
    write_wav(dir / "in.wav", Wav{48000, {std::vector<float>(8192, 0.25f)}});
    // Squared sine windows half a frame apart add up to sin^2 + cos^2 = 1. Squared Hann windows a
    // quarter frame apart add up to 1.5, which is 20 * log10(1.5) = 3.5 dB. One Hann window
    // against none at half a frame gives 1 again. The comma kept after "gain 1" stops it from
    // matching 1.5. Warnings are listed per command because render says nothing of the gain.
    const struct {
        std::string chain;
        std::string shown;
        std::vector<std::string> check_warns, render_warns; // empty: no warning
    } cases[] = {
        {"DWT frame=1024 hop=0.5 window=sine | WT_SoftThreshold threshold=0.05 | IDWT",
         "DWT \"DWT\" -> IDWT \"IDWT\": sine in, sine out at a hop of 512 of 1024: overlap-add gain 1, the input's level",
         {},
         {}},
        {"DWT frame=1024 hop=0.25 window=hann | IDWT", "hann in, hann out at a hop of 256 of 1024: overlap-add gain 1.5 (+3.5 dB)",
         {"overlap-add gain 1.5 (+3.5 dB), so the output is not at the input's level"},
         {}},
        {"DWT hop=0.5 window=hann | IDWT window=none", "hann in, none out at a hop of 512 of 1024: overlap-add gain 1,", {}, {}},
        {"DWT hop=0.5 window=sine wavelet=daub8 | IDWT wavelet=haar", "overlap-add gain 1,",
         {"analysed with daub8 but resynthesised with haar"},
         {"analysed with daub8 but resynthesised with haar"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chain);
        const CommandResult check = run_norvane({"check", "--chain", c.chain}, dir);
        ASSERT_EQ(check.status, 0) << check.err;
        EXPECT_TRUE(contains(check.out, "--chain: a valid graph")) << check.out;
        EXPECT_TRUE(contains(check.out, c.shown)) << check.out;
        const CommandResult render =
            run_norvane({"render", "--chain", c.chain, "-i", dir / "in.wav", "-o", dir / "o.wav"}, dir);
        ASSERT_EQ(render.status, 0) << render.err;
        // Pairs each result with its own list by pointer, which avoids copying the captured
        // output; both are locals or table entries that outlive the loop.
        for (const auto &[r, warns] : {std::pair{&check, &c.check_warns}, std::pair{&render, &c.render_warns}}) {
            EXPECT_EQ(contains(r->err, "warning: "), !warns->empty()) << r->err;
            for (const std::string &part : *warns) EXPECT_TRUE(contains(r->err, part)) << part << "\n" << r->err;
        }
    }
    // A graph file the same way; --quiet silences the warning.
    write_text(dir / "g.json", R"({"buffers": [{"frames": 1024}], "units": [
        {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, 0]},
        {"id": "y", "unit": "IDWT", "inputs": ["a", 1, 1024, 0]}], "outputs": ["y"]})");
    const CommandResult file = run_norvane({"check", dir / "g.json"}, dir);
    // With a graph file the pair is named by the ids a and y, where a chain uses the unit names.
    EXPECT_TRUE(contains(file.out, "DWT \"a\" -> IDWT \"y\": hann in, hann out")) << file.out;
    EXPECT_TRUE(contains(file.err, "g.json: DWT \"a\" -> IDWT \"y\": overlap-add gain 1.5")) << file.err;
    EXPECT_TRUE(run_norvane({"check", "-q", dir / "g.json"}, dir).err.empty());
    // One of the two, not both.
    EXPECT_EQ(run_norvane({"check", dir / "g.json", "--chain", "DWT | IDWT"}, dir).status, 2);
}

// The empty string stands for the program itself: nothing is pushed for it, so --help is then the
// only argument.
TEST(CliCommands, EveryCommandHasHelp) {
    ScratchDir dir;
    for (const std::string command : {"", "render", "demo", "onsets", "denoise", "units", "check"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (!command.empty()) args.push_back(command);
        args.push_back("--help");
        const CommandResult r = run_norvane(args, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, "Usage:")) << r.out;
    }
}

// Every command the program lists, so that a new one is held to the same.
TEST(CliCommands, EveryCommandsHelpShowsTheModuleQuietAndExamples) {
    ScratchDir dir;
    const CommandResult top = run_norvane({"--help"}, dir);
    ASSERT_EQ(top.status, 0);
    // If the heading were missing, find would return npos and substr would throw, which fails the
    // test instead of leaving an empty list to pass.
    const std::string list = top.out.substr(top.out.find("Subcommands:"));
    std::vector<std::string> commands;
    // Matches exactly two spaces, a lower-case word and a space, so description text wrapped onto
    // a deeper indent is not read as a command.
    const std::regex line(R"(\n  ([a-z]+) )");
    // The iterator refers to both list and line without copying them, so they have to be named
    // variables that outlive the loop.
    for (auto m = std::sregex_iterator(list.begin(), list.end(), line); m != std::sregex_iterator(); ++m)
        if ((*m)[1] != "help") commands.push_back((*m)[1]);
    // Guards the loop below against passing on nothing: if the layout of the list changed and the
    // pattern stopped matching, there would be no commands to check.
    ASSERT_GE(commands.size(), 9u) << top.out;
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        const CommandResult r = run_norvane({command, "--help"}, dir);
        EXPECT_EQ(r.status, 0);
        for (const char *text : {"--module PATH", "-q,--quiet", "\nExample", "\n  norvane "})
            EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
    }
    const CommandResult live = run_norvane({"live", "--help"}, dir);
    for (const char *reply : {"/set/ok", "/get/reply", "/status/reply", "/error"})
        EXPECT_TRUE(contains(live.out, reply)) << reply;
}

TEST(CliCommands, ModuleIsFoundBesideTheCommandOrWhereTheUserNamesIt) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
    };
    // In the entries built with +, the / binds first, so the path is made before the prefix is
    // joined to it. A wrong path from either source must end with status 2 even though the first
    // row finds a module without help; there is no quiet fallback. The two last rows pair a good
    // option with a bad variable, so success proves which of them was used.
    const Case cases[] = {
        {{"units"}, {}, 0},
        {{"units", "--module", NORVANE_MODULE_PATH}, {}, 0},
        {{"units"}, {std::string("NORVANE_MODULE=") + NORVANE_MODULE_PATH}, 0},
        {{"units"}, {"NORVANE_MODULE=" + dir / "missing.so"}, 2},
        {{"units", "--module", dir / "missing.so"}, {}, 2},
        {{"--module", dir / "missing.so", "units"}, {}, 2},
        // A --module given before or after the command wins over the environment.
        {{"units", "--module", NORVANE_MODULE_PATH}, {"NORVANE_MODULE=" + dir / "missing.so"}, 0},
        {{"--module", NORVANE_MODULE_PATH, "units"}, {"NORVANE_MODULE=" + dir / "missing.so"}, 0},
    };
    for (const Case &c : cases) {
        const CommandResult r = run_norvane(c.args, dir, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

// --version and check name the transform the module runs, as the
// environment chose it.
TEST(CliCommands, VersionAndCheckNameTheTransformInUse) {
    ScratchDir dir;
    // Asked of the library in the test's own process, so the expected name follows the processor
    // the test runs on. The command runs on the same machine and should choose the same kernels.
    const std::string widest = wavelets_kernels(wavelets_widest_level())->name;
    struct Case {
        std::vector<std::string> env;
        std::string named;
    };
    // The value fast is expected to name the same transform as no value at all, so an unrecognised
    // setting falls back to the default choice.
    const Case cases[] = {
        {{}, "wavelet transform: " + widest + " ("},
        {{"NORVANE_TRANSFORM=gsl"}, "wavelet transform: gsl (GSL's own functions)"},
        {{"NORVANE_TRANSFORM=fast"}, "wavelet transform: " + widest + " ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env.empty() ? "(unset)" : c.env[0]);
        const CommandResult version = run_norvane({"--version"}, dir, c.env);
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_TRUE(contains(version.out, "norvane ")) << version.out;
        EXPECT_TRUE(contains(version.out, c.named)) << version.out;
        const CommandResult check = run_norvane({"check", "freeze"}, dir, c.env);
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_TRUE(contains(check.out, c.named)) << check.out;
    }
    // The fallback is not silent: the version text also says that the value is not one it knows.
    const CommandResult refused = run_norvane({"--version"}, dir, {"NORVANE_TRANSFORM=fast"});
    EXPECT_TRUE(contains(refused.out, "NORVANE_TRANSFORM=fast is not one")) << refused.out;
}

// GSL's transform and the module's kernels render the same file byte for
// byte, on an orthogonal, a centred and a biorthogonal wavelet.
TEST(CliCommands, RenderIsTheSameFileWithGslsTransform) {
    ScratchDir dir;
    // The input is computed, not random, so each run starts from the same samples. The small
    // sawtooth from i % 7 adds fine detail to the slow sine.
    std::vector<float> samples(16384);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(i)) + 0.001 * static_cast<double>(i % 7));
    write_wav(dir / "in.wav", Wav{48000, {samples}});
    for (const char *wavelet : {"8", "14", "25", "19"}) {
        SCOPED_TRACE(std::string("wavelet kind ") + wavelet);
        write_text(dir / "g.json", std::string(R"({"buffers": [{"frames": 2048}], "units": [
            {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, )") + wavelet + R"(]},
            {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": 0.01}},
            {"id": "y", "unit": "IDWT", "inputs": ["t", 1, 1024, )" + wavelet + R"(]}], "outputs": ["y"]})");
        // This run and the next differ only in NORVANE_TRANSFORM and the output name, so a
        // difference between the files can come only from the transform.
        ASSERT_EQ(run_norvane({"render", "-q", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "own.wav"}, dir).status, 0);
        ASSERT_EQ(run_norvane({"render", "-q", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "gsl.wav"}, dir,
                              {"NORVANE_TRANSFORM=gsl"})
                      .status,
                  0);
        // Demands equal bytes and not merely close samples, so a kernel that orders its sums
        // differently and rounds otherwise can fail here.
        EXPECT_EQ(read_text(dir / "own.wav"), read_text(dir / "gsl.wav"));
    }
}

} // namespace
} // namespace norvane::test

#endif
