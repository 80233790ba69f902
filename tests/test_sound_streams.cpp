// Sound streams in the library: the output format chosen from a name,
// --type and --bits; every writable type read back; dither, saturation and
// the clipping warning; bad samples and short files found on reading.
#include "support/cli_support.h"

#include "tools/graph/input_error.h"
#include "tools/sound/sndfile_open.h"
#include "tools/sound/sound_stream.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace norvane::test {
namespace {

// Collects the library's warnings while it lives.
class CapturedWarnings {
public:
    CapturedWarnings() {
        set_warning_sink([this](const std::string &text) { texts.push_back(text); });
    }
    ~CapturedWarnings() { set_warning_sink({}); }
    std::string all() const {
        std::string joined;
        for (const std::string &text : texts)
            joined += text + "\n";
        return joined;
    }
    std::vector<std::string> texts;
};

SoundFormat format_of(int major, int subtype, int channels = 1) {
    SoundFormat format;
    format.channels = channels;
    format.major = major;
    format.subtype = subtype;
    return format;
}

// Coded types are there only where libsndfile was built with their codecs.
bool writable(const std::string &name) {
    const std::string type = extension_of(name);
    const std::vector<std::string> types = writable_types();
    return std::find(types.begin(), types.end(), type) != types.end();
}

TEST(SoundStreams, OutputFormatFollowsNameTypeBitsAndTheInput) {
    const SoundFormat none{};
    const SoundFormat wav16 = format_of(SF_FORMAT_WAV, SF_FORMAT_PCM_16);
    const SoundFormat wav_float = format_of(SF_FORMAT_WAV, SF_FORMAT_FLOAT);
    const SoundFormat vorbis = format_of(SF_FORMAT_OGG, SF_FORMAT_VORBIS);
    const SoundFormat aiff24 = format_of(SF_FORMAT_AIFF, SF_FORMAT_PCM_24);
    struct Case {
        const char *name;
        OutputChoice choice;
        SoundFormat like;
        int channels;
        int major, subtype;   // expected, when no error
        const char *error;    // part of the message, or null
    };
    const Case cases[] = {
        {"a.wav", {}, none, 1, SF_FORMAT_WAV, SF_FORMAT_FLOAT, nullptr},
        {"a.wav", {}, wav16, 2, SF_FORMAT_WAV, SF_FORMAT_PCM_16, nullptr},
        {"a.WAV", {}, wav16, 1, SF_FORMAT_WAV, SF_FORMAT_PCM_16, nullptr},
        {"a.flac", {}, wav16, 1, SF_FORMAT_FLAC, SF_FORMAT_PCM_16, nullptr},
        {"a.flac", {}, wav_float, 1, SF_FORMAT_FLAC, SF_FORMAT_PCM_24, nullptr},
        {"a.flac", {"", "16"}, wav_float, 1, SF_FORMAT_FLAC, SF_FORMAT_PCM_16, nullptr},
        {"a.flac", {"", "float"}, none, 1, 0, 0, "cannot hold 32-bit float"},
        {"a.aif", {}, aiff24, 1, SF_FORMAT_AIFF, SF_FORMAT_PCM_24, nullptr},
        {"a.caf", {"", "32"}, wav16, 1, SF_FORMAT_CAF, SF_FORMAT_PCM_32, nullptr},
        {"a.wav", {}, vorbis, 1, SF_FORMAT_WAV, SF_FORMAT_FLOAT, nullptr},
        {"a.ogg", {}, wav16, 2, SF_FORMAT_OGG, SF_FORMAT_VORBIS, nullptr},
        {"a.opus", {}, none, 1, SF_FORMAT_OGG, SF_FORMAT_OPUS, nullptr},
        {"a.mp3", {}, none, 2, SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, nullptr},
        {"a.ogg", {"", "16"}, none, 1, 0, 0, "no bit depth"},
        {"a.mp3", {}, none, 3, 0, 0, "cannot hold 3 channels"},
        {"-", {}, wav16, 1, SF_FORMAT_WAV, SF_FORMAT_PCM_16, nullptr},
        {"-", {"flac", ""}, none, 1, SF_FORMAT_FLAC, SF_FORMAT_PCM_24, nullptr},
        {"noextension", {"aiff", ""}, none, 1, SF_FORMAT_AIFF, SF_FORMAT_FLOAT, nullptr},
        {"a.wav", {"au", ""}, none, 1, SF_FORMAT_AU, SF_FORMAT_FLOAT, nullptr},
        {"a.m4a", {}, none, 1, 0, 0, "cannot write .m4a files; the types this libsndfile writes: aif, aiff, au"},
        {"a.wav", {"m4a", ""}, none, 1, 0, 0, "--type m4a"},
        {"a.wav", {"", "12"}, none, 1, 0, 0, "--bits 12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " --type " + c.choice.type + " --bits " + c.choice.bits);
        if (c.major == SF_FORMAT_OGG || c.major == SF_FORMAT_MPEG || !std::strcmp(c.name, "a.ogg") ||
            !std::strcmp(c.name, "a.mp3"))
            if (!writable(c.name)) continue;
        if (c.error) {
            try {
                choose_output_format(c.name, c.choice, c.like, c.channels, 48000);
                ADD_FAILURE() << "accepted";
            } catch (const InputError &e) {
                EXPECT_TRUE(contains(e.what(), c.error)) << e.what();
            }
            continue;
        }
        const SoundFormat format = choose_output_format(c.name, c.choice, c.like, c.channels, 48000);
        EXPECT_EQ(format.major, c.major);
        EXPECT_EQ(format.subtype, c.subtype);
        EXPECT_EQ(format.channels, c.channels);
    }
}

void write_samples(const std::string &path, const std::vector<float> &interleaved, int channels,
                   const OutputChoice &choice) {
    OutputTarget target(path);
    const SoundFormat format = choose_output_format(path, choice, {}, channels, 48000);
    SoundWriter writer(target, format);
    // Uneven pieces, as a render hands them over.
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    for (std::size_t at = 0, piece = 1; at < frames; at += piece, piece = piece * 3 % 1000 + 1)
        writer.write(interleaved.data() + at * static_cast<std::size_t>(channels), std::min(piece, frames - at));
    writer.finish();
    target.commit();
}

std::vector<float> read_samples(const std::string &path, SoundFormat *format = nullptr) {
    SoundReader reader(path);
    if (format) *format = reader.format();
    std::vector<float> samples, block(1000 * static_cast<std::size_t>(reader.channels()));
    while (const std::size_t got = reader.read(block.data(), 1000))
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got) * reader.channels());
    return samples;
}

