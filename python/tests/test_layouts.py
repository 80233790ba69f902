"""Arrays in NumPy's conventions: every layout and dtype is either read
right (the samples the same data gives as float32 frames x channels) or
refused with a message that says what to do; arguments are checked by
name; the command's warnings are Python warnings."""

import pickle
import warnings

import numpy as np
import pytest

import norvane
from conftest import signal, write_wav

RATE = 48000
CHAIN = "DWT frame=512 hop=0.25 window=hann | WT_SoftThreshold threshold=0.05 | IDWT"
stereo = signal(6000, channels=2, seed=3).astype(np.float32)
one_reader = {"block_size": 64, "buffers": [{"frames": 512}],
              "units": [{"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:0", "frame": 512}},
                        {"id": "y", "unit": "IDWT", "inputs": {"chain": "a", "frame": 512}}],
              "outputs": ["y"]}

FUNCTIONS = [
    ("render", lambda x, **k: norvane.Graph.from_chain(CHAIN).render(x, RATE, **k)),
    ("denoise", lambda x, **k: norvane.denoise(x, RATE, **k)),
    ("onsets", lambda x, **k: norvane.onsets(x, RATE, **k)),
    ("scalogram", lambda x, **k: norvane.scalogram(x, RATE, CHAIN, "WT_SoftThreshold", **k)),
]

# dtype, how the float32 samples become that dtype; None: refused.
DTYPES = [
    ("<f4", lambda x: x.astype("<f4")),
    (">f4", lambda x: x.astype(">f4")),
    (">f8", lambda x: x.astype(">f8")),
    ("<i2", lambda x: np.round(x * 32767).astype("<i2")),
    (">i2", lambda x: np.round(x * 32767).astype(">i2")),
    (">i4", lambda x: np.round(x * 2**31 * 0.99).astype(">i4")),
    ("int64", None),
]


def native(x):
    """The samples as the package reads them: integers scaled as PCM."""
    if x.dtype.kind == "i":
        return (x.astype(np.float64) / 2.0 ** (8 * x.dtype.itemsize - 1)).astype(np.float32)
    return x.astype(np.float32)


