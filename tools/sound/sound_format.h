// The container and sample type of a sound stream, and the choice of the
// output's from its name, --type and --bits.
#pragma once

#include <string>
#include <vector>

namespace norvane {

struct SoundFormat {
    double sample_rate = 48000.0;
    int channels = 0;
    int major = 0;   // libsndfile's container (SF_FORMAT_WAV, SF_FORMAT_FLAC, ...); 0: unknown
    int subtype = 0; // libsndfile's sample type (SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, ...); 0: unknown
};

// What the user asked of an output.
struct OutputChoice {
    std::string type; // --type: a type name as an extension ("wav", "flac", "ogg"); empty: from the name
    std::string bits; // --bits: "16", "24", "32" or "float"; empty: see choose_output_format
};

// The format to write `name` in, with `channels` channels at `sample_rate`:
// the container from choice.type, else from the name's extension, else WAV
// (for "-" and names without one). The sample type from choice.bits, else
// the sample type of `like` (the input) where the container takes it, else
// 32-bit float, else the widest integer the container holds. Throws
// InputError for a type it cannot write (naming those it can), for --bits
// the container cannot hold, and for channels or rates it refuses.
SoundFormat choose_output_format(const std::string &name, const OutputChoice &choice, const SoundFormat &like,
                                 int channels, double sample_rate);

// Throws InputError when neither choice.type nor the name's extension is a
// type that can be written, choice.bits is not a bit depth, or the name is
// a pipe ("-" on a pipe, a FIFO) and the type cannot be streamed; the check
// a command makes before any work.
void check_output_type(const std::string &name, const OutputChoice &choice);

// False for the containers libsndfile cannot write to a pipe (it must seek
// back to complete their headers): AIFF, CAF, RF64, W64, ...; WAV is written
// to pipes by the writer itself.
bool can_stream(int major);

// The type names (extensions) the installed libsndfile can write, sorted.
std::vector<std::string> writable_types();

// "16-bit PCM", "32-bit float", "Vorbis", ... for messages.
std::string sample_type_name(int subtype);
// "WAV", "FLAC", ... for messages.
std::string container_name(int major);

// Bits of an integer sample type (8 to 32); 0 for float and coded types.
int integer_bits(int subtype);

// The lower-case extension of a path ("" when there is none).
std::string extension_of(const std::string &path);

} // namespace norvane
