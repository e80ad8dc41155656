"""The Standalone application in a real X window (Xvfb), driven as a user
would: started with a song on its command line, it runs the extraction with
the reference engine to completion; a click extracts the MIDI files; a
reference voice typed into the file dialog, the consent box and the action
button render the 12-second voice-clone test; the close button quits it
with no engine process left. Screenshots of the real screen are written at
each stage under the build folder (artefacts/standalone).

Needs the built Standalone (HARLUNE_STANDALONE, set by CTest), Xvfb, xdotool
and xwd; skips with a reason otherwise."""

import os
import pathlib
import shutil
import signal
import struct
import subprocess
import time
import zlib

import numpy
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
INSTALLER = REPO / "reference-engine" / "install.sh"
DISPLAY_NUMBER = 87
WINDOW_TITLE_BAR = 26  # JUCE's own title bar; the editor sits below it
MIDI_NAMES = ["drums_type1.mid", "bass.mid", "vocal_melody.mid", "chords.mid", "complete_type1.mid"]


def xwd_to_png(xwd_bytes, path):
    """Converts an X window dump (ZPixmap, 24 or 32 bits per pixel, true
    colour) into a PNG."""
    header = struct.unpack(">25I", xwd_bytes[:100])
    header_size, width, height, byte_order = header[0], header[4], header[5], header[7]
    bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
    step = bits_per_pixel // 8
    if step not in (3, 4):
        raise ValueError("unexpected xwd pixel size %d" % bits_per_pixel)
    data = numpy.frombuffer(xwd_bytes, dtype=numpy.uint8, offset=header_size + ncolors * 12,
                            count=bytes_per_line * height).reshape(height, bytes_per_line)
    pixels = data[:, : width * step].reshape(height, width, step)
    # LSB first stores blue, green, red; MSB first the other way round.
    rgb = pixels[:, :, 2::-1] if byte_order == 0 else pixels[:, :, step - 3:]
    rows = b"".join(b"\x00" + numpy.ascontiguousarray(row).tobytes() for row in rgb)

    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))