double rms(const std::vector<float> &x) {
    const double sum = std::inner_product(x.begin(), x.end(), x.begin(), 0.0);
    return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST(SoundStreams, EveryWritableTypeReadsBackAsWritten) {
    ScratchDir dir;
    std::vector<float> stereo(2 * 48000);
    for (std::size_t i = 0; i < 48000; ++i) {
        stereo[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000));
        stereo[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000));
    }
    struct Case {
        const char *name;
        const char *bits;
        double tolerance; // largest error of one sample; negative: a lossy codec, compared by level
    };
    const Case cases[] = {
        {"float.wav", "", 0.0},
        {"pcm16.wav", "16", 1.5 / 32768},
        {"pcm24.wav", "24", 0.5 / 8388608 + 1e-9},
        {"pcm32.wav", "32", 1e-7},
        {"pcm16.flac", "16", 1.5 / 32768},
        {"pcm24.flac", "", 0.5 / 8388608 + 1e-9},
        {"pcm24.aiff", "24", 0.5 / 8388608 + 1e-9},
        {"float.caf", "float", 0.0},
        {"pcm16.au", "16", 1.5 / 32768},
        {"float.w64", "", 0.0},
        {"vorbis.ogg", "", -1},
        {"opus.opus", "", -1},
        {"layer3.mp3", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!writable(c.name)) continue;
        write_samples(dir / c.name, stereo, 2, {"", c.bits});
        SoundFormat format;
        const std::vector<float> back = read_samples(dir / c.name, &format);
        EXPECT_EQ(format.channels, 2);
        EXPECT_EQ(format.sample_rate, 48000);
        if (c.tolerance < 0) {
            EXPECT_NEAR(20 * std::log10(rms(back) / rms(stereo)), 0.0, 1.0) << "level of the decoded sound";
            continue;
        }
        ASSERT_EQ(back.size(), stereo.size());
        double worst = 0;
        for (std::size_t i = 0; i < back.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(back[i]) - stereo[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

// A level of a fraction of the last bit survives 16 bits only through
// dither: rounded alone, every sample would be 0.
TEST(SoundStreams, SixteenBitsAreDitheredWiderOnesAreNot) {
    ScratchDir dir;
    const float level = 0.3f / 32768;
    const std::vector<float> quiet(48000, level);
    write_samples(dir / "16.wav", quiet, 1, {"", "16"});
    write_samples(dir / "24.wav", quiet, 1, {"", "24"});

    const std::vector<float> d16 = read_samples(dir / "16.wav");
    const double mean = std::accumulate(d16.begin(), d16.end(), 0.0) / static_cast<double>(d16.size());
    EXPECT_NEAR(mean * 32768, 0.3, 0.05) << "the mean level is lost";
    EXPECT_LE(*std::max_element(d16.begin(), d16.end()) * 32768, 2.0f) << "dither wider than two steps";

    // Silence dithered by the difference of two uniform numbers lands on the
    // steps below and above with 1/8 chance each: a single uniform number
    // never reaches them, a generator whose halves went together would
    // reach them unequally or not at all.
    write_samples(dir / "zero.wav", std::vector<float>(200000, 0.0f), 1, {"", "16"});
    const std::vector<float> steps = read_samples(dir / "zero.wav");
    for (const float step : {-1.0f, 1.0f}) {
        const auto count = std::count(steps.begin(), steps.end(), step / 32768);
        EXPECT_NEAR(static_cast<double>(count) / static_cast<double>(steps.size()), 0.125, 0.005) << "step " << step;
    }
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](float x) { return std::fabs(x) * 32768 > 1.5f; }), 0);

    const std::vector<float> d24 = read_samples(dir / "24.wav");
    EXPECT_EQ(std::count(d24.begin(), d24.end(), d24[0]), static_cast<std::ptrdiff_t>(d24.size()))
        << "24-bit output is not to be dithered";
    EXPECT_NEAR(d24[0], level, 0.5 / 8388608);
}

