"""The material that scripts/quality measures on, built from Debian's sample
collections with the ground truth known by construction:

  speech   recordings of four speakers (alsa-utils' channel names, and the
           prompts of asterisk-core-sounds in English, Spanish, French and
           Italian), clean, at their own sample rates
  music    excerpts of twelve cues of the Drascula game soundtrack
           (drascula-music) and short pieces played by fluidsynth from the
           TimGM6mb sound font on piano, guitar, strings and organ, dry,
           and on strings, flute, church organ and violin with reverb;
           and two excerpts of each of the five produced recordings of
           asterisk-moh-opsound-wav (8 kHz, CC BY-SA), recorded rather
           than rendered here
  drums    sequences of hits of the sixteen kits of hydrogen-data and
           hydrogen-drumkits, each placed at a known sample
  notes    sequences of single notes and chords of plucked and struck
           instruments, and of sustained and bowed ones (organs, strings,
           violin, cello, winds), each onset played alone (fluidsynth,
           TimGM6mb) and placed at a known sample

Every list is split in two halves by position (even: tune, odd: report), so
that defaults chosen on one half are reported on the other.
"""

import functools
import glob
import os
import subprocess
import tempfile
import warnings
import xml.etree.ElementTree as ElementTree

import numpy as np
import scipy.io.wavfile
import scipy.signal

import aubio

KITS = ["/usr/share/hydrogen/data/drumkits"]
SPEECH = "/usr/share/sounds/alsa"
PROMPTS = "/usr/share/asterisk/sounds"
SCORE = "/usr/share/scummvm/drascula/audio"
RECORDINGS = "/usr/share/asterisk/moh"
SOUND_FONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"


def half(items, which):
    """Items of one half: "tune" the even positions, "report" the odd ones,
    "all" every item."""
    if which == "all":
        return list(items)
    return [x for i, x in enumerate(items) if i % 2 == (0 if which == "tune" else 1)]


# --- reading -------------------------------------------------------------------


def read_any(path, rate=None):
    """A sound file (WAV, FLAC, Ogg) as mono float64 at `rate` (its own rate
    when None), and the rate."""
    if path.endswith(".wav"):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
                r, data = scipy.io.wavfile.read(path)
        except ValueError:  # an AIFF file named .wav: aubio reads it
            return _read_aubio(path, rate)
        if data.dtype == np.int16:
            data = data / 32768.0
        elif data.dtype == np.int32:
            data = data / 2147483648.0
        elif data.dtype == np.uint8:
            data = (data - 128.0) / 128.0
        data = np.asarray(data, dtype=np.float64)
        if data.ndim > 1:
            data = data.mean(axis=1)
        if rate and rate != r:
            data = scipy.signal.resample_poly(data, rate, r)
            r = rate
        return data, r
    return _read_aubio(path, rate)


def _read_aubio(path, rate):
    source = aubio.source(path, rate or 0, 4096)
    parts = []
    while True:
        block, count = source()
        parts.append(np.array(block[:count], dtype=np.float64))
        if count < 4096:
            break
    return np.concatenate(parts), source.samplerate


# --- speech --------------------------------------------------------------------


def prompt_speech(speaker, seed, seconds=6.0):
    """Prompts of one speaker joined with short pauses, about `seconds` long."""
    files = sorted(glob.glob(os.path.join(PROMPTS, speaker, "*.wav")))
    rng = np.random.default_rng(seed)
    parts, total, rate = [], 0.0, 8000
    for i in rng.permutation(len(files)):
        x, rate = read_any(files[i])
        if len(x) < rate // 2 or len(x) > 3 * rate:
            continue
        parts += [x, np.zeros(int(rate * 0.15))]
        total += len(x) / rate + 0.15
        if total >= seconds:
            break
    return np.concatenate(parts)[: int(seconds * rate)], rate


def speech_items():
    """(name, loader) pairs; the loader returns (samples, rate)."""
    items = []
    alsa = ["Front_Center", "Front_Left", "Rear_Right", "Side_Left"]
    prompts = ["en_US_f_Allison", "fr_CA_f_June", "it_IT_m_Carlo", "es_MX_f_Allison"]
    for a, p in zip(alsa, prompts):
        items.append(("alsa " + a, lambda a=a: read_any(os.path.join(SPEECH, a + ".wav"))))
        items.append((p, lambda p=p: prompt_speech(p, 7)))
    return items


# --- fluidsynth ------------------------------------------------------------------

RATE = 48000
# One MIDI tick is 64 samples at 48 kHz: 480 ticks a quarter at 640000 us a
# quarter. fluidsynth starts notes on its 64-sample periods, so every note
# starts exactly on its tick.
DIVISION, TEMPO = 480, 640000
TICK = 64


