// End-to-end: the demo, onsets, units and check commands, help, and how
// the command finds the module.
#include "support/cli_support.h"

#include <chrono>
#include <cmath>
#include <regex>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

TEST(CliCommands, DemoImprovesTheSignalToNoiseRatioWithinSeconds) {
    ScratchDir dir;
    const auto started = std::chrono::steady_clock::now();
    const CommandResult r = run_norvane({"demo", "-o", dir / "demo"}, dir);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(seconds, 5.0);

    std::smatch noisy, denoised;
    ASSERT_TRUE(std::regex_search(r.out, noisy, std::regex(R"(noisy\s+(-?[0-9.]+))"))) << r.out;
    ASSERT_TRUE(std::regex_search(r.out, denoised, std::regex(R"(denoised\s+(-?[0-9.]+))"))) << r.out;
    EXPECT_GT(std::stod(denoised[1]) - std::stod(noisy[1]), 5.0) << r.out;

    for (const char *name : {"clean.wav", "noisy.wav", "denoised.wav"}) {
        const Wav wav = read_wav(dir / (std::string("demo/") + name));
        EXPECT_EQ(wav.frames(), 4u * 48000) << name;
    }
    EXPECT_EQ(read_text(dir / "demo/scalogram.png").substr(1, 3), "PNG");
}

// A click every quarter second in silence.
std::vector<float> clicks(std::size_t frames, std::size_t first, std::size_t period) {
    std::vector<float> x(frames, 0.0f);
    for (std::size_t at = first; at < frames; at += period)
        for (std::size_t i = 0; i < 96 && at + i < frames; ++i)
            x[at + i] = static_cast<float>(0.9 * std::exp(-double(i) / 20.0) * (i % 2 ? -1 : 1));
    return x;
}

std::vector<double> numbers(const std::string &text) {
    std::vector<double> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        values.push_back(std::stod(line));
    return values;
}

TEST(CliCommands, OnsetsPrintsOneTimePerClickInTheUnitAskedFor) {
    ScratchDir dir;
    const std::size_t first = 4800, period = 12000;
    write_wav(dir / "clicks.wav", Wav{48000, {clicks(48000, first, period)}});
    struct Case {
        std::vector<std::string> options;
        double per_second; // the unit of the printed times
    };
    const Case cases[] = {
        {{}, 1.0},
        {{"--time", "ms"}, 1000.0},
        {{"--time", "samples"}, 48000.0},
        {{"--threshold", "0.001", "--gap", "20"}, 1.0},
        {{"--frame", "512", "--hop", "0.5", "--wavelet", "haar"}, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "defaults" : c.options[0]);
        std::vector<std::string> args{"onsets", dir / "clicks.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = run_norvane(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> times = numbers(r.out);
        ASSERT_EQ(times.size(), 4u) << r.out;
        for (std::size_t k = 0; k < times.size(); ++k) {
            const double click = static_cast<double>(first + k * period) / 48000.0;
            EXPECT_NEAR(times[k] / c.per_second, click, 0.012) << r.out;
        }
        if (c.per_second == 48000.0) {
            EXPECT_EQ(r.out.find('.'), std::string::npos) << r.out;
        }
    }
}

TEST(CliCommands, UnitsDocumentsEveryRegisteredUnitWithItsLabels) {
    ScratchDir dir;
    const CommandResult r = run_norvane({"units"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "13 units registered"));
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
        const std::size_t at = r.out.find("\n" + unit + "  (");
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = r.out.find("\n\n", at + 1);
        EXPECT_TRUE(contains(r.out.substr(at, end - at), input));
        const CommandResult one = run_norvane({"units", unit}, dir);
        EXPECT_EQ(one.status, 0);
        EXPECT_TRUE(contains(one.out, input));
    }
}

TEST(CliCommands, CheckDescribesAValidGraphByLabel) {
    ScratchDir dir;
    write_text(dir / "g.json", R"({"buffers": [{"frames": 1024}], "units": [
        {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, 9]},
        {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": 0.05}},
        {"id": "y", "unit": "IDWT", "inputs": ["t", 1, 1024, 9]}], "outputs": ["y"]})");
    const CommandResult r = run_norvane({"check", dir / "g.json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "a valid graph: block size 64, 1 buffer, 3 units, 1 output"));
    EXPECT_TRUE(contains(r.out, "buffer=0 in=in:0 hop=0.25 window=hann unused=0 frame=1024 wavelet=daub4c"));
    EXPECT_TRUE(contains(r.out, "chain=a threshold=0.05 first=1"));
}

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

TEST(CliCommands, ModuleIsFoundBesideTheCommandOrWhereTheUserNamesIt) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
    };
    const Case cases[] = {
        {{"units"}, {}, 0},
        {{"units", "--module", NORVANE_MODULE_PATH}, {}, 0},
        {{"units"}, {std::string("NORVANE_MODULE=") + NORVANE_MODULE_PATH}, 0},
        {{"units"}, {"NORVANE_MODULE=" + dir / "missing.so"}, 2},
        {{"units", "--module", dir / "missing.so"}, {}, 2},
    };
    for (const Case &c : cases) {
        const CommandResult r = run_norvane(c.args, dir, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

} // namespace
} // namespace norvane::test

#endif
