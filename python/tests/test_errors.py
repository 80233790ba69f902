"""Bad input raises ValueError (files that cannot be opened: OSError) with
the message the command prints for the same mistake."""

import math
import re

import numpy as np
import pytest

import norvane
from conftest import signal, write_wav

GOOD = "DWT frame=512 hop=0.25 window=hann | WT_SoftThreshold threshold=0.05 | IDWT"
mono = signal(4000).astype(np.float32)


def graph_file(tmp_path, text):
    path = tmp_path / "graph.json"
    path.write_text(text)
    return str(path)


GRAPH_TWO_CHANNELS = """{"block_size": 64, "buffers": [{"frames": 512}],
  "units": [{"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:1", "frame": 512}},
            {"id": "y", "unit": "IDWT", "inputs": {"chain": "a", "frame": 512}}],
  "outputs": ["y"]}"""

# name, what the package is given, the command's arguments (IN: the input
# file, OUT: an output file, GRAPH: a graph file holding `graph`), the
# exception, and the graph file's text if any.
CASES = [
    ("unknown unit", lambda g: norvane.Graph.from_chain("DWT | WT_Nope | IDWT"),
     ["render", "--chain", "DWT | WT_Nope | IDWT", "-i", "IN", "-o", "OUT"], ValueError, None),
    ("unknown label", lambda g: norvane.Graph.from_chain("DWT | WT_SoftThreshold thresh=0.1 | IDWT"),
     ["render", "--chain", "DWT | WT_SoftThreshold thresh=0.1 | IDWT", "-i", "IN", "-o", "OUT"], ValueError, None),
    ("missing input", lambda g: norvane.Graph.from_chain("DWT | WT_SoftThreshold | IDWT"),
     ["render", "--chain", "DWT | WT_SoftThreshold | IDWT", "-i", "IN", "-o", "OUT"], ValueError, None),
    ("refused by the module", lambda g: norvane.Graph.from_chain("DWT frame=100 | IDWT").render(mono, 48000),
     ["render", "--chain", "DWT frame=100 | IDWT", "-i", "IN", "-o", "OUT"], ValueError, None),
    ("malformed graph file", lambda g: norvane.Graph.from_file(g),
     ["render", "GRAPH", "-i", "IN", "-o", "OUT"], ValueError, '{"units": [}'),
    ("unknown unit in a file", lambda g: norvane.Graph.from_file(g),
     ["render", "GRAPH", "-i", "IN", "-o", "OUT"], ValueError,
     GRAPH_TWO_CHANNELS.replace('"IDWT"', '"IDTW"')),
    ("channel the input lacks", lambda g: norvane.Graph.from_file(g).render(mono, 48000),
     ["render", "GRAPH", "-i", "IN", "-o", "OUT"], ValueError, GRAPH_TWO_CHANNELS),
    ("no graph file", lambda g: norvane.Graph.from_file("/nonexistent/graph.json"),
     ["render", "/nonexistent/graph.json", "-i", "IN", "-o", "OUT"], OSError, None),
    ("denoise hop", lambda g: norvane.denoise(mono, 48000, hop=0.3),
     ["denoise", "IN", "-o", "OUT", "--hop", "0.3"], ValueError, None),
    ("onset hop below a block", lambda g: norvane.onsets(mono, 48000, hop=0.05),
     ["onsets", "IN", "--hop", "0.05"], ValueError, None),
    ("not a sound file", lambda g: norvane.read(g),
     ["render", "--chain", GOOD, "-i", "GRAPH", "-o", "OUT"], ValueError, "not audio"),
    ("no sound file", lambda g: norvane.read("/nonexistent/in.wav"),
     ["render", "--chain", GOOD, "-i", "/nonexistent/in.wav", "-o", "OUT"], OSError, None),
]


@pytest.mark.parametrize("name,call,args,error,text", CASES, ids=[c[0] for c in CASES])
def test_messages_are_the_commands(cli, tmp_path, name, call, args, error, text):
    graph = graph_file(tmp_path, text) if text else None
    wav = write_wav(tmp_path / "in.wav", mono)
    out = str(tmp_path / "out.wav")
    arguments = [{"IN": wav, "OUT": out, "GRAPH": graph}.get(a, a) for a in args]
    done = cli(*arguments, check=False)
    assert done.returncode == 2
    last = done.stderr.strip().splitlines()[-1]
    with pytest.raises(error) as raised:
        call(graph)
    assert type(raised.value) is error
    # The same words, the command's options spelt as the keywords they are here.
    assert "norvane: " + str(raised.value) == re.sub(r"--([a-z-]+)[ =]", lambda m: m[1].replace("-", "_") + "=", last)


def stream():
    return norvane.Graph.from_chain(GOOD).stream(48000)