class Screen:
    def __init__(self, env, artefacts):
        self.env = env
        self.artefacts = artefacts

    def run(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError("%s failed: %s" % (args, result.stderr.decode("utf-8", "replace")))
        return result.stdout.decode("utf-8", "replace")

    def shot(self, name):
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.env, stdout=subprocess.PIPE, check=True, timeout=30)
        xwd_to_png(dump.stdout, str(self.artefacts / (name + ".png")))

    def window(self):
        ids = self.run("xdotool", "search", "--name", "^Harlune$", check=False).split()
        return ids[0] if ids else None

    def click_editor(self, window, x, y):
        """Clicks at a point of the editor, given in editor coordinates."""
        geometry = self.run("xdotool", "getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        wx, wy = int(values["X"]), int(values["Y"])
        self.run("xdotool", "mousemove", str(wx + x), str(wy + WINDOW_TITLE_BAR + y), "click", "1")


def wait_for(predicate, timeout, step=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


def engine_processes(engine_root):
    out = subprocess.run(["pgrep", "-af", str(engine_root)], stdout=subprocess.PIPE).stdout.decode()
    return [line for line in out.splitlines() if line.strip() and "pgrep" not in line]


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    app = os.environ.get("HARLUNE_STANDALONE", "")
    if not app or not os.access(app, os.X_OK):
        pytest.skip("HARLUNE_STANDALONE does not name the built Standalone (run through CTest)")
    for tool in ("Xvfb", "xdotool", "xwd"):
        if shutil.which(tool) is None:
            pytest.skip(tool + " is not installed")

    root = tmp_path_factory.mktemp("standalone")
    engine = root / "engine"
    installed = subprocess.run(["sh", str(INSTALLER), str(engine)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=dict(os.environ, HRL_ENGINE_PYTHON="/usr/bin/python3"), timeout=600)
    if installed.returncode != 0:
        pytest.skip("the reference engine could not be installed")
    demo = root / "demo"
    subprocess.run(["/usr/bin/python3", str(REPO / "scripts" / "make_demo_song.py"), str(demo), "--seconds", "16"],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)

    display = ":%d" % DISPLAY_NUMBER
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    home = root / "home"
    home.mkdir()
    env = dict(os.environ, DISPLAY=display, HOME=str(home), HRL_ENGINE_ROOT=str(engine),
               HRL_PLUGIN_JOBS_ROOT=str(root / "Jobs"))
    env.pop("HRL_DESKTOP_ROOT", None)
    artefacts = pathlib.Path.cwd() / "artefacts" / "standalone"
    artefacts.mkdir(parents=True, exist_ok=True)
    try:
        yield app, env, demo, engine, root / "Jobs", Screen(env, artefacts)
    finally:
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait(timeout=10)


def start(app, env, *args):
    return subprocess.Popen([app, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def close_and_wait(screen, window, process):
    # The close button sits at the right end of JUCE's title bar.
    geometry = screen.run("xdotool", "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    x = int(values["X"]) + int(values["WIDTH"]) - WINDOW_TITLE_BAR // 2
    screen.run("xdotool", "mousemove", str(x), str(int(values["Y"]) + WINDOW_TITLE_BAR // 2), "click", "1")
    return process.wait(timeout=30)


def test_no_song_window_and_clean_quit(session):
    app, env, _, _, _, screen = session
    process = start(app, env)
    try:
        assert wait_for(lambda: screen.window() is not None, 20), "no Harlune window appeared"
        time.sleep(1.5)
        screen.shot("1-no-song")
        assert close_and_wait(screen, screen.window(), process) == 0
    finally:
        if process.poll() is None:
            process.kill()


def test_a_whole_session_in_the_window(session):
    app, env, demo, engine, jobs, screen = session
    song = demo / "demo_song.wav"
    process = start(app, env, str(song))
    try:
        assert wait_for(lambda: screen.window() is not None, 20), "no Harlune window appeared"
        window = screen.window()

        # The command-line song runs through the extraction at once.
        def job_folder():
            folders = sorted(jobs.glob("job_*")) if jobs.exists() else []
            return folders[0] if folders else None

        assert wait_for(lambda: job_folder() is not None, 20), "the command-line song started no job"
        time.sleep(0.8)
        screen.shot("2-running")
        stems = job_folder() / "stems"
        assert wait_for(lambda: (stems / "vocals_ai_final.wav").exists() and (stems / "instrumental.wav").exists(), 180)
        time.sleep(2.0)
        screen.shot("3-stems-ready")

        # MIDI extraction from its button (editor coordinates of midiButton).
        screen.click_editor(window, 1074 + 158, 664 + 16)
        midi_folder = job_folder()
        assert wait_for(lambda: all(any(midi_folder.rglob(name)) for name in MIDI_NAMES), 240), "no MIDI files"
        time.sleep(2.0)
        screen.shot("4-midi-ready")

        # Voice clone: the reference through the file dialog, consent, test.
        screen.click_editor(window, 382 + 75, 751 + 20)  # referenceButton
        dialogs = []
        assert wait_for(lambda: dialogs.extend(screen.run("xdotool", "search", "--name", "Referenz-Stimme", check=False).split())
                        or dialogs, 20), "no reference dialog"
        # JUCE's own file dialog: its file name box sits above the buttons.
        time.sleep(1.0)
        geometry = screen.run("xdotool", "getwindowgeometry", "--shell", dialogs[0])
        box = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        screen.run("xdotool", "mousemove", str(int(box["X"]) + int(box["WIDTH"]) // 2),
                   str(int(box["Y"]) + int(box["HEIGHT"]) - 63), "click", "1")
        time.sleep(0.3)
        screen.run("xdotool", "type", "--delay", "5", str(demo / "reference_voice.wav"))
        time.sleep(0.5)
        screen.shot("5a-reference-dialog")
        screen.run("xdotool", "key", "Return")
        time.sleep(1.5)
        screen.shot("5b-reference-chosen")
        screen.click_editor(window, 284 + 12, 848 + 12)  # consentToggle
        time.sleep(0.5)
        screen.click_editor(window, 538 + 85, 751 + 20)  # voiceCloneActionButton
        assert wait_for(lambda: any(job_folder().rglob("vocals_singer_replaced_systemtest.wav")), 240), \
            "no 12-second test output"
        time.sleep(2.0)
        screen.shot("5-voice-clone-test-ready")

        assert close_and_wait(screen, window, process) == 0
        assert wait_for(lambda: not engine_processes(engine), 10), engine_processes(engine)
    finally:
        if process.poll() is None:
            process.kill()
