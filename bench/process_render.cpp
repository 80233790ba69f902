// The whole process: `norvane render` of the denoising chain over two
// minutes of audio, from starting the program to its exit, reading the
// input file and writing the output file included, against GSL's
// transforms of the same frames. Each timed run of the command is followed
// by an untimed pass of the floor, timed on its own, so that their ratio
// holds when the machine's speed drifts. The program inherits the
// benchmark's core.
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char **environ;

namespace bench {
namespace {

constexpr int frame_size = 1024;
constexpr int hop = frame_size / 4;
constexpr std::size_t seconds_of_audio = 120;

const std::vector<float> &long_audio() {
    static const std::vector<float> audio = [] {
        std::vector<float> x(seconds_of_audio * sample_rate);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = test_signal(i);
        return x;
    }();
    return audio;
}

void put(std::string &s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A 32-bit float mono WAV: what the command reads and, keeping the input's
// format, writes.
void write_float_wav(const std::string &path, const std::vector<float> &x) {
    std::string header = "RIFF";
    const auto bytes = static_cast<std::uint32_t>(4 * x.size());
    put(header, 36 + bytes, 4);
    header += "WAVEfmt ";
    put(header, 16, 4);
    put(header, 3, 2);
    put(header, 1, 2);
    put(header, sample_rate, 4);
    put(header, 4 * sample_rate, 4);
    put(header, 4, 2);
    put(header, 32, 2);
    header += "data";
    put(header, bytes, 4);
    std::ofstream file(path, std::ios::binary);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(reinterpret_cast<const char *>(x.data()), static_cast<std::streamsize>(bytes));
    if (!file) throw std::runtime_error("cannot write " + path);
}

class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvane-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const char *name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Opens (and empties) the file that the command's standard output goes to,
// before the clock starts, as a shell does for `> out.wav` before the
// command runs: emptying the last run's 23 MB is the file system's work
// (here a discard of its blocks, 15 to 60 ms), not the command's.
int open_stdout_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
}

// Runs the command, its standard output into `stdout_fd` when given (>= 0),
// which this closes once the command has it, so that the command's exit
// closes the file's last descriptor, as after a shell's redirection.
void run_command(std::vector<std::string> args, int stdout_fd) {
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (stdout_fd >= 0) ::close(stdout_fd);
    if (spawned != 0) throw std::runtime_error(std::string("cannot run ") + argv[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("norvane render failed");
}

// Where the sound goes. To standard output, opened on a file by this
// process: the same data written, without the fsync and rename that make a
// replaced file safe, which wait for the disk rather than compute. To a new
// file: the fsync and rename, the last run's output removed (and the disk
// synced) before the clock starts. Over the last output: the rename also
// frees its blocks, which on a file system mounted with `discard` waits for
// the disk to discard them.
enum class Output { to_stdout, new_file, over_last };

void time_process(benchmark::State &state, Output output) {
    const bool to_stdout = output == Output::to_stdout;
    Scratch scratch;
    const std::vector<float> &audio = long_audio();
    write_float_wav(scratch / "in.wav", audio);
    const Wavelet &daub4 = wavelet_named("daub4");
    const float threshold = median_magnitude(coefficient_frame(daub4, frame_size));
    const std::string kind = std::to_string(daub4.kind);
    std::ofstream(scratch / "chain.json")
        << R"({"block_size": 64, "buffers": [{"frames": 1024}], "units": [
             {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, )" << kind << R"(]},
             {"id": "t", "unit": "WT_SoftThreshold", "inputs": ["a", )"
        << threshold << R"(, 1]},
             {"id": "y", "unit": "IDWT", "inputs": ["t", 1, 1024, )" << kind << R"(]}], "outputs": ["y"]})";
    const std::vector<std::string> command{NORVANE_CLI_PATH, "--module", NORVANE_MODULE_PATH, "render",
                                           scratch / "chain.json", "-i", scratch / "in.wav",
                                           "-o", to_stdout ? "-" : scratch / "out.wav", "-q"};
    const std::string stdout_path = to_stdout ? scratch / "out.wav" : std::string();
    FloorPass floor(audio, frame_size, hop);
    double floor_seconds = 0.0;
    for (auto _ : state) {
        const int stdout_fd = to_stdout ? open_stdout_file(stdout_path) : -1;
        if (output == Output::new_file) {
            std::filesystem::remove(scratch / "out.wav");
            ::sync();
        }
        const Clock::time_point begin = Clock::now();
        run_command(command, stdout_fd);
        const Clock::time_point end = Clock::now();
        record(state, begin, end);
        floor_seconds += floor.run();
    }
    state.counters["paired_floor_ms"] = floor_seconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["audio_seconds"] = static_cast<double>(seconds_of_audio);
    state.counters["frames"] = static_cast<double>(floor.frames());
}

[[maybe_unused]] const bool registered = [] {
    // Each run is a second or so; the test that only checks that every
    // benchmark runs (NORVANE_BENCH_SMOKE) makes one.
    const bool smoke = std::getenv("NORVANE_BENCH_SMOKE") != nullptr;
    register_timed("process/render", [](benchmark::State &state) { time_process(state, Output::over_last); })
        ->Repetitions(smoke ? 1 : 5)
        ->Iterations(smoke ? 1 : 2);
    register_timed("process/render_new_file", [](benchmark::State &state) { time_process(state, Output::new_file); })
        ->Repetitions(smoke ? 1 : 5)
        ->Iterations(smoke ? 1 : 2);
    register_timed("process/render_to_stdout", [](benchmark::State &state) { time_process(state, Output::to_stdout); })
        ->Repetitions(smoke ? 1 : 5)
        ->Iterations(smoke ? 1 : 2);
    return true;
}();

} // namespace
} // namespace bench