@pytest.mark.parametrize("fname,call", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
@pytest.mark.parametrize("dname,make", DTYPES, ids=[d[0] for d in DTYPES])
def test_each_dtype_is_read_right_or_refused(fname, call, dname, make):
    if make is None:
        with pytest.raises(ValueError, match="int64"):
            call(stereo.astype(np.int64))
        return
    x = make(stereo)
    assert np.array_equal(call(x), call(native(x)))


@pytest.mark.parametrize("fname,call", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_channels_first_is_the_transpose(fname, call):
    expected = call(stereo)
    got = call(np.ascontiguousarray(stereo.T), channels_first=True)
    if fname in ("render", "denoise"):
        got = got.T
    assert np.array_equal(got, expected)


@pytest.mark.parametrize("fname,call", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_channels_frames_arrays_are_refused_with_the_transpose(fname, call):
    with pytest.raises(ValueError, match=r"44100 channels of 2 frames.*x\.T or channels_first=True"):
        call(np.zeros((2, 44100), np.float32))


def test_a_stream_of_a_million_channels_is_refused():
    with pytest.raises(ValueError, match="channels=1000000: must be from 1 to 64"):
        norvane.Graph.from_chain(CHAIN).stream(48000, 10**6)


# Arguments of the wrong type or out of range name the keyword.
ARGUMENT_CASES = [
    ("frame too large", lambda: norvane.denoise(stereo, RATE, frame=2**40), ValueError, r"frame=1099511627776"),
    ("gap a float", lambda: norvane.onsets(stereo, RATE, gap=2.5), TypeError, r"gap= must be an integer, not float"),
    ("threshold text", lambda: norvane.onsets(stereo, RATE, threshold="0.1"), TypeError,
     r"threshold= must be a number, not str"),
    ("align a number", lambda: norvane.denoise(stereo, RATE, align=1), TypeError, r"align= must be True or False"),
    ("rate text", lambda: norvane.denoise(stereo, "48000"), TypeError, r"sample_rate= must be a number"),
    ("unit a number", lambda: norvane.scalogram(stereo, RATE, CHAIN, 3), TypeError, r"unit= must be a string"),
    ("unit unknown", lambda: norvane.scalogram(stereo, RATE, CHAIN, "nope"), ValueError, r"^unit=nope: no unit"),
    ("wavelet kind", lambda: norvane.denoise(stereo, RATE, wavelet=99), ValueError, r"wavelet=99: must be from 0 to 41"),
    ("threads zero", lambda: norvane.onsets(stereo, RATE, threads=0), ValueError, r"threads=0: must be from 1"),
    ("hop below a block", lambda: norvane.onsets(stereo, RATE, hop=0.05), ValueError, r"^hop=0\.05"),
]


@pytest.mark.parametrize("name,call,error,message", ARGUMENT_CASES, ids=[c[0] for c in ARGUMENT_CASES])
def test_arguments_are_checked_by_name(name, call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_the_memory_limit_applies():
    big = {"block_size": 64, "buffers": [{"frames": 2**24}] * 40,
           "units": [{"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:0", "frame": 512}},
                     {"id": "y", "unit": "IDWT", "inputs": {"chain": "a", "frame": 512}}],
           "outputs": ["y"]}
    g = norvane.Graph.from_dict(big)
    with pytest.raises(ValueError, match="max_memory="):
        g.render(stereo[:, 0], RATE)
    with pytest.raises(ValueError, match="max_memory="):
        g.stream(RATE)
    small = norvane.Graph.from_chain(CHAIN)
    with pytest.raises(ValueError, match="max_memory="):
        small.render(stereo, RATE, max_memory=1000)


def test_a_graph_of_one_channel_refuses_stereo_unless_per_channel():
    g = norvane.Graph.from_dict(one_reader)
    with pytest.raises(ValueError, match=r"channel 2 would be lost; give per_channel=True"):
        g.render(stereo, RATE)
    both = g.render(stereo, RATE, per_channel=True)
    assert both.shape == stereo.shape
    for c in range(2):
        assert np.array_equal(both[:, c], g.render(stereo[:, c], RATE))


def test_read_gives_an_int_rate(tmp_path):
    path = write_wav(tmp_path / "a.wav", stereo, 44100)
    x, rate = norvane.read(path)
    assert type(rate) is int and rate == 44100
    x2, _ = norvane.read(path, channels_first=True)
    assert np.array_equal(x2, x.T)


def test_the_commands_warnings_are_norvane_warnings(tmp_path):
    with pytest.warns(norvane.NorvaneWarning, match="wavelet"):
        norvane.Graph.from_chain("DWT frame=512 wavelet=57 | IDWT")
    path = tmp_path / "cut.wav"
    write_wav(path, np.round(stereo * 30000).astype(np.int16))
    data = path.read_bytes()
    path.write_bytes(data[:len(data) - 1000])
    with pytest.warns(norvane.NorvaneWarning, match="ends before its header says"):
        norvane.read(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error", norvane.NorvaneWarning)
        with pytest.raises(norvane.NorvaneWarning, match="clipped"):
            norvane.write(tmp_path / "loud.wav", stereo * 4, RATE, bits=16)


def test_a_file_graph_travels_by_its_content(tmp_path, monkeypatch):
    import json
    (tmp_path / "g.json").write_text(json.dumps(one_reader))
    monkeypatch.chdir(tmp_path)
    g = norvane.Graph.from_file("g.json")
    sent = pickle.dumps(g)
    monkeypatch.chdir("/")
    back = pickle.loads(sent)
    assert np.array_equal(back.render(stereo[:, 0], RATE), g.render(stereo[:, 0], RATE))
