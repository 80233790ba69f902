/*
 * Settles how an output is encoded by asking the installed libsndfile what it accepts, so the
 * answers follow the library the program runs with. A name and the user's choice go through
 * type_asked and lookup_type to an entry of type_table, and both check_output_type and
 * choose_output_format start there, so they agree on the container. The first needs neither
 * channels nor rate; the second tests the full combination and picks the sample type. The table is
 * the one piece of shared state, built on first use and constant afterwards. Requests that cannot
 * be met leave as InputError.
 */
#include "tools/sound/sound_format.h"

#include "tools/graph/input_error.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace norvane {

namespace {

struct WritableType {
    int major = 0;
    int codec = 0; // the one sample type of a coded container (Vorbis, Opus, MP3); 0 for PCM ones
};

// The rate is cut to a whole number for the check: 44100.5 is tested as 44100.
bool format_ok(int format, int channels, double sample_rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = static_cast<int>(sample_rate);
    return sf_format_check(&info) != 0;
}

// The count stays 0 if the library does not fill it in, so loops over it simply do not run.
int count_of(int command) {
    int count = 0;
    sf_command(nullptr, command, &count, sizeof count);
    return count;
}

std::vector<int> all_subtypes() {
    std::vector<int> subtypes;
    for (int i = 0; i < count_of(SFC_GET_FORMAT_SUBTYPE_COUNT); ++i) {
        SF_FORMAT_INFO info{};
        // The format field is an index going in and the library's format code coming out.
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info);
        subtypes.push_back(info.format);
    }
    return subtypes;
}

// Probes with one channel at 48000 Hz, which shows only that some sample type works. The real
// channels and rate are tested in choose_output_format.
bool writable_at_all(int major) {
    for (const int subtype : all_subtypes())
        if (format_ok(major | subtype, 1, 48000)) return true;
    return false;
}

