"""The package is a guest in the interpreter: it leaves the process's
signal handling to Python, lets Ctrl-C stop a long call, lets the
interpreter exit while daemon threads are inside calls, and lets a thread
fork while others work. Each case runs in a process of its own."""

import os
import subprocess
import sys

import pytest

PRELUDE = """
import os, signal, sys, threading, time
import numpy as np, norvane
CHAIN = "DWT frame=1024 hop=0.25 window=hann | WT_SoftThreshold threshold=0.05 | IDWT"
x = (0.1 * np.random.default_rng(0).standard_normal(24000)).astype(np.float32)
"""


def run(body, *args, timeout=120):
    return subprocess.run([sys.executable, "-c", PRELUDE + body, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout)


WRITE = "norvane.write(sys.argv[1], x, 48000)\n"

# After a write, the process's signals still behave as Python sets them up.
SIGNALS = [
    ("SIGINT raises KeyboardInterrupt", """
try:
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(1000):
        time.sleep(0.01)
    print("no interrupt")
except KeyboardInterrupt:
    print("ok")
"""),
    ("a Python SIGTERM handler runs", """
seen = []
signal.signal(signal.SIGTERM, lambda *a: seen.append(1))
os.kill(os.getpid(), signal.SIGTERM)
for _ in range(1000):
    if seen:
        break
    time.sleep(0.01)
print("ok" if seen else "handler not run")
"""),
    ("a closed pipe raises BrokenPipeError", """
r, w = os.pipe()
os.close(r)
try:
    os.write(w, b"x")
    print("written")
except BrokenPipeError:
    print("ok")
"""),
]


@pytest.mark.parametrize("name,body", SIGNALS, ids=[s[0] for s in SIGNALS])
def test_signals_stay_pythons_after_a_write(tmp_path, name, body):
    done = run(WRITE + body, tmp_path / "out.wav")
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr


# A SIGINT handler that raises on its third run: the handler runs three
# times only if the call looks for signals while it works, since signals
# that arrive during a call that does not are handled once, after it.
# Each call works through two minutes of audio (five for the read, which
# decodes faster than the others work); Ogg Vorbis, slow to encode and
# decode, keeps the file calls about as long as the others.
LONG_CALLS = [
    ("render", "norvane.Graph.from_chain(CHAIN).render(long, 48000)"),
    ("denoise", "norvane.denoise(long, 48000)"),
    ("onsets", "norvane.onsets(long, 48000)"),
    ("scalogram", "norvane.scalogram(long, 48000, CHAIN, 'WT_SoftThreshold')"),
    ("stream process", "norvane.Graph.from_chain(CHAIN).stream(48000).process(long)"),
    ("write", "norvane.write(sys.argv[1], long, 48000)"),
    ("read", "norvane.read(sys.argv[1] + '.5min.ogg')"),
]
INTERRUPT = """
long = np.tile(x, 48000 * 120 // len(x))
if os.path.basename(sys.argv[1]) == "read":
    norvane.write(sys.argv[1] + ".5min.ogg", np.tile(long, 5 // 2 + 1)[:48000 * 300], 48000)
INTERRUPTED_CALLS
"""
INTERRUPTED = """
runs = []
def handler(*args):
    runs.append(1)
    if len(runs) == 3:
        raise KeyboardInterrupt
signal.signal(signal.SIGINT, handler)
stop = threading.Event()
def keep_interrupting():
    while not stop.wait(0.01):
        os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=keep_interrupting, daemon=True).start()
result = "finished"
try:
    CALL
except KeyboardInterrupt:
    result = "interrupted"
stop.set()
signal.signal(signal.SIGINT, signal.SIG_IGN)
print(result)
"""


@pytest.mark.parametrize("name,call", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_ctrl_c_interrupts_a_long_call(tmp_path, name, call):
    script = INTERRUPT.replace("INTERRUPTED_CALLS", INTERRUPTED.replace("CALL", call))
    done = run(script, tmp_path / ("read" if name == "read" else "out.ogg"))
    assert (done.returncode, done.stdout.strip()) == (0, "interrupted"), done.stderr


# What an interrupted call leaves: a stream that says it is closed and
# refuses, where a new one gives the render's samples; a file that is as
# it was before the write began, and no temporary beside it.
AFTER = [
    ("a stream is closed", """
g = norvane.Graph.from_chain(CHAIN)
s = g.stream(48000)
s.process(x[:1000])
""", "s.process(long)", """
assert s.closed
for call in [lambda: s.process(x), lambda: s.get("IDWT"), lambda: s.set("WT_SoftThreshold", "threshold", 0.1)]:
    try:
        call()
        print("a closed stream answered")
    except RuntimeError as e:
        assert "interrupted" in str(e) and "make a new stream" in str(e), e
fresh = g.stream(48000)
assert not fresh.closed
y = fresh.process(x)
assert np.array_equal(y[fresh.latency - fresh.graph_latency:], g.render(x, 48000)[:len(x) - 63])
"""),
    ("a file is kept as it was", """
path = sys.argv[1]
norvane.write(path, x, 48000)
before = open(path, "rb").read()
""", "norvane.write(path, long, 48000)", """
assert open(path, "rb").read() == before
assert os.listdir(os.path.dirname(path)) == [os.path.basename(path)], os.listdir(os.path.dirname(path))
"""),
]


@pytest.mark.parametrize("name,setup,call,check", AFTER, ids=[a[0] for a in AFTER])
def test_an_interrupted_call_leaves_nothing_half_done(tmp_path, name, setup, call, check):
    script = "long = np.tile(x, 48000 * 120 // len(x))\n" + setup + INTERRUPTED.replace("CALL", call) + check
    done = run(script + "print('ok')\n", tmp_path / "out.ogg")
    assert (done.returncode, done.stdout.split()) == (0, ["interrupted", "ok"]), done.stdout + done.stderr


DAEMONS = """
path = sys.argv[1]
norvane.write(path, x, 48000)
g = norvane.Graph.from_chain(CHAIN)
jobs = [lambda: norvane.read(path), lambda: g.render(x, 48000), lambda: norvane.onsets(x, 48000),
        lambda: g.stream(48000).process(x), lambda: norvane.scalogram(x, 48000, g, "WT_SoftThreshold"),
        lambda: norvane.denoise(x, 48000)]
started = [threading.Event() for _ in jobs]
def loop(job, event):
    while True:
        event.set()
        job()
for job, event in zip(jobs, started):
    threading.Thread(target=loop, args=(job, event), daemon=True).start()
for event in started:
    event.wait()
print("exiting")
"""


def test_the_interpreter_exits_while_daemon_threads_are_in_calls(tmp_path):
    # The exit meets the threads at a different point each time.
    procs = []
    for k in range(20):
        script = PRELUDE + DAEMONS
        procs.append(subprocess.Popen([sys.executable, "-c", script, str(tmp_path / f"{k}.wav")],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        if len(procs) == 4 or k == 19:
            for p in procs:
                out, err = p.communicate(timeout=120)
                assert (p.returncode, out.strip()) == (0, "exiting"), err
            procs = []


FORK = """
g = norvane.Graph.from_chain(CHAIN)
jobs = [lambda: g.render(x, 48000), lambda: norvane.onsets(x, 48000), lambda: norvane.denoise(x, 48000),
        lambda: norvane.scalogram(x, 48000, g, "WT_SoftThreshold")]
stop = threading.Event()
started = [threading.Event() for _ in jobs]
def loop(job, event):
    while not stop.is_set():
        event.set()
        job()
threads = [threading.Thread(target=loop, args=(j, e)) for j, e in zip(jobs, started)]
for t in threads:
    t.start()
for e in started:
    e.wait()
for _ in range(8):
    pid = os.fork()
    if pid == 0:
        rows = norvane.scalogram(x, 48000, g, "WT_SoftThreshold")
        g.render(x, 48000)
        norvane.onsets(x, 48000)
        os._exit(0 if len(rows) else 3)
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print("child blocked")
            sys.exit(1)
        time.sleep(0.01)
    if os.waitstatus_to_exitcode(status) != 0:
        print("child failed", status)
        sys.exit(1)
stop.set()
for t in threads:
    t.join()
print("ok")
"""


def test_a_fork_while_threads_work_gives_a_working_child():
    done = run(FORK, timeout=300)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stdout + done.stderr
