// The command under a hostile environment, as shell lines a user could
// type: closed standard descriptors, outputs that are links, inputs or
// full devices, ACLs, and the exit status and message of each refusal.
// Each case runs in a fresh scratch directory holding in.wav (a short
// sound), nan.wav (the same with one NaN sample) and, where mknod is
// allowed, `full`, a node with /dev/full's numbers. A case's script ends
// with the command's exit status, or 99 when a check of its own failed.
#include "support/cli_support.h"

#include "tools/analysis/denoise.h"
#include "tools/sound/frame_stream.h"

#include "engine/error.h"
#include "engine/module.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <limits>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

// Runs shell scripts against the norvane command and checks its exit status and, where a case
// names one, a piece of its stderr. The first three tests are tables of cases handed to run_cases,
// which builds a scratch directory for each case, passes over cases the host cannot stage, and
// runs the script through /bin/sh with the paths in environment variables. The last test leaves
// the command aside and calls the denoise functions directly, with a source whose length changes
// when it is rewound. The tests are compiled only when NORVANE_CLI_PATH is defined.
struct ShellCase {
    const char *what;
    std::string script; // run by /bin/sh in the scratch directory
    // Compared with the whole script's exit status, so a script saves the command's status in s
    // before its own checks overwrite $?. In these tables 2 goes with a request refused and 1 with
    // a write or a temporary directory that failed.
    int status;
    std::string message = {}; // a part of stderr, when not empty
    // Cases fill these flags by position, so the earlier ones must be written out to reach a later
    // one: 0, "", false, true asks for ACLs only.
    bool needs_full = false;    // the full device node
    bool needs_acl = false;     // setfacl and setfattr, on a file system that keeps ACLs
    bool needs_root = false;    // runs a part as another user
};

// The step of 0.05 radians a sample makes about 382 Hz at 48000 Hz, and the peak of 0.3 stays well
// inside full scale.
std::vector<float> tone(std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return x;
}

// ACL support depends on the file system as well as on the tools, so this sets a real entry on a
// file inside the case's own directory. The path follows the script as an argument, which sh -c
// hands over as $0.
bool acl_works(const ScratchDir &dir) {
    write_text(dir / ".acl-probe", "");
    const CommandResult r = run_program(
        "/bin/sh", {"-c", "command -v setfattr >/dev/null && setfacl -m u:nobody:r \"$0\" 2>/dev/null", dir / ".acl-probe"},
        dir);
    // The probe goes away again so that the script starts with only the files it expects.
    std::filesystem::remove(dir / ".acl-probe");
    return r.status == 0;
}

void run_cases(const std::vector<ShellCase> &cases) {
    for (const ShellCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop, so no case sees files or links left by the one before.
        ScratchDir dir;
        write_wav(dir / "in.wav", Wav{48000, {tone(48000)}});
        std::vector<float> with_nan = tone(48000);
        // One bad sample, well inside the 48000, is enough to draw the warning that the
        // closed-stderr cases look for.
        with_nan[1000] = std::numeric_limits<float>::quiet_NaN();
        write_wav(dir / "nan.wav", Wav{48000, {with_nan}});
        // The node is made only for cases that ask for it, since mknod usually needs privileges. A
        // failure skips this case with continue; GTEST_SKIP would return from the function and
        // drop the cases after it.
        if (c.needs_full && ::mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
            std::printf("skipped (mknod not allowed here): %s\n", c.what);
            continue;
        }
        if (c.needs_acl && !acl_works(dir)) {
            std::printf("skipped (no ACLs here): %s\n", c.what);
            continue;
        }
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("skipped (needs root to act as another user): %s\n", c.what);
            continue;
        }
        // Status 98 keeps a failed cd apart from the 99 of a script's own check and from the
        // statuses the cases expect.
        const std::string script = "cd \"$D\" || exit 98\n" + c.script;
        // Paths travel as environment variables and the scripts quote them, so a space or quote in
        // a path cannot change the script. The two macros must be string literals, as they are
        // joined to their neighbours at compile time.
        const CommandResult r = run_program(
            "/bin/sh", {"-c", script}, dir,
            {"D=" + dir.path().string(), "NV=" NORVANE_CLI_PATH, "G=" NORVANE_SOURCE_DIR "/examples/denoise.json"});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.message.empty()) {
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        }
    }
}

