"""Rendering through the package gives the samples `norvane render` writes,
whatever the array's dtype and memory layout, and a stream gives the same
as one render whatever its block lengths."""

import csv
import json
import os
import re

import numpy as np
import pytest

import norvane
from conftest import read_wav, signal, write_wav

SOURCE = os.environ.get("NORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DENOISE_JSON = os.path.join(SOURCE, "examples", "denoise.json")
CHAIN = "DWT frame=512 hop=0.25 window=hann wavelet=daub8 | WT_SoftThreshold threshold=0.02 | IDWT"
DETECTOR = "DWT frame=1024 hop=0.25 window=hann | WT_ModulusSum"

mono64 = signal(9000)
stereo64 = signal(9000, channels=2)
pcm16 = np.round(stereo64 * 32767).astype(np.int16)
pcm32 = np.round(stereo64 * 2147483000).astype(np.int32)
pcm8 = np.round(128 + mono64 * 127).astype(np.uint8)

# name, array given to the package, the same samples contiguous for the
# WAV file, and the graph: file path or chain.
CASES = [
    ("mono float32", mono64.astype(np.float32), None, CHAIN),
    ("stereo float32 interleaved", stereo64.astype(np.float32), None, CHAIN),
    ("stereo float32 column-major", np.asfortranarray(stereo64.astype(np.float32)), None, CHAIN),
    ("mono float64", mono64, None, CHAIN),
    ("stereo float64", stereo64, None, CHAIN),
    ("mono int16", pcm16[:, 0].copy(), None, CHAIN),
    ("stereo int16", pcm16, None, CHAIN),
    ("every other frame", stereo64.astype(np.float32)[::2], None, CHAIN),
    ("reversed", mono64.astype(np.float32)[::-1], None, CHAIN),
    ("one column of stereo", stereo64.astype(np.float32)[:, 1], None, CHAIN),
    ("int16 strided", pcm16[1::3, 0], None, CHAIN),
    ("stereo int32", pcm32, None, CHAIN),
    ("mono uint8", pcm8, None, CHAIN),
    ("graph file", mono64.astype(np.float32), None, DENOISE_JSON),
    ("detector output", mono64.astype(np.float32), None, DETECTOR),
    ("shorter than a block", mono64.astype(np.float32)[:50], None, CHAIN),
]


def graph_of(source):
    return norvane.Graph.from_file(source) if source.endswith(".json") else norvane.Graph.from_chain(source)


def command_graph(source):
    return [source] if source.endswith(".json") else ["--chain", source]


@pytest.mark.parametrize("name,x,_,source", CASES, ids=[c[0] for c in CASES])
def test_render_equals_the_command(cli, tmp_path, name, x, _, source):
    wav = write_wav(tmp_path / "in.wav", np.ascontiguousarray(x))
    out = tmp_path / "out.wav"
    # The command keeps an integer input's sample type unless told otherwise.
    cli("render", *command_graph(source), "-i", wav, "-o", out, "--bits", "float", "-q")
    expected = read_wav(out)
    got = graph_of(source).render(x, 48000)
    assert got.dtype == np.float32
    assert got.shape == expected.shape
    assert np.array_equal(got, expected)


def test_control_outputs_equal_the_commands_csv(cli, tmp_path):
    x = signal(12000).astype(np.float32)
    wav = write_wav(tmp_path / "in.wav", x)
    cli("render", "--chain", DETECTOR, "-i", wav, "-o", tmp_path / "out.wav", "--csv", tmp_path / "rows.csv", "-q")
    with open(tmp_path / "rows.csv") as f:
        rows = list(csv.DictReader(f))
    result = norvane.Graph.from_chain(DETECTOR).render(x, 48000, outputs="all")
    expected = np.array([float(r["WT_ModulusSum"]) for r in rows], dtype=np.float32)
    assert np.array_equal(result.control["WT_ModulusSum"], expected)
    # The DWT's chain value names its buffer in the blocks with a new frame.
    chain = result.control["DWT"]
    assert set(np.unique(chain)) == {-1.0, 0.0}
    assert np.allclose(result.block_times[: len(rows)], [float(r["time"]) for r in rows], atol=1e-6)


def test_a_dict_renders_as_the_file_it_came_from():
    with open(DENOISE_JSON) as f:
        design = json.load(f)
    x = signal(5000).astype(np.float32)
    from_file = norvane.Graph.from_file(DENOISE_JSON).render(x, 48000)
    assert np.array_equal(norvane.Graph.from_dict(design).render(x, 48000), from_file)


def test_align_removes_the_latency():
    # No window and no overlap: the chain gives back its input, late by
    # the frame size less the block size.
    g = norvane.Graph.from_chain("DWT frame=256 hop=1 window=none wavelet=daub4 | IDWT")
    x = signal(3000).astype(np.float32)
    late = g.render(x, 48000)
    aligned = g.render(x, 48000, align=True)
    assert g.latency == 256 - 64
    assert aligned.shape == x.shape
    assert np.array_equal(aligned[: len(x) - g.latency], late[g.latency:])
    assert np.allclose(aligned, x, atol=1e-5)


@pytest.mark.parametrize("frame", ["1e30", "-1e30", "0", "4096"])
def test_an_idwt_frame_out_of_range_has_the_latency_of_the_transform(frame):
    # The IDWT takes such a frame size as the transform's own, and so does
    # the latency the package reports and removes, as the command's does.
    g = norvane.Graph.from_chain(f"DWT frame=256 hop=1 window=none wavelet=daub4 | IDWT frame={frame}")
    assert g.latency == 256 - 64


def test_outputs_by_id_render_those_units():
    g = norvane.Graph.from_chain(DETECTOR)
    x = signal(4000).astype(np.float32)
    both = g.render(x, 48000, outputs=["DWT", "WT_ModulusSum"])
    assert both.shape == (4000, 2)
    assert np.array_equal(both[:, 1], g.render(x, 48000))


def with_block_size(path, block_size):
    with open(path) as f:
        design = json.load(f)
    design["block_size"] = block_size
    return norvane.Graph.from_dict(design)


STREAMS = [
    ("mono chain", lambda: graph_of(CHAIN), 1),
    ("stereo chain", lambda: graph_of(CHAIN), 2),
    ("graph file", lambda: graph_of(DENOISE_JSON), 1),
    ("detector", lambda: graph_of(DETECTOR), 1),
    ("block size 256", lambda: with_block_size(DENOISE_JSON, 256), 1),
]


@pytest.mark.parametrize("name,make,channels", STREAMS, ids=[s[0] for s in STREAMS])
def test_stream_in_random_blocks_equals_one_render(name, make, channels):
    g = make()
    x = signal(20000, channels=channels).astype(np.float32)
    s = g.stream(48000, channels=channels)
    rng = np.random.default_rng(7)
    pieces, at = [], 0
    while at < len(x):
        n = int(rng.choice([0, 1, 2, 63, 64, 65, 100, 333, 1000]))
        pieces.append(s.process(x[at:at + n]))
        at += n
    streamed = np.concatenate(pieces)
    rendered = g.render(x, 48000)
    fifo = s.latency - s.graph_latency
    assert fifo == g.block_size - 1
    assert s.graph_latency == g.latency
    assert streamed.shape == rendered.shape
    assert not streamed[:fifo].any()
    assert np.array_equal(streamed[fifo:], rendered[: len(x) - fifo])


def test_stream_set_and_get():
    chain = "DWT frame=256 hop=0.25 window=hann | WT_SoftThreshold threshold=0.5 | IDWT"
    x = signal(6000).astype(np.float32)
    reference = norvane.Graph.from_chain(chain.replace("0.5", "0.01")).stream(48000)
    by_label = norvane.Graph.from_chain(chain).stream(48000)
    by_index = norvane.Graph.from_chain(chain).stream(48000)
    by_label.set("WT_SoftThreshold", "threshold", 0.01)
    by_index.set("WT_SoftThreshold", 1, "0.01")
    expected = reference.process(x)
    assert np.array_equal(by_label.process(x), expected)
    assert np.array_equal(by_index.process(x), expected)

    # get() reads the unit's output after the last block: the same value
    # the render's per-block outputs hold for that block.
    detector = norvane.Graph.from_chain(DETECTOR)
    s = detector.stream(48000)
    s.process(x[:64 * 40])
    # Block 40 has run once the FIFO has taken 40 whole blocks.
    control = detector.render(x, 48000, outputs="all").control
    assert s.get("WT_ModulusSum") == control["WT_ModulusSum"][39]


# The analysis tools against their commands: the same settings, the same
# result. Each case: the package's call, the command's arguments after the
# input file, and how to read the command's answer.
TOOLS = [
    ("denoise", lambda x, n: norvane.denoise(x, 48000), ["denoise", "IN", "-o", "OUT", "-q"], "wav"),
    ("denoise settings", lambda x, n: norvane.denoise(x, 48000, 0.5, wavelet="daub4", frame=1024, hop=0.5, align=False),
     ["denoise", "IN", "-o", "OUT", "-q", "--strength", "0.5", "--wavelet", "daub4", "--frame", "1024", "--hop",
      "0.5", "--no-align"], "wav"),
    ("denoise fixed settings", lambda x, n: norvane.denoise(x, 48000, fixed=True, frame=1024),
     ["denoise", "IN", "-o", "OUT", "-q", "--fixed", "--frame", "1024"], "wav"),
    ("denoise smooth and blend settings", lambda x, n: norvane.denoise(x, 48000, smooth=1, blend=0),
     ["denoise", "IN", "-o", "OUT", "-q", "--smooth", "1", "--blend", "0"], "wav"),
    ("denoise causal", lambda x, n: norvane.denoise(x, 48000, causal=True, causal_span=0.2),
     ["denoise", "IN", "-o", "OUT", "-q", "--causal", "--causal-span", "0.2"], "wav"),
    ("denoise without the gate", lambda x, n: norvane.denoise(x, 48000, profile=n, gate=False),
     ["denoise", "IN", "-o", "OUT", "-q", "--profile", "NOISE", "--no-gate"], "wav"),
    ("denoise profile file settings", lambda x, n: norvane.denoise(x, 48000, profile=n),
     ["denoise", "IN", "-o", "OUT", "-q", "--profile", "NOISE"], "wav"),
    ("denoise profile array settings", lambda x, n: norvane.denoise(x, 48000, profile=norvane.read(n)[0]),
     ["denoise", "IN", "-o", "OUT", "-q", "--profile", "NOISE"], "wav"),
    ("denoise profile_from", lambda x, n: norvane.denoise(x, 48000, profile_from=(0.1, 0.35)),
     ["denoise", "IN", "-o", "OUT", "-q", "--profile-from", "0.1:0.35"], "wav"),
    ("onsets", lambda x, n: norvane.onsets(x, 48000), ["onsets", "IN", "--time", "samples"], "samples"),
    ("onsets settings", lambda x, n: norvane.onsets(x, 48000, threshold=0.05, gap=4, frame=1024, hop=0.25, wavelet=18),
     ["onsets", "IN", "--time", "samples", "--threshold", "0.05", "--gap", "4frames", "--frame", "1024", "--hop", "0.25",
      "--wavelet", "haar"], "samples"),
]


@pytest.mark.parametrize("name,call,args,answer", TOOLS, ids=[t[0] for t in TOOLS])
def test_tools_equal_their_commands(cli, tmp_path, name, call, args, answer):
    x = signal(30000, channels=2 if "settings" in name else 1, seed=4).astype(np.float32)
    wav = write_wav(tmp_path / "in.wav", x)
    # Noise alone, of another seed, for the profiles: one channel serves both.
    noise = write_wav(tmp_path / "noise.wav", (0.05 * np.random.default_rng(9).standard_normal(20000)).astype(np.float32))
    out = str(tmp_path / "out.wav")
    done = cli(*[{"IN": wav, "OUT": out, "NOISE": noise}.get(a, a) for a in args])
    got = call(x, noise)
    if answer == "wav":
        assert np.array_equal(got, read_wav(out))
    else:
        samples = [int(line) for line in done.stdout.split()]
        assert len(samples) > 0
        assert np.array_equal(np.round(got * 48000).astype(int), samples)
    if name.startswith("denoise "):
        # Each setting reaches the chain: the output is not the default's.
        assert not np.array_equal(got, norvane.denoise(x, 48000))


def test_catalogue_is_what_the_command_lists(cli):
    listing = cli("units").stdout
    units = norvane.units()
    assert f"{len(units)} units registered by " in listing
    for u in units:
        # `norvane units NAME` prints the unit, then for DWT and IDWT the
        # kind names, which norvane.wavelets() gives, and for the units
        # that work by level the band of each level.
        shown = re.split(r"\n\n(?:Window kinds|Scale levels)", cli("units", u.name).stdout)[0].rstrip("\n")
        assert str(u) == shown
    assert norvane.wavelets()[18] == "haar" and len(norvane.wavelets()) == 42


# file name, type=, bits=: the same choices the command's --type and --bits make.
WRITES = [
    ("16-bit WAV, dithered", "out.wav", None, 16),
    ("24-bit WAV", "out.wav", None, "24"),
    ("float WAV", "out.wav", None, "float"),
    ("FLAC by type, no extension", "out", "flac", None),
    ("16-bit FLAC by type", "out", "flac", 16),
    ("AIFF by extension", "out.aiff", None, None),
]


@pytest.mark.parametrize("name,file,type_,bits", WRITES, ids=[w[0] for w in WRITES])
def test_write_makes_the_commands_file(cli, tmp_path, name, file, type_, bits):
    x = signal(20000, channels=2, seed=6).astype(np.float32)
    wav = write_wav(tmp_path / "in.wav", x)
    ours, theirs = tmp_path / ("py-" + file), tmp_path / ("cli-" + file)
    args = ["render", "--chain", CHAIN, "-i", wav, "-o", theirs, "-q"]
    args += ["--type", type_] if type_ else []
    args += ["--bits", bits] if bits else []
    cli(*args)
    norvane.write(ours, norvane.Graph.from_chain(CHAIN).render(x, 48000), 48000, type=type_, bits=bits)
    assert ours.read_bytes() == theirs.read_bytes()