TEST(SoundStreams, IntegerOutputSaturatesAndReportsClipping) {
    ScratchDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> samples{0.5f, 1.5f, -2.0f, inf, -inf, std::nanf(""), -1.0f};
    struct Case {
        const char *name;
        const char *bits;
        std::vector<float> expected; // read back, to within a step or two
        const char *warning;         // part of it; null for none
    };
    const float top = 32767.0f / 32768;
    const Case cases[] = {
        {"16.wav", "16", {0.5f, top, -1.0f, top, -1.0f, 0.0f, -1.0f}, "4 samples beyond full scale clipped to 16-bit PCM"},
        {"24.flac", "24", {0.5f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f, -1.0f}, "the peak is 2 (+6.02 dBFS)"},
        {"32.wav", "32", {0.5f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f, -1.0f}, "4 samples beyond full scale"},
        {"float.wav", "float", {0.5f, 1.5f, -2.0f, inf, -inf, std::nanf(""), -1.0f}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        {
            CapturedWarnings warnings;
            write_samples(dir / c.name, samples, 1, {"", c.bits});
            texts = warnings.texts;
        }
        CapturedWarnings reading; // of the NaN passed on to the float file
        const std::vector<float> back = read_samples(dir / c.name);
        ASSERT_EQ(back.size(), c.expected.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(back[i])) << i;
            else if (std::isinf(c.expected[i]))
                EXPECT_EQ(back[i], c.expected[i]) << i;
            else
                EXPECT_NEAR(back[i], c.expected[i], 2.0 / 32768) << i;
        }
        if (c.warning) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_TRUE(contains(texts[0], c.warning)) << texts[0];
            EXPECT_TRUE(contains(texts[0], dir / c.name)) << texts[0];
        } else {
            EXPECT_TRUE(texts.empty()) << texts[0];
        }
    }
}

