"""The Windows Standalone application under wine in a real X window (Xvfb):
started with a song on its command line, it runs the vocal extraction
against the native fake engine (the Windows test machine has no Python for
the reference engine) until both stems exist, and the window must then show
the finished job: the waveform in colour, the processing card's progress bar
filled and the finished-stem buttons lit. Screenshots of the screen go to the
build folder's artefacts/standalone-wine/.

Needs HARLUNE_WINDOWS_BUILD (an x64 build folder of scripts/build-windows.sh),
wine64, Xvfb, xdotool and xwd; skips with a reason otherwise."""

import os
import pathlib
import shutil
import subprocess
import sys
import wave

import numpy
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from standalone_session import WINDOW_TITLE_BAR, Screen, VirtualDisplay, wait_for  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"

# Editor areas (x, y, width, height) that are dark or grey until the job has
# finished and in colour once it has, with the share of strongly coloured
# pixels each must reach then: the waveform panel (grey while the job runs),
# the processing card (its progress bar) and the "Fertige Vocals" /
# "Fertiges Instrumental" buttons (dim until the stems exist). A window that
# stopped repainting after the job started shows none of them.
FINISHED_AREAS = {"waveform": ((288, 192, 738, 303), 0.30),
                  "progress bar": ((1062, 176, 340, 188), 0.04),
                  "finished-stem buttons": ((740, 700, 370, 90), 0.20)}


def windows_path(path):
    # Wine maps the Linux root to drive Z:.
    return "Z:" + str(path).replace("/", "\\")


def write_song(path, seconds=4.0, rate=44100):
    t = numpy.arange(int(seconds * rate)) / rate
    tone = (0.3 * numpy.sin(2 * numpy.pi * 220.0 * t) * 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(numpy.repeat(tone, 2).tobytes())


def free_display_number(first=91, last=160):
    """A display number no X server holds (by its lock file), so that this
    test can run beside other X tests."""
    for number in range(first, last):
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return number
    pytest.skip("no free X display number between %d and %d" % (first, last))


def coloured_share(pixels):
    """The share of pixels whose channels differ by more than 100 (grey,
    black and the dark blue background do not)."""
    return float(((pixels.max(axis=2).astype(int) - pixels.min(axis=2)) > 100).mean())


def unfinished_areas(screen, window, pixels):
    """The names of FINISHED_AREAS not yet in colour on the screen."""
    geometry = screen.run("xdotool", "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    x0, y0 = int(values["X"]), int(values["Y"]) + WINDOW_TITLE_BAR
    return [name for name, ((x, y, w, h), share) in FINISHED_AREAS.items()
            if coloured_share(pixels[y0 + y:y0 + y + h, x0 + x:x0 + x + w]) < share]


def fake_engine_root(root, fake_engine):
    """An engine installation whose interpreter is the native fake engine."""
    engine = root / "engine"
    python = engine / "runtimes" / "vocal-extraction-wine" / "venv" / "Scripts" / "python.exe"
    python.parent.mkdir(parents=True)
    shutil.copy(fake_engine, python)
    (engine / "engine_manifest.json").write_text(
        '{"engineVersion": "wine-test", "components": {"vocalExtractionRuntime": "wine"}}')
    (engine / "extract_vocals_roformer.py").write_text("# the interpreter is the fake engine\n")
    (engine / "vocal_models").mkdir()
    (engine / "vocal_models" / "vocals_mel_band_roformer.ckpt").write_bytes(b"")
    return engine


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    build = pathlib.Path(os.environ.get("HARLUNE_WINDOWS_BUILD", ""))
    app = build / "Harlune_artefacts" / "Release" / "Standalone" / "Harlune.exe"
    if not app.is_file():
        pytest.skip("HARLUNE_WINDOWS_BUILD does not name a Windows build with the Standalone")
    if not os.access(WINE, os.X_OK):
        pytest.skip("wine64 is not installed")
    if VirtualDisplay.tools_missing():
        pytest.skip("not installed: " + ", ".join(VirtualDisplay.tools_missing()))

    root = tmp_path_factory.mktemp("standalone-wine")
    artefacts = build / "artefacts" / "standalone-wine"
    artefacts.mkdir(parents=True, exist_ok=True)
    # A prefix of its own with wine's X11 driver (the test prefix draws
    # nowhere); made once per build folder.
    prefix = build / "wineprefix-x11"
    with VirtualDisplay(free_display_number()) as display:
        env = dict(os.environ, DISPLAY=display.name, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", WINELOADER=WINE,
                   HRL_ENGINE_ROOT=windows_path(fake_engine_root(root, build / "harlune_fake_engine.exe")),
                   HRL_PLUGIN_JOBS_ROOT=windows_path(root / "Jobs"), HRL_FAKE_ENGINE_MODE="extract")
        env.pop("HRL_DESKTOP_ROOT", None)
        if not (prefix / "system.reg").exists():
            subprocess.run([WINE, "wineboot", "--init"], env=dict(env, WINEARCH="win64"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run([WINESERVER, "--wait"], env=env, timeout=300)
        try:
            yield app, env, root, Screen(env, artefacts)
        finally:
            subprocess.run([WINESERVER, "-k"], env=env, timeout=60)


def test_the_command_line_song_is_extracted_in_the_window(session):
    app, env, root, screen = session
    song = root / "song.wav"
    write_song(song)
    process = subprocess.Popen([WINE, str(app), windows_path(song)], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: screen.window() is not None, 120), "no Harlune window appeared"
        jobs = root / "Jobs"

        def stems():
            found = sorted(jobs.glob("job_*/stems")) if jobs.exists() else []
            return found[0] if found else None

        assert wait_for(lambda: stems() is not None and (stems() / "vocals_ai_final.wav").exists()
                        and (stems() / "instrumental.wav").exists(), 120), "the song was not extracted"
        # The window shows the finished job soon after the stems exist.
        window = screen.window()
        missing = []

        def finished_job_shown():
            missing[:] = unfinished_areas(screen, window, screen.shot("stems-ready"))
            return not missing

        assert wait_for(finished_job_shown, 60, step=1.0), \
            "the window does not show the finished job; still dark or grey: " + ", ".join(missing)
        assert process.poll() is None, "the Standalone ended by itself"
    finally:
        process.kill()
