// Helpers for the end-to-end tests of the `norvane` command: a scratch
// directory per test, running the built executable, and reading and
// writing 32-bit float WAV files without the command's own libraries.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace norvane::test {

struct CommandResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_text(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_text(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory, removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvane-cli-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    const std::filesystem::path &path() const { return path_; }

    // Names of the files in the directory, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// Where a program's standard input comes from and its standard output
// goes; by default nothing comes in and the output is captured.
struct Streams {
    std::string in = "/dev/null"; // opened for reading only
    std::string out;              // empty: captured into CommandResult::out
};

// Runs `program` with `args`, stdout and stderr captured through files in
// `scratch` (stdout as `streams` says); `extra_env` entries ("NAME=value")
// are added to the environment.
inline CommandResult run_program(const std::string &program, const std::vector<std::string> &args,
                                 const ScratchDir &scratch, const std::vector<std::string> &extra_env = {},
                                 const Streams &streams = {}) {
    const std::string out_path = streams.out.empty() ? scratch / ".stdout" : streams.out;
    const std::string err_path = scratch / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     streams.out.empty() ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "NORVANE_MODULE=", 15) != 0) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> envp;
    for (std::string &entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    CommandResult result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run " + program);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (streams.out.empty()) {
        result.out = read_text(out_path);
        std::filesystem::remove(out_path);
    }
    result.err = read_text(err_path);
    std::filesystem::remove(err_path);
    return result;
}

#ifdef NORVANE_CLI_PATH
inline CommandResult run_norvane(const std::vector<std::string> &args, const ScratchDir &scratch,
                                 const std::vector<std::string> &extra_env = {}, const Streams &streams = {}) {
    return run_program(NORVANE_CLI_PATH, args, scratch, extra_env, streams);
}
#endif

struct Wav {
    int sample_rate = 48000;
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

inline void put_u32(std::string &s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void put_u16(std::string &s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}
inline std::uint32_t get_u32(const std::string &s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
inline std::uint16_t get_u16(const std::string &s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// A 32-bit float WAV file.
inline void write_wav(const std::string &path, const Wav &wav) {
    const auto channels = static_cast<std::uint16_t>(wav.channels.size());
    std::string data;
    for (std::size_t i = 0; i < wav.frames(); ++i)
        for (const auto &channel : wav.channels) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &channel[i], 4);
            put_u32(data, bits);
        }
    std::string file = "RIFF";
    put_u32(file, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
    file += "WAVEfmt ";
    put_u32(file, 16);
    put_u16(file, 3); // IEEE float
    put_u16(file, channels);
    put_u32(file, static_cast<std::uint32_t>(wav.sample_rate));
    put_u32(file, static_cast<std::uint32_t>(wav.sample_rate) * 4u * channels);
    put_u16(file, static_cast<std::uint16_t>(4 * channels));
    put_u16(file, 32);
    file += "data";
    put_u32(file, static_cast<std::uint32_t>(data.size()));
    write_text(path, file + data);
}

// Reads a 32-bit float WAV file (plain or extensible header), also one
// written to a pipe, whose header gives no true length (its data runs to
// the end); an empty Wav when the file is not one.
inline Wav parse_wav(const std::string &file) {
    Wav wav;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return wav;
    std::size_t channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::string id = file.substr(at, 4);
        const std::size_t size = get_u32(file, at + 4);
        if (id == "fmt ") {
            channels = get_u16(file, at + 10);
            wav.sample_rate = static_cast<int>(get_u32(file, at + 12));
            bits = get_u16(file, at + 22);
        } else if (id == "data" && channels > 0 && bits == 32) {
            const std::size_t frames = std::min(size, file.size() - at - 8) / (4 * channels);
            wav.channels.assign(channels, std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (std::size_t c = 0; c < channels; ++c) {
                    const std::uint32_t word = get_u32(file, at + 8 + 4 * (i * channels + c));
                    std::memcpy(&wav.channels[c][i], &word, 4);
                }
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

inline Wav read_wav(const std::string &path) { return parse_wav(read_text(path)); }

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace norvane::test