def _variable(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def midi_file(program, notes):
    """A format-0 MIDI file: `notes` are (start tick, length ticks, pitch,
    velocity) on channel 0 with the given program."""
    events = []
    for start, length, pitch, velocity in notes:
        events.append((start, 1, bytes([0x90, pitch, velocity])))
        events.append((start + length, 0, bytes([0x80, pitch, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray(b"\x00\xff\x51\x03" + TEMPO.to_bytes(3, "big"))
    track += b"\x00" + bytes([0xC0, program])
    now = 0
    for tick, _, data in events:
        track += _variable(tick - now) + data
        now = tick
    track += b"\x00\xff\x2f\x00"
    return (b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big") +
            DIVISION.to_bytes(2, "big") + b"MTrk" + len(track).to_bytes(4, "big") + bytes(track))


def play(program, notes, seconds, reverb=False):
    """The notes played by fluidsynth, mono at 48 kHz, `seconds` long (with
    its reverb when asked)."""
    with tempfile.TemporaryDirectory() as work:
        mid, wav = os.path.join(work, "n.mid"), os.path.join(work, "n.wav")
        with open(mid, "wb") as f:
            f.write(midi_file(program, notes))
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.8", "-r", str(RATE),
                        "-o", "synth.reverb.active=%d" % reverb,
                        "-o", "synth.chorus.active=0", "-F", wav, SOUND_FONT, mid],
                       check=True, capture_output=True)
        x, _ = read_any(wav)
    n = int(seconds * RATE)
    return np.pad(x, (0, max(0, n - len(x))))[:n]


# General MIDI programs (0-based), and whether fluidsynth's reverb plays
PIECES = [("piano", 0, False), ("nylon guitar", 24, False), ("strings", 48, False), ("organ", 19, False),
          ("strings, reverb", 48, True), ("flute, reverb", 73, True), ("church organ, reverb", 19, True),
          ("violin, reverb", 40, True)]


def piece(program, seed, seconds=6.0, reverb=False):
    """A few bars of random diatonic melody over held chords."""
    rng = np.random.default_rng(seed)
    scale = [0, 2, 4, 5, 7, 9, 11]
    notes, tick, end = [], 0, int(seconds * RATE / TICK) - 400
    while tick < end:
        length = int(rng.choice([120, 240, 480]))
        degree = int(rng.integers(0, 14))
        pitch = 60 + 12 * (degree // 7) + scale[degree % 7]
        notes.append((tick, length, pitch, int(rng.integers(60, 110))))
        if tick % 1920 == 0:
            root = 48 + scale[int(rng.integers(0, 7))]
            for p in (root, root + 4, root + 7):
                notes.append((tick, 1900, p, 70))
        tick += length
    x = play(program, notes, seconds, reverb)
    return x, RATE


def music_items():
    items = []
    for n in [1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15]:
        path = os.path.join(SCORE, "track%d.ogg" % n)

        def load(path=path):
            x, r = read_any(path)
            start = len(x) // 3
            return x[start: start + 6 * r], r
        items.append(("drascula track%d" % n, load))
    for name, program, reverb in PIECES:
        items.append((name, lambda program=program, reverb=reverb: piece(program, 11 + program, reverb=reverb)))
    # Appended after the others, so that the items before keep their half;
    # each recording gives an excerpt to each half (positions alternate).
    for path in sorted(glob.glob(os.path.join(RECORDINGS, "*.wav"))):
        for share in (1, 2):
            def load(path=path, share=share):
                x, r = read_any(path)
                start = len(x) * share // 3
                return x[start: start + 6 * r], r
            items.append(("%s, %d thirds in" % (os.path.basename(path)[:-4], share), load))
    return items


# --- drum sequences ----------------------------------------------------------------

CATEGORIES = [("kick", ["kick", "bass", "bd", "bassdrum"]), ("snare", ["snare", "clap", "sd", "rim"]),
              ("hat", ["hat", "hh", "hihat"]), ("tom", ["tom"]),
              ("cymbal", ["crash", "ride", "cymbal", "splash", "china", "cym"])]


def category(name):
    low = name.lower()
    for cat, words in CATEGORIES:
        if any(w in low for w in words):
            return cat
    return "perc"


def kits():
    """(kit name, {category: [sample paths]}) of every kit installed, sorted."""
    found = []
    for root in KITS:
        for xml in sorted(glob.glob(os.path.join(root, "*", "drumkit.xml"))):
            folder = os.path.dirname(xml)
            tree = ElementTree.parse(xml)
            strip = lambda tag: tag.split("}")[-1]
            groups = {}
            for instrument in tree.iter():
                if strip(instrument.tag) != "instrument":
                    continue
                name = next((c.text or "" for c in instrument if strip(c.tag) == "name"), "")
                files = [c.text for c in instrument.iter() if strip(c.tag) == "filename" and c.text]
                files = [os.path.join(folder, f) for f in files if os.path.exists(os.path.join(folder, f))]
                if files:
                    groups.setdefault(category(name), []).extend(files)
            if groups:
                found.append((os.path.basename(folder), groups))
    return found


def sound_start(x, share=0.03):
    """Where a sample starts to sound: its first value above `share` of its
    peak (some samples begin with a few milliseconds of silence)."""
    peak = np.max(np.abs(x)) if len(x) else 0.0
    if peak == 0:
        return 0
    return int(np.argmax(np.abs(x) >= share * peak))


def _drum_step(rng, groups, bar, step):
    def pick(cat):
        pool = groups.get(cat)
        if not pool:
            pool = [f for fs in groups.values() for f in fs]
        return pool[rng.integers(len(pool))]
    hits = []
    if step % 2 == 0 and rng.random() < 0.85 or rng.random() < 0.15:
        hits.append((pick("hat"), rng.uniform(0.3, 0.9)))
    if step in (0, 8) or (step in (3, 10, 11) and rng.random() < 0.4):
        hits.append((pick("kick"), rng.uniform(0.7, 1.0)))
    if step in (4, 12) or (step in (7, 15) and rng.random() < 0.2):
        hits.append((pick("snare"), rng.uniform(0.5, 1.0)))
    if step == 0 and bar % 2 == 0:
        hits.append((pick("cymbal"), rng.uniform(0.5, 0.9)))
    if bar % 4 == 3 and step >= 12 and rng.random() < 0.7:
        hits.append((pick("tom"), rng.uniform(0.6, 1.0)))
    if rng.random() < 0.1:
        hits.append((pick("perc"), rng.uniform(0.4, 0.9)))
    return hits


def drum_sequence(groups, tempo, bars, seed, rate=44100):
    """Sixteenth-note steps at `tempo`, each moved off the grid by up to
    8 ms; the mix (peak 0.9) and the onset times in seconds, each the time
    at which the step's first sample starts to sound."""
    rng = np.random.default_rng(seed)
    step_seconds = 60.0 / tempo / 4
    start = 0.25
    mix = np.zeros(int((start + bars * 16 * step_seconds + 1.5) * rate))
    cache, truth = {}, []
    for bar in range(bars):
        for step in range(16):
            hits = _drum_step(rng, groups, bar, step)
            if not hits:
                continue
            at = int(round((start + (bar * 16 + step) * step_seconds + rng.uniform(-0.008, 0.008)) * rate))
            first = None
            for path, gain in hits:
                if path not in cache:
                    x, _ = read_any(path, rate)
                    s = sound_start(x)
                    cache[path] = x[s:]
                x = cache[path][: len(mix) - at]
                mix[at: at + len(x)] += gain * x
                first = at
            truth.append(first / rate)
    return 0.9 * mix / np.max(np.abs(mix)), np.array(truth), rate


def drum_items(bars=8):
    tempos = [84, 96, 104, 112, 120, 128, 136, 150]
    items = []
    for i, (name, groups) in enumerate(kits()):
        tempo = tempos[i % len(tempos)]
        items.append((name, tempo, functools.partial(drum_sequence, groups, tempo, bars, 100 + i)))
    return items


# --- pitched notes ----------------------------------------------------------------

INSTRUMENTS = [("piano", 0), ("harpsichord", 6), ("marimba", 12), ("nylon guitar", 24), ("steel guitar", 25),
               ("electric piano", 4), ("harp", 46), ("pizzicato", 45), ("vibraphone", 11), ("banjo", 105),
               ("clean guitar", 27), ("koto", 107),
               # sustained and bowed: slow attacks, held tones
               ("drawbar organ", 16), ("church organ", 19), ("strings", 48), ("violin", 40), ("cello", 42),
               ("flute", 73), ("clarinet", 71), ("trumpet", 56)]


def note_sequence(program, count, seed):
    """`count` notes and chords at random gaps of 150 to 600 ms, each held
    for most of its gap; the mix (peak 0.9) and the onset times, each where
    the onset's notes, as fluidsynth plays them alone, start to sound.
    fluidsynth starts a note only on its own 64-sample periods, which a
    note of a longer file need not meet on every preset, so each onset's
    notes are played on their own from time 0 and added to the mix at their
    sample."""
    rng = np.random.default_rng(seed)
    notes, tick = [], int(0.25 * RATE / TICK)
    for _ in range(count):
        gap = int(rng.uniform(0.15, 0.6) * RATE / TICK)
        pitch = int(rng.integers(45, 84))
        velocity = int(rng.integers(50, 120))
        chord = [pitch] + ([pitch + 4, pitch + 7] if rng.random() < 0.25 else [])
        for p in chord:
            notes.append((tick, max(gap - 20, 40), p, velocity))
        tick += gap
    seconds = tick * TICK / RATE + 1.5
    mix = np.zeros(int(seconds * RATE))
    truth = []
    for start in sorted({n[0] for n in notes}):
        group = [(0, length, p, v) for t, length, p, v in notes if t == start]
        at = start * TICK
        tail = max(length for _, length, _, _ in group) * TICK / RATE + 1.0
        x = play(program, group, min(tail, seconds - at / RATE))
        mix[at: at + len(x)] += x[: len(mix) - at]
        truth.append((at + sound_start(x)) / RATE)
    return 0.9 * mix / np.max(np.abs(mix)), np.array(truth), RATE


def note_items(count=48):
    return [(name, functools.partial(note_sequence, program, count, 200 + i))
            for i, (name, program) in enumerate(INSTRUMENTS)]