# What only the package can be given wrong: arrays, rates, its own options.
PACKAGE_CASES = [
    ("three dimensions", lambda: norvane.Graph.from_chain(GOOD).render(np.zeros((8, 2, 2)), 48000),
     r"x has shape \(8, 2, 2\); give \(frames,\) or \(frames, channels\)"),
    ("no channels", lambda: norvane.Graph.from_chain(GOOD).render(np.zeros((8, 0)), 48000), "no channels"),
    ("complex samples", lambda: norvane.denoise(np.zeros(8, np.complex64), 48000), "dtype complex64"),
    ("text for samples", lambda: norvane.onsets("samples", 48000), "must be a NumPy array of samples, not str"),
    ("NaN sample rate", lambda: norvane.Graph.from_chain(GOOD).render(mono, math.nan),
     "sample_rate=nan: must be a positive number"),
    ("zero sample rate", lambda: norvane.scalogram(mono, 0, GOOD, "IDWT"), "sample_rate=0: must be a positive"),
    ("infinite sample rate", lambda: norvane.Graph.from_chain(GOOD).stream(math.inf), "sample_rate=inf"),
    ("outputs word", lambda: norvane.Graph.from_chain(GOOD).render(mono, 48000, outputs="every"),
     'outputs="every": give None, "all" or a list of unit ids'),
    ("unknown output", lambda: norvane.Graph.from_chain(GOOD).render(mono, 48000, outputs=["nope"]), '"nope"'),
    ("block channels", lambda: stream().process(np.zeros((64, 2), np.float32)),
     "block has 2 channels; the stream was made for 1"),
    ("set unknown unit", lambda: stream().set("WT_SoftTreshold", "threshold", 1),
     'no unit of the graph has this id \\(did you mean "WT_SoftThreshold"\\?\\)'),
    ("set unknown label", lambda: stream().set("WT_SoftThreshold", "treshold", 1),
     'no input labelled "treshold" \\(did you mean "threshold"\\?\\)'),
    ("set wired input", lambda: stream().set("WT_SoftThreshold", "chain", 1), "chain is wired, not a constant"),
    ("set input index", lambda: stream().set("IDWT", 9, 1), "it has no input 9"),
    ("set bad value", lambda: stream().set("WT_SoftThreshold", "threshold", "loud"), "threshold=loud: not a number"),
    ("set out of range", lambda: stream().set("WT_SoftThreshold", "threshold", -3.4e38),
     r"threshold \(input 1 of WT_SoftThreshold\) must be a finite number, 0 or more, not -3.4e\+38"),
    ("set beyond floats", lambda: stream().set("WT_SoftThreshold", 1, 1e300), "not 1e\\+300"),
    ("wavelet name", lambda: norvane.denoise(mono, 48000, wavelet="daub5"), "wavelet daub5: not a wavelet"),
    ("dict not JSON", lambda: norvane.Graph.from_dict({"units": {1, 2}}), "graph: cannot be written as a graph"),
    ("scalogram unit", lambda: norvane.scalogram(mono, 48000, GOOD, "nope"), "nope: no unit of the graph"),
]


