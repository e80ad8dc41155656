"""The Standalone application in a real X window (Xvfb), driven as a user
would: started with a song on its command line, it runs the extraction with
the reference engine to completion; a click extracts the MIDI files; a
reference voice typed into the file dialog, the consent box and the action
button render the 12-second voice-clone test, which is played (six seconds
must really be heard), approved, and followed by the full-song render; the
close button quits it with no engine process left, and started again without
a song it shows the same song, waveform and finished buttons (the plug-in
state it saved).

The test's machine has no sound card: ALSA's default device is pointed, in
the test's own home folder, at a sink that takes the audio at the pace of a
real device, so the window's preview plays in real time. Screenshots of the real screen are written at
each stage under the build folder (HARLUNE_ARTEFACTS, set by CTest, then
standalone/).

Needs the built Standalone (HARLUNE_STANDALONE, set by CTest), Xvfb, xdotool
and xwd; skips with a reason otherwise."""

import os
import pathlib
import time

import pytest

import numpy

from standalone_session import WINDOW_TITLE_BAR, Screen, VirtualDisplay, close_and_wait, engine_processes, start, wait_for

REPO = pathlib.Path(__file__).resolve().parents[2]
MIDI_NAMES = ["drums_type1.mid", "bass.mid", "vocal_melody.mid", "chords.mid", "complete_type1.mid"]

# The last screen of the whole session, for the restart to compare with.
LAST_SESSION = {}

# Editor areas that show the song and the finished work: the waveform panel,
# the processing card (song name, tempo) and the MIDI card with its buttons.
RESTORED_AREAS = {"waveform": (288, 192, 738, 303), "processing": (1062, 176, 340, 188), "midi": (1062, 554, 340, 330)}


def editor_area(screen, window, pixels, area):
    geometry = screen.run("xdotool", "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    x0, y0 = int(values["X"]) + area[0], int(values["Y"]) + WINDOW_TITLE_BAR + area[1]
    return pixels[y0:y0 + area[3], x0:x0 + area[2]].astype(numpy.int16)


@pytest.fixture(scope="module")
def session(tmp_path_factory, reference_engine, demo_folder):
    app = os.environ.get("HARLUNE_STANDALONE", "")
    if not app or not os.access(app, os.X_OK):
        pytest.skip("HARLUNE_STANDALONE does not name the built Standalone (run through CTest)")
    if VirtualDisplay.tools_missing():
        pytest.skip("not installed: " + ", ".join(VirtualDisplay.tools_missing()))

    root = tmp_path_factory.mktemp("standalone")
    engine, demo = reference_engine, demo_folder

    home = root / "home"
    home.mkdir()
    give_paced_audio_device(home)
    with VirtualDisplay(87) as display:
        env = dict(os.environ, DISPLAY=display.name, HOME=str(home), HRL_ENGINE_ROOT=str(engine),
                   HRL_PLUGIN_JOBS_ROOT=str(root / "Jobs"))
        env.pop("HRL_DESKTOP_ROOT", None)
        artefacts = pathlib.Path(os.environ.get("HARLUNE_ARTEFACTS", "artefacts")) / "standalone"
        artefacts.mkdir(parents=True, exist_ok=True)
        yield app, env, demo, engine, root / "Jobs", Screen(env, artefacts)


# Reads what the audio device writes at the pace of a 48 kHz, 16-bit stereo
# device; once its pipe is full, the writer (JUCE's audio thread) waits.
PACED_SINK = """import os, time
rate = 48000 * 4
start, got = time.monotonic(), 0
while True:
    want = int((time.monotonic() - start) * rate) + 16384 - got
    if want < 4:
        time.sleep(0.005)
        continue
    data = os.read(0, min(want, 65536))
    if not data:
        break
    got += len(data)
"""


def give_paced_audio_device(home):
    sink = home / "paced_sink.py"
    sink.write_text(PACED_SINK)
    (home / ".asoundrc").write_text(
        "pcm.!default {\n"
        "    type plug\n"
        "    slave { pcm \"paced\"; format S16_LE; rate 48000; channels 2 }\n"
        "}\n"
        "pcm.paced {\n"
        "    type file\n"
        "    slave.pcm \"null\"\n"
        "    file \"| exec %s %s\"\n"
        "    format \"raw\"\n"
        "}\n" % ("/usr/bin/python3", sink))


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
        # The first Return moves the dialog into the file's folder, leaving
        # its name in the box; the second opens it.
        screen.run("xdotool", "key", "Return")
        time.sleep(1.0)
        screen.run("xdotool", "key", "Return")
        time.sleep(1.5)
        screen.shot("5b-reference-chosen")
        screen.click_editor(window, 284 + 12, 848 + 12)  # consentToggle
        time.sleep(0.5)
        screen.click_editor(window, 538 + 85, 751 + 20)  # voiceCloneActionButton
        assert wait_for(lambda: any(job_folder().rglob("vocals_singer_replaced_systemtest.wav")), 240), \
            "no 12-second test output"
        time.sleep(2.0)
        pixels = screen.shot("5-voice-clone-test-ready")
        LAST_SESSION.update({name: editor_area(screen, window, pixels, area) for name, area in RESTORED_AREAS.items()})

        # Play the test and hear more than six seconds of it, approve it,
        # then render the full song: the full render only starts when the
        # audio really played (a click before would play the test again).
        screen.click_editor(window, 538 + 85, 751 + 20)  # PLAY 12s TEST
        time.sleep(8.5)
        screen.shot("6-voice-clone-test-heard")
        screen.click_editor(window, 538 + 85, 751 + 20)  # EXPLICITLY APPROVE TEST
        time.sleep(1.0)
        screen.shot("7-voice-clone-test-approved")
        screen.click_editor(window, 538 + 85, 751 + 20)  # START FULL SONG
        assert wait_for(lambda: any(job_folder().rglob("vocals_singer_replaced_preview.wav")), 300), \
            "no full-song voice clone: the test was not counted as heard and approved"
        time.sleep(2.0)
        screen.shot("8-voice-clone-full-ready")

        assert close_and_wait(screen, window, process) == 0
        assert wait_for(lambda: not engine_processes(engine), 10), engine_processes(engine)
    finally:
        if process.poll() is None:
            process.kill()


def test_a_restart_without_a_song_shows_the_last_session(session):
    app, env, _, _, _, screen = session
    if not LAST_SESSION:
        pytest.skip("needs the whole session above, in the same run")
    process = start(app, env)
    try:
        assert wait_for(lambda: screen.window() is not None, 20), "no Harlune window appeared"
        window = screen.window()
        # The restore checks the files in the background, and the waveform
        # and the tempo are analysed again from the song: the window settles
        # on the picture it showed when it was closed.
        differences = {}

        def settled():
            pixels = screen.shot("6-restarted-without-a-song")
            for name, area in RESTORED_AREAS.items():
                differences[name] = float(numpy.abs(editor_area(screen, window, pixels, area) - LAST_SESSION[name]).mean())
            return max(differences.values()) < 4.0

        assert wait_for(settled, 60, step=1.0), "the restarted window differs from the closed session: %s" % differences
        assert close_and_wait(screen, window, process) == 0
    finally:
        if process.poll() is None:
            process.kill()