// WAV files as broken writers leave them: the reader says what it found
// and reads what there is.
TEST(SoundStreams, BadSamplesAndShortFilesAreReportedOnceRead) {
    ScratchDir dir;
    Wav stereo{48000, {std::vector<float>(4096, 0.1f), std::vector<float>(4096, -0.1f)}};
    stereo.channels[1][5] = std::nanf("");
    stereo.channels[0][9] = std::numeric_limits<float>::infinity();
    stereo.channels[1][4000] = std::nanf("");
    write_wav(dir / "bad.wav", stereo);

    const Wav clean{48000, {std::vector<float>(4096, 0.1f)}};
    write_wav(dir / "short.wav", clean);
    std::filesystem::resize_file(dir / "short.wav", 44 + 4 * 1000); // the header still says 4096 frames
    // As sox writes a WAV to a pipe: sizes that mean "until the end".
    std::string unknown = read_text(dir / "short.wav");
    for (const auto &[at, value] : {std::pair<std::size_t, std::uint32_t>{4, 0x7ffff024}, {40, 0x7ffff000}})
        for (int i = 0; i < 4; ++i)
            unknown[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    write_text(dir / "unknown.wav", unknown);
    write_wav(dir / "clean.wav", clean);

    struct Case {
        const char *name;
        std::uint64_t frames_read, non_finite;
        std::optional<std::uint64_t> first;
        bool truncated;
        std::vector<std::string> warning; // parts of the warnings
    };
    const Case cases[] = {
        {"bad.wav", 4096, 3, 5, false, {"bad.wav: 3 samples are not finite", "the first at frame 5"}},
        {"short.wav", 1000, 0, std::nullopt, true, {"short.wav: the file ends before its header says", "1000 frames read"}},
        {"unknown.wav", 1000, 0, std::nullopt, false, {}},
        {"clean.wav", 4096, 0, std::nullopt, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedWarnings warnings;
        SoundReader reader(dir / c.name);
        std::vector<float> block(2 * 512);
        // Two passes, as a two-pass analysis makes: counted once.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) reader.rewind();
            while (reader.read(block.data(), 512) > 0) {
            }
        }
        EXPECT_EQ(reader.frames_read(), c.frames_read);
        EXPECT_EQ(reader.non_finite_samples(), c.non_finite);
        EXPECT_EQ(reader.first_non_finite_frame(), c.first);
        EXPECT_EQ(reader.truncated(), c.truncated);
        const std::string all = warnings.all();
        for (const std::string &part : c.warning)
            EXPECT_TRUE(contains(all, part)) << all;
        if (c.warning.empty()) {
            EXPECT_EQ(all, "");
        }
        EXPECT_EQ(warnings.texts.size(), (c.non_finite > 0) + c.truncated) << all;
    }
}

// A first pass that stops short of the end (whole tiles of a two-pass
// analysis), then a whole pass read in pieces of another size: every frame
// counts once, wherever the pieces of the two passes fall, and a complete
// file is not called short. Lengths around the tile and piece sizes.
TEST(SoundStreams, APassThatStopsShortThenAWholeOneCountsEveryFrameOnce) {
    ScratchDir dir;
    const struct {
        std::size_t frames, first_pass_piece, second_pass_piece;
    } cases[] = {
        {4218 * 512 + 384, 512, 4096}, // 45 s at 48 kHz: what denoise's noise pass and render read
        {4218 * 512, 512, 4096},
        {10 * 512 + 1, 512, 1000},
        {10 * 512 + 511, 512, 333},
        {3 * 4096 + 7, 4096, 512},
        {700, 512, 4096},
        {100, 512, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, pieces of " + std::to_string(c.first_pass_piece) + " then " +
                     std::to_string(c.second_pass_piece));
        Wav wav{48000, {std::vector<float>(c.frames, 0.1f)}};
        // A bad sample just past where the first pass stops: the second
        // pass alone reads it, in a piece that begins before it.
        const std::size_t stop = c.frames / c.first_pass_piece * c.first_pass_piece;
        if (stop < c.frames) wav.channels[0][stop] = std::nanf("");
        write_wav(dir / "in.wav", wav);
        CapturedWarnings warnings;
        SoundReader reader(dir / "in.wav");
        std::vector<float> block(std::max(c.first_pass_piece, c.second_pass_piece));
        for (std::size_t at = 0; at + c.first_pass_piece <= c.frames; at += c.first_pass_piece)
            ASSERT_EQ(reader.read(block.data(), c.first_pass_piece), c.first_pass_piece);
        reader.rewind();
        std::size_t second = 0;
        while (const std::size_t got = reader.read(block.data(), c.second_pass_piece)) second += got;
        EXPECT_EQ(second, c.frames);
        EXPECT_EQ(reader.frames_read(), c.frames);
        EXPECT_FALSE(reader.truncated()) << warnings.all();
        EXPECT_EQ(reader.non_finite_samples(), stop < c.frames ? 1u : 0u);
        if (stop < c.frames) {
            EXPECT_EQ(reader.first_non_finite_frame(), std::optional<std::uint64_t>(stop));
        }
        EXPECT_FALSE(contains(warnings.all(), "ends before its header says")) << warnings.all();
    }
}

// Past a few MiB a named output is synced by a thread of its own while it
// is written: the file must still come out whole, and a run that stops
// before it is complete must leave nothing behind.
TEST(SoundStreams, AFileSyncedWhileWrittenComesOutWholeOrNotAtAll) {
    ScratchDir dir;
    std::vector<float> samples(5u << 20);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i)) * 0.5);
    OutputChoice floats;
    floats.bits = "float";
    write_samples(dir / "long.wav", samples, 1, floats);
    EXPECT_EQ(read_samples(dir / "long.wav"), samples);

    {
        OutputTarget target(dir / "unfinished.wav");
        SoundWriter writer(target, choose_output_format(dir / "unfinished.wav", floats, {}, 1, 48000));
        writer.write(samples.data(), samples.size());
        // Destroyed without finish() or commit(), as when a run fails.
    }
    EXPECT_EQ(dir.files(), std::vector<std::string>{"long.wav"});
}

// libsndfile closes the descriptor it is given when it cannot open the
// file; closed again by its owner, the number may by then be another
// thread's file. The descriptor given must stay open, and the one the
// SNDFILE owns must close with it.
TEST(SoundStreams, OpeningLeavesTheGivenDescriptorOpenWhateverTheFileHolds) {
    ScratchDir dir;
    write_text(dir / "text.wav", "not audio at all, just some text\n");
    write_wav(dir / "tone.wav", Wav{48000, {std::vector<float>(480, 0.25f)}});
    for (const char *name : {"text.wav", "tone.wav"}) {
        SCOPED_TRACE(name);
        const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        SF_INFO info{};
        SNDFILE *file = open_sound_fd(fd, SFM_READ, &info);
        EXPECT_EQ(file != nullptr, std::string(name) == "tone.wav");
        if (file) sf_close(file);
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
        // Nothing else is left open: the next descriptor is the one after.
        const int next = ::dup(fd);
        EXPECT_EQ(next, fd + 1);
        ::close(next);
        ::close(fd);
    }
}

} // namespace
} // namespace norvane::test