@pytest.mark.parametrize("name,call,message", PACKAGE_CASES, ids=[c[0] for c in PACKAGE_CASES])
def test_bad_arguments_raise_value_error(name, call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_unwritable_output_is_os_error(tmp_path):
    with pytest.raises(OSError):
        norvane.write(tmp_path / "missing" / "out.wav", mono, 48000)
    with pytest.raises(ValueError, match="cannot write .mp9"):
        norvane.write(tmp_path / "out.mp9", mono, 48000)
    assert list(tmp_path.iterdir()) == []  # nothing half-written is left


# What a sound file cannot hold is the caller's mistake, told before any
# file is made; and the settings the commands refuse, refused here too.
WRITE_CASES = [
    ("unknown extension", "out.mp9", {}, mono, r"cannot write \.mp9 files; .* \(type= chooses one\)"),
    ("unknown type", "out.wav", {"type": "mp9"}, mono, "type=mp9: not a type that can be written"),
    ("bit depth", "out.wav", {"bits": 12}, mono, "bits=12: not a bit depth"),
    ("bits a bool", "out.wav", {"bits": True}, mono, "bits=True: use 16, 24, 32"),
    ("bits for a coded type", "out.ogg", {"bits": 16}, mono, "Vorbis has no bit depth; bits= is for PCM types"),
    ("float in FLAC", "out.flac", {"bits": "float"}, mono, "FLAC cannot hold 32-bit float samples; bits= can be"),
    ("transposed array", "out.wav", {}, np.zeros((2, 4000), np.float32), r"4000 channels of 2 frames: arrays are \(frames, channels\).*give x\.T or channels_first=True"),
]


@pytest.mark.parametrize("name,file,kwargs,x,message", WRITE_CASES, ids=[c[0] for c in WRITE_CASES])
def test_what_a_sound_file_cannot_hold_is_value_error(tmp_path, name, file, kwargs, x, message):
    with pytest.raises(ValueError, match=message):
        norvane.write(tmp_path / file, x, 48000, **kwargs)
    assert list(tmp_path.iterdir()) == []


# A setting out of the option's range would give an onset in every frame (a
# negative gap), none at all (a NaN threshold) or a frame the module refuses.
SETTING_CASES = [
    ("negative gap", lambda: norvane.onsets(mono, 48000, gap=-3), "gap=-3: must be from 0 to 100000"),
    ("NaN threshold", lambda: norvane.onsets(mono, 48000, threshold=math.nan), "threshold=nan: must be a finite number"),
    ("negative threshold", lambda: norvane.onsets(mono, 48000, threshold=-1), "threshold=-1: must be from 0"),
    ("hop above 1", lambda: norvane.onsets(mono, 48000, hop=2), "hop=2: must be from 0 to 1"),
    ("onset frame", lambda: norvane.onsets(mono, 48000, frame=1000), "frame=1000: must be a power of two from 64"),
    ("onset frame too long", lambda: norvane.onsets(mono, 48000, frame=32768), "frame=32768: must be a power"),
    ("strength above 100", lambda: norvane.denoise(mono, 48000, strength=101), "strength=101: must be from 0"),
    ("denoise frame too long", lambda: norvane.denoise(mono, 48000, frame=32768), "frame=32768: must be a power"),
    ("negative denoise frame", lambda: norvane.denoise(mono, 48000, frame=-1024), "frame=-1024: must be a power"),
]


@pytest.mark.parametrize("name,call,message", SETTING_CASES, ids=[c[0] for c in SETTING_CASES])
def test_settings_the_commands_refuse_are_value_errors(name, call, message):
    with pytest.raises(ValueError, match=message):
        call()


# The noise profile and the estimate's choices, refused when the command
# refuses them: the package's call, the command's arguments (IN: mono, a
# tenth of a second; NOISE: a stereo noise file), and what the package says.
DENOISE_CASES = [
    ("two profiles", lambda n: norvane.denoise(mono, 48000, profile=n, profile_from=(0, 0.05)),
     ["--profile", "NOISE", "--profile-from", "0:0.05"], ValueError, "profile= and profile_from=: give one noise"),
    ("causal with fixed", lambda n: norvane.denoise(mono, 48000, causal=True, fixed=True), ["--causal", "--fixed"],
     ValueError, r"causal=True: the thresholds must follow the signal; not with fixed=True"),
    ("causal span of 0", lambda n: norvane.denoise(mono, 48000, causal=True, causal_span=0),
     ["--causal", "--causal-span", "0"], ValueError, "causal_span=0: must be from 0.01 to 600"),
    ("smooth beyond 64", lambda n: norvane.denoise(mono, 48000, smooth=65), ["--smooth", "65"], ValueError,
     "smooth=65: must be from 0 to 64"),
    ("stretch past the end", lambda n: norvane.denoise(mono, 48000, profile_from=(0, 1)),
     ["--profile-from", "0:1"], ValueError, r"profile_from=\(0, 1\): the input is only 0.0833"),
    ("stretch ending first", lambda n: norvane.denoise(mono, 48000, profile_from=(0.05, 0.01)),
     ["--profile-from", "0.05:0.01"], ValueError, r"profile_from=\(0.05, 0.01\): the end must be after the start"),
    ("stretch before 0", lambda n: norvane.denoise(mono, 48000, profile_from=(-1, 0.05)),
     ["--profile-from", "-1:0.05"], ValueError, r"profile_from=\(-1, 0.05\): the start and end must be seconds, 0"),
    ("stretch not a pair", lambda n: norvane.denoise(mono, 48000, profile_from=0.05), ["--profile-from", "0.05"],
     TypeError, r"profile_from= must be \(start, end\) in seconds, not float 0.05"),
    ("profile of other channels", lambda n: norvane.denoise(mono, 48000, profile=n), ["--profile", "NOISE"],
     ValueError, "the noise profile has 2 channels"),
    ("profile array of other channels", lambda n: norvane.denoise(mono, 48000, profile=np.zeros((4800, 2))),
     ["--profile", "NOISE"], ValueError, "the noise profile has 2 channels"),
    ("profile of no sound", lambda n: norvane.denoise(mono, 48000, profile=np.zeros(0, np.float32)),
     ["--profile-from", "0:0.00001"], ValueError, "the noise profile holds no sound"),
    ("no profile file", lambda n: norvane.denoise(mono, 48000, profile="/nonexistent/noise.wav"),
     ["--profile", "/nonexistent/noise.wav"], OSError, "/nonexistent/noise.wav"),
]


@pytest.mark.parametrize("name,call,args,error,message", DENOISE_CASES, ids=[c[0] for c in DENOISE_CASES])
def test_denoise_refuses_what_the_command_refuses(cli, tmp_path, name, call, args, error, message):
    wav = write_wav(tmp_path / "in.wav", mono)
    noise = write_wav(tmp_path / "noise.wav", signal(4800, channels=2).astype(np.float32))
    done = cli("denoise", wav, "-o", tmp_path / "out.wav", *[noise if a == "NOISE" else a for a in args], check=False)
    assert done.returncode == 2, done.stderr
    with pytest.raises(error, match=message) as raised:
        call(noise)
    assert type(raised.value) is error