// Every type the installed libsndfile writes, by extension: the ones it
// names itself, and the names people give coded files (.ogg, .opus, .mp3).
const std::map<std::string, WritableType> &type_table() {
    // Built once, by the first caller; lookup_type can hand out references into it because it is
    // never changed or destroyed before exit.
    static const std::map<std::string, WritableType> table = [] {
        std::map<std::string, WritableType> types;
        for (int i = 0; i < count_of(SFC_GET_FORMAT_MAJOR_COUNT); ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
            // MPEG and Ogg need a definite codec with each name, so they are left to the aliases
            // below.
            if (!info.extension || info.format == SF_FORMAT_MPEG || info.format == SF_FORMAT_OGG) continue;
            // emplace keeps the first entry: if two containers report the same extension, the one
            // the library lists first owns it.
            if (writable_at_all(info.format)) types.emplace(info.extension, WritableType{info.format, 0});
        }
        // A name with a codec is added only if that exact pair can be written, so a libsndfile
        // built without MP3 support does not offer "mp3". An entry already in the table is left
        // alone.
        const auto alias = [&](const char *name, int major, int codec) {
            if (codec != 0 ? format_ok(major | codec, 1, 48000) : writable_at_all(major))
                types.emplace(name, WritableType{major, codec});
        };
        alias("aif", SF_FORMAT_AIFF, 0);
        alias("snd", SF_FORMAT_AU, 0);
        alias("ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS);
        alias("oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS);
        alias("opus", SF_FORMAT_OGG, SF_FORMAT_OPUS);
        alias("mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III);
        alias("mp2", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_II);
        return types;
    }();
    return table;
}

// tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes; hence
// the cast to unsigned char.
std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string list_of(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// A FIFO's or a device's name says nothing of a type ("out.fifo",
// "audio0"): written into as streams, they take WAV unless --type says.
bool names_a_stream(const std::string &name) {
    struct stat info {};
    return name == "-" || (::stat(name.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)));
}

// A pipe cannot be rewound: "-" on anything but a file at its start, or a
// FIFO. (A device is known only once opened; the writer checks it then.)
bool names_a_pipe(const std::string &name) {
    struct stat info {};
    // Standard output counts as a file only when it is a regular one at offset 0. If the offset is
    // further on, or cannot be read, it is treated as a pipe.
    if (name == "-")
        return !(::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) &&
                 ::lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0);
    // A path that does not exist yet fails stat and so is not a pipe.
    return ::stat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// The type asked for: --type, else the extension, else WAV.
std::string type_asked(const std::string &name, const OutputChoice &choice) {
    if (!choice.type.empty()) return lower(choice.type);
    const std::string extension = extension_of(name);
    // A known extension still counts on a stream: a FIFO "out.flac" asks for FLAC and "out.fifo"
    // gets WAV. A regular file "out.xyz" keeps "xyz", so that lookup_type refuses it instead of
    // writing WAV under that name.
    if (!extension.empty() && names_a_stream(name) && !type_table().count(extension)) return "wav";
    return extension.empty() ? "wav" : extension;
}

const WritableType &lookup_type(const std::string &name, const OutputChoice &choice) {
    const std::string type = type_asked(name, choice);
    const auto found = type_table().find(type);
    if (found != type_table().end()) return found->second;
    // The message blames whichever input decided the type, the name or --type.
    const std::string what = choice.type.empty() ? name + ": cannot write ." + type + " files"
                                                 : "--type " + choice.type + ": not a type that can be written";
    throw InputError(what + "; the types this libsndfile writes: " + list_of(writable_types()) +
                     (choice.type.empty() ? " (--type chooses one)" : ""));
}

// The match is exact, and the throw makes this the validity test for --bits as well.
int subtype_of_bits(const std::string &bits) {
    if (bits == "16") return SF_FORMAT_PCM_16;
    if (bits == "24") return SF_FORMAT_PCM_24;
    if (bits == "32") return SF_FORMAT_PCM_32;
    if (bits == "float") return SF_FORMAT_FLOAT;
    throw InputError("--bits " + bits + ": not a bit depth; use 16, 24, 32 or float");
}

// Sample types that mean the same in any container, so an input's can be carried over to a
// different one; coded types cannot.
bool plain_samples(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return true;
    default:
        return false;
    }
}

// Lists the --bits values this container takes at these channels and this rate, for the error
// message.
std::string depths_of(int major, int channels, double rate) {
    std::vector<std::string> depths;
    for (const char *bits : {"16", "24", "32", "float"})
        if (format_ok(major | subtype_of_bits(bits), channels, rate)) depths.emplace_back(bits);
    return depths.empty() ? "none of them" : list_of(depths);
}

} // namespace

std::string extension_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "v1.2/take" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return {}; // ".name" is a hidden file, not a type
    // Only the last dot counts, so "a.b.WAV" gives "wav"; a name ending in a dot gives "".
    return lower(path.substr(dot + 1));
}

std::vector<std::string> writable_types() {
    std::vector<std::string> names;
    // The map's key order is what makes the list sorted.
    for (const auto &[name, type] : type_table())
        names.push_back(name);
    return names;
}

std::string container_name(int major) {
    SF_FORMAT_INFO info{};
    info.format = major & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "this format";
    const std::string name = info.name;
    // Drops the library's bracketed remark, "WAV (Microsoft)" becoming "WAV"; without one, find
    // returns npos and the whole name is kept.
    return name.substr(0, name.find(" ("));
}

std::string sample_type_name(int subtype) {
    // The mask lets callers pass a full format code as well as a bare sample type.
    switch (subtype & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit PCM";
    case SF_FORMAT_PCM_16:
        return "16-bit PCM";
    case SF_FORMAT_PCM_24:
        return "24-bit PCM";
    case SF_FORMAT_PCM_32:
        return "32-bit PCM";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    default: {
        SF_FORMAT_INFO info{};
        info.format = subtype & SF_FORMAT_SUBMASK;
        if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
        return "coded";
    }
    }
}