// Whatever descriptor is closed, nothing meant for it reaches a file.
TEST(CliHostile, ClosedStandardDescriptors) {
    // A newly opened file takes the lowest free descriptor, so with stderr closed the sound file
    // itself could become descriptor 2 and receive the warnings. That is why these scripts grep
    // out.wav for message text. The last case also checks size: 192044 bytes is a 44-byte header
    // plus 48000 samples of 4 bytes.
    run_cases({
        {"a warning with stderr closed stays out of the sound file",
         "\"$NV\" render \"$G\" -i nan.wav -o out.wav 2>&-; s=$?\n"
         "grep -q warning out.wav && exit 99; exit $s",
         0},
        {"a CSV asked of a closed stdout is refused, no sound file made",
         "\"$NV\" render \"$G\" -i in.wav -o out.wav --csv - -q >&-; s=$?\n"
         "test -e out.wav && exit 99; exit $s",
         2, "standard output: is closed"},
        {"sound asked of a closed stdout", "\"$NV\" render \"$G\" -i in.wav -o - -q >&-", 2,
         "standard output: is closed"},
        {"onsets with stdout closed", "\"$NV\" onsets in.wav >&-", 2, "standard output: is closed"},
        {"a closed stdin as the input", "\"$NV\" render \"$G\" -i - -o out.wav -q <&-", 2,
         "standard input: is closed"},
        {"a directory on stdin", "\"$NV\" render \"$G\" -i - -o out.wav -q < .", 2,
         "standard input: is a directory"},
        {"all three closed, the sound still whole",
         "\"$NV\" render \"$G\" -i nan.wav -o out.wav <&- >&- 2>&-; s=$?\n"
         "test \"$(wc -c < out.wav)\" -ge 192044 || exit 99; grep -q -e warning -e norvane out.wav && exit 99; exit $s",
         0},
    });
}

// Nothing a user owns is replaced, half-written or widened.
TEST(CliHostile, OutputTargets) {
    // Most scripts keep a copy or a known content and compare it after the command. The name that
    // is too long has 256 zeros plus .wav, 260 bytes against the usual limit of 255. In the sticky
    // directory mode 666 lets the other user write to the file but not replace it, and chmod 755
    // on the scratch directory lets that user reach it. In the last batch, in/ exists and x/ does
    // not, so a missing in/o.wav shows that the directories were checked before the first write.
    run_cases({
        {"a loop of links as the output is refused and left as it is",
         "ln -s b.wav a.wav; ln -s a.wav b.wav\n"
         "\"$NV\" render \"$G\" -i in.wav -o a.wav -q; s=$?\n"
         "test -L a.wav && test -L b.wav || exit 99; exit $s",
         2, "a.wav: is a symbolic link that leads to no file"},
        {"onsets appended to its own input", "cp in.wav keep.wav\n\"$NV\" onsets in.wav >> in.wav; s=$?\n"
                                             "cmp -s in.wav keep.wav || exit 99; exit $s",
         2, "is the same file as the input in.wav"},
        {"denoise's report into a full device keeps the old output",
         "echo old > keep.wav\n\"$NV\" denoise in.wav -o keep.wav > full; s=$?\n"
         "test \"$(cat keep.wav)\" = old || exit 99; exit $s",
         1, "No space left on device", true},
        {"demo's summary into a full device writes no file",
         "\"$NV\" demo -o d > full; s=$?\nls d/*.wav d/*.png 2>/dev/null && exit 99; exit $s", 1,
         "No space left on device", true},
        {"a new file gets 0666 less the umask, as touch gives",
         "umask 002; \"$NV\" render \"$G\" -i in.wav -o new.wav -q; s=$?; touch t\n"
         "test \"$(stat -c %a new.wav)\" = \"$(stat -c %a t)\" || exit 99; exit $s",
         0},
        {"a new file in a directory with a default ACL gets what touch gets",
         "mkdir d; setfacl -d -m u::rw,g::rw,o::r d\n\"$NV\" render \"$G\" -i in.wav -o d/new.wav -q; s=$?; touch d/t\n"
         "test \"$(getfacl -c d/new.wav | grep -v '^#')\" = \"$(getfacl -c d/t | grep -v '^#')\" || exit 99; exit $s",
         0, "", false, true},
        {"a replaced file keeps its ACL and its group's share",
         "cp in.wav acl.wav; setfacl -m u:nobody:rw,g::r,m::rw acl.wav; getfacl -c acl.wav > before\n"
         "\"$NV\" render \"$G\" -i in.wav -o acl.wav -q; s=$?\n"
         "getfacl -c acl.wav | cmp -s before - || exit 99; exit $s",
         0, "", false, true},
        {"a replaced file keeps its user attributes",
         "cp in.wav x.wav; setfattr -n user.origin -v field x.wav\n"
         "\"$NV\" render \"$G\" -i in.wav -o x.wav -q; s=$?\n"
         "test \"$(getfattr --only-values -n user.origin x.wav)\" = field || exit 99; exit $s",
         0, "", false, true},
        {"a name too long for the directory is refused before any work",
         "\"$NV\" render \"$G\" -i in.wav -o \"$(printf '%0256d' 0).wav\" -q", 2, "too long"},
        {"another user's file in a sticky directory is refused before any work",
         "chmod 755 .; mkdir st; chmod 1777 st; cp in.wav st/f.wav; chmod 666 st/f.wav\n"
         "setpriv --reuid=65534 --regid=65534 --clear-groups \"$NV\" render \"$G\" -i in.wav -o st/f.wav -q",
         2, "belongs to another user", false, false, true},
        {"a batch whose output would be the graph file",
         "cp \"$G\" g.json; cp in.wav g.wav; cp g.json keep.json\n"
         "\"$NV\" render g.json -i in.wav -i g.wav -o '{name}.json' -q; s=$?\n"
         "cmp -s g.json keep.json || exit 99; exit $s",
         2, "g.json: is the same file as the input g.json"},
        {"a batch with an output directory missing writes nothing",
         "mkdir in; cp in.wav x.wav\n\"$NV\" render \"$G\" -i in.wav -i x.wav -o '{name}/o.wav' -q; s=$?\n"
         "test -e in/o.wav && exit 99; exit $s",
         2, "no such directory x"},
    });
}

