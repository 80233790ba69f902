#include "config.h"

#include "values.h"

#include <array>
#include <cmath>
#include <limits>
#include <sstream>

namespace norvane::validate {

namespace {

template <typename T, std::size_t N> T pick(Random &random, const std::array<T, N> &values) {
    return values[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

bool chance(Random &random, double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }

int power_of_two_between(Random &random, int low_exp, int high_exp) {
    return 1 << std::uniform_int_distribution<int>(low_exp, high_exp)(random);
}

const char *level_name(Level level) {
    switch (level) {
    case Level::quiet: return "quiet";
    case Level::normal: return "normal";
    case Level::loud: return "loud";
    case Level::huge: return "huge";
    case Level::subnormal: return "subnormal";
    }
    return "?";
}

} // namespace

Config make_config(const UnitPlan &plan, std::uint64_t seed, std::uint64_t index, bool have_pipeline) {
    Random random(seed * 0x9E3779B97F4A7C15ull + index * 0xBF58476D1CE4E5B9ull + 1);
    Config c;
    c.index = index;
    c.seed = random();
    c.block_size = 8 << (index % 8);
    // Now and then a block size outside the usual powers of two: DWT and
    // IDWT must refuse frames that are no multiple of it, and the WT_
    // units do not care.
    if (index % 17 == 16) c.block_size = pick(random, std::array<int, 7>{1, 2, 3, 48, 100, 2048, 4096});
    c.sample_rate = pick(random, std::array<double, 6>{22050, 44100, 48000, 88200, 96000, 192000});

    // Wavelet kinds 0..41 in turn; every ninth configuration an
    // out-of-range or fractional one (nine does not divide 42, so no kind
    // is always the one replaced).
    c.wavelet = static_cast<float>((index * 5) % 42);
    if (index % 9 == 8)
        c.wavelet = pick(random, std::array<float, 6>{42.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 19.5f,
                                                       41.9f, 1e9f});
    c.window = static_cast<float>(static_cast<int>(index % 3) - 1);
    if (index % 11 == 10)
        c.window = pick(random, std::array<float, 4>{2.0f, 7.0f, std::numeric_limits<float>::quiet_NaN(), -2.0f});
    const std::array<float, 8> hops{1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.3f};
    c.hop = hops[(index * 3) % hops.size()];
    if (index % 13 == 12)
        c.hop = pick(random, std::array<float, 6>{0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f, 1e-6f,
                                                   0.75f});

    // Buffer sizes 8 .. 65536. Large ones make long runs, so they come less
    // often, and a control-rate input (one sample per block) stays below
    // 4096 so that its frames still complete.
    c.audio_rate = chance(random, 0.8);
    const int largest_exp = !c.audio_rate ? 11 : chance(random, 0.25) ? 16 : 12;
    c.buffer_size = power_of_two_between(random, 3, largest_exp);
    // Frame sizes that the set-up accepts: powers of two from the block
    // size (and 8) up to the buffer.
    int smallest_frame = c.block_size < 8 ? 8 : c.block_size;
    if (c.buffer_size < smallest_frame && chance(random, 0.8)) c.buffer_size = smallest_frame * 2;
    if (c.buffer_size >= smallest_frame) {
        const int low = static_cast<int>(std::log2(smallest_frame));
        const int high = static_cast<int>(std::log2(c.buffer_size));
        c.frame = static_cast<float>(power_of_two_between(random, low, high));
        if (chance(random, 0.15)) c.frame = 0.0f; // the whole buffer
    } else {
        c.frame = 0.0f;
    }
    // Now and then a set-up the units must refuse, or a size that only the
    // WT_ units see: not a power of two, tiny, empty.
    if (chance(random, 0.08))
        c.frame = pick(random, std::array<float, 6>{48.0f, 4.0f, -3.0f, 1e9f, std::numeric_limits<float>::quiet_NaN(),
                                                     static_cast<float>(c.block_size / 2)});
    if (chance(random, 0.06)) c.buffer_size = pick(random, std::array<int, 6>{1000, 12, 0, 1, 3, 4});

    c.feed = Feed::pipeline;
    const bool can_be_fed_by_host = plan.role != Role::analysis;
    if (can_be_fed_by_host && (!have_pipeline || chance(random, plan.role == Role::resynthesis ? 0.3 : 0.5)))
        c.feed = Feed::host;
    c.level = pick(random, std::array<Level, 6>{Level::normal, Level::normal, Level::quiet, Level::loud, Level::huge,
                                                 Level::subnormal});
    c.hostile = chance(random, 0.25);
    c.exhaust = index % 6 == 5;
    c.num_buffers = static_cast<std::uint32_t>(std::uniform_int_distribution<int>(2, 8)(random));
    if (c.feed == Feed::host && chance(random, 0.05)) c.num_buffers = 0;
    c.local_count = std::uniform_int_distribution<int>(0, 3)(random);
    c.local_limit = std::uniform_int_distribution<int>(0, 3)(random);
    c.host_changes = chance(random, 0.6);
    return c;
}

std::string Config::describe() const {
    std::ostringstream text;
    text << "#" << index << " block " << block_size << " rate " << sample_rate << " buffer " << buffer_size
         << " frame " << frame << " hop " << hop << " window " << window << " wavelet " << wavelet << " "
         << (audio_rate ? "audio" : "control") << " " << (feed == Feed::pipeline ? "pipeline" : "host-fed") << " "
         << level_name(level) << (hostile ? " hostile" : "") << (exhaust ? " pool-exhaustion" : "")
         << (host_changes ? " buffer-changes" : "") << " buffers " << num_buffers << " local " << local_count << "/"
         << local_limit << " seed " << seed;
    return text.str();
}

} // namespace norvane::validate