// ALAC reports the depth it decodes to. The reader derives bytes per sample from this, 20 bits
// rounding up to 3 bytes, and takes 0 as a sign to use a float size.
int integer_bits(int subtype) {
    switch (subtype & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16:
        return 16;
    case SF_FORMAT_ALAC_20:
        return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return 32;
    default:
        return 0;
    }
}

bool can_stream(int major) {
    switch (major & SF_FORMAT_TYPEMASK) {
    // libsndfile's FLAC and MP3 writers go back to finish their headers
    // too: on a pipe FLAC leaves stray bytes at the end and MP3 a stream
    // that reads back short.
    case SF_FORMAT_FLAC:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
    case SF_FORMAT_MAT4:
    case SF_FORMAT_MAT5:
    case SF_FORMAT_RF64:
    case SF_FORMAT_VOC:
    case SF_FORMAT_W64:
    case SF_FORMAT_NIST:
    case SF_FORMAT_SD2:
    case SF_FORMAT_HTK:
        return false;
    // WAV lands here too, as does any container not listed above.
    default:
        return true;
    }
}

void check_output_type(const std::string &name, const OutputChoice &choice) {
    const WritableType &type = lookup_type(name, choice);
    // Called for its throw alone. Whether the container holds that depth depends on channels and
    // rate, so choose_output_format decides it.
    if (!choice.bits.empty()) subtype_of_bits(choice.bits);
    // The name is looked up in the file system only when the container cannot be streamed.
    if (!can_stream(type.major) && names_a_pipe(name))
        throw InputError((name == "-" ? std::string("standard output") : name) + ": " + container_name(type.major) +
                         " cannot be written to a stream; WAV, AU and Ogg can (--type)");
}

SoundFormat choose_output_format(const std::string &name, const OutputChoice &choice, const SoundFormat &like,
                                 int channels, double sample_rate) {
    const WritableType &type = lookup_type(name, choice);
    SoundFormat format;
    format.sample_rate = sample_rate;
    format.channels = channels;
    format.major = type.major;
    const std::string container = container_name(type.major);
    // 0 stands for "no candidate" and never fits.
    const auto fits = [&](int subtype) { return subtype != 0 && format_ok(type.major | subtype, channels, sample_rate); };

    if (type.codec != 0) {
        // An explicit --bits is refused for a coded type, not silently ignored.
        if (!choice.bits.empty())
            throw InputError(name + ": " + sample_type_name(type.codec) + " has no bit depth; --bits is for PCM types");
        format.subtype = type.codec;
    } else if (!choice.bits.empty()) {
        format.subtype = subtype_of_bits(choice.bits);
        if (!fits(format.subtype))
            throw InputError(name + ": " + container + " cannot hold " + sample_type_name(format.subtype) +
                             " samples; --bits can be " + depths_of(type.major, channels, sample_rate));
    } else {
        // A coded input type is kept only within its own container: A-law in WAV stays A-law in
        // WAV, but A-law from AU into WAV starts at float.
        const bool keep = like.major == type.major || plain_samples(like.subtype);
        // The first type that fits wins. A 16-bit WAV written as FLAC stays 16-bit; a float WAV
        // becomes 24-bit, as FLAC takes no float.
        for (const int subtype : {keep ? like.subtype : 0, int(SF_FORMAT_FLOAT), int(SF_FORMAT_PCM_24),
                                  int(SF_FORMAT_PCM_16), int(SF_FORMAT_PCM_S8), int(SF_FORMAT_PCM_U8)})
            if (fits(subtype)) {
                format.subtype = subtype;
                break;
            }
    }
    // Catches a loop that found nothing, leaving subtype 0, and a codec that refuses these
    // channels or this rate.
    if (!fits(format.subtype))
        throw InputError(name + ": " + container + " cannot hold " + std::to_string(channels) +
                         (channels == 1 ? " channel" : " channels") + " at " +
                         std::to_string(static_cast<int>(sample_rate)) + " Hz");
    return format;
}

} // namespace norvane