TEST(CliHostile, ExitCodesAndMessages) {
    run_cases({
        {"--help into a full device", "\"$NV\" --help > full", 1, "No space left on device", true},
        {"render --help into a full device", "\"$NV\" render --help > full", 1, "No space left on device", true},
        {"--version into a full device", "\"$NV\" --version > full", 1, "No space left on device", true},
        {"a CSV into a full device says why", "\"$NV\" render \"$G\" -i in.wav -o o.wav --csv - -q > full", 1,
         "standard output: cannot write: No space left on device", true},
        {"a frame of 4 at block size 1 gives the real rule",
         "\"$NV\" render --chain 'DWT frame=4 | IDWT frame=4' --block-size 1 -i in.wav -o o.wav -q", 2,
         "a frame is at least 8 samples"},
        {"a missing TMPDIR is named", "cat in.wav | TMPDIR=\"$D/gone\" \"$NV\" onsets -", 1, "/gone (TMPDIR)"},
        {"a megabyte-long key gives a short line",
         "{ printf '{\"buffers\": [{\"frames\": 1024}], \"'; head -c 1000000 /dev/zero | tr '\\0' k; "
         "printf '\": 1}'; } > g.json\n\"$NV\" check g.json 2> err; s=$?; cat err >&2\n"
         "test \"$(wc -c < err)\" -lt 400 || exit 99; exit $s",
         2, "(1000000 bytes)"},
        {"escape sequences in an id do not reach the terminal",
         "printf '{\"buffers\": [{\"frames\": 1024}], \"units\": [{\"id\": \"y\", \"unit\": \"IDWT\", "
         "\"inputs\": [\"a\\\\u001b[2J\", 0, 1024, 0]}], \"outputs\": [\"y\"]}' > g.json\n"
         "\"$NV\" check g.json 2> err; s=$?; cat err >&2\n"
         "grep -q \"$(printf '\\033')\" err && exit 99; exit $s",
         2, "a\\x1b[2J"},
    });
}

// A file that changes between denoise's two passes: the second pass gives
// fewer frames, or more, than the first measured.
class ChangingSource final : public SoundSource {
public:
    // The samples cover the first pass only, so first must be above zero whenever second is, or
    // the modulo in read would divide by zero.
    ChangingSource(std::size_t first, std::size_t second) : first_(first), second_(second), samples_(tone(first)) {}
    int channels() const override { return 1; }
    double sample_rate() const override { return 48000.0; }
    // Still reports the first length after a rewind, so the change shows only in how many frames
    // read delivers.
    std::optional<std::size_t> length() const override { return first_; }
    std::size_t read(float *data, std::size_t frames) override {
        // Before any rewind the end is first_, and after one or more it is second_.
        const std::size_t end = passes_ == 0 ? first_ : second_;
        const std::size_t n = std::min(frames, end - at_);
        // A grown pass wraps round to the start of the samples: with 48000 held, frame 50000
        // repeats sample 2000.
        for (std::size_t i = 0; i < n; ++i) data[i] = samples_[(at_ + i) % samples_.size()];
        // n never exceeds end - at_, so at_ stops at the end and the unsigned subtraction above
        // cannot wrap. From there on read returns 0.
        at_ += n;
        return n;
    }
    bool rewind() override {
        // Counting the rewind is what switches read to the second length.
        ++passes_;
        at_ = 0;
        return true;
    }

private:
    std::size_t first_, second_, at_ = 0;
    int passes_ = 0;
    std::vector<float> samples_;
};

TEST(CliHostile, DenoiseRefusesAnInputThatChangedBetweenPasses) {
    const auto module = Module::open(NORVANE_MODULE_PATH);
    const struct {
        // The plan is measured on 48000 frames, so the second pass falls 28000 short in one case
        // and runs 42000 over in the other.
        const char *what;
        std::size_t second;
    } cases[] = {{"cut short", 20000}, {"grown", 90000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ChangingSource source(48000, c.second);
        DenoiseSettings settings;
        const DenoisePlan plan = plan_denoise(source, *module, settings);
        // Has to come between plan and apply: it puts the source back at frame 0 and into its
        // changed state.
        source.rewind();
        DiscardSink sink;
        // Only the exception counts here, so the sink's content is not looked at.
        EXPECT_THROW(apply_denoise(source, sink, *module, settings, plan), Error);
    }
}

} // namespace
} // namespace norvane::test

#endif
