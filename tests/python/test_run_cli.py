"""The whole workflow through `harlune run` with the reference engine: a
generated song gives stems, a tempo, five MIDI files and a 12-second voice-clone
test; a second run with --full needs --consent, renders the test and stops
until the user approves it with the `harlune clone` command it names, which
renders the whole song with the shift the test applied.

Needs the built tool (HARLUNE_CLI, set by CTest); skips with a reason otherwise."""

import json
import os
import pathlib
import shlex
import subprocess

import pytest
import soundfile as sf

REPO = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def workflow(tmp_path_factory, cli, reference_engine, demo_folder):

    root = tmp_path_factory.mktemp("run_e2e")
    demo = demo_folder
    env = dict(os.environ, HRL_ENGINE_ROOT=str(reference_engine), HRL_PLUGIN_JOBS_ROOT=str(root / "Jobs"))
    env.pop("HRL_DESKTOP_ROOT", None)
    return cli, demo, env


def run(cli, args, env):
    result = subprocess.run([cli, "run", *[str(a) for a in args]], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, timeout=900)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8", "replace")


def seconds(path):
    info = sf.info(str(path))
    return info.frames / info.samplerate


def test_whole_workflow_then_full_render(workflow):
    cli, demo, env = workflow
    song, voice = demo / "demo_song.wav", demo / "reference_voice.wav"

    code, out, err = run(cli, [song, "--midi", "--reference", voice, "--json"], env)
    assert code == 0, err
    summary = json.loads(out)
    assert summary["ok"] is True
    assert summary["tempo"]["state"] == "detected"
    assert abs(summary["tempo"]["bpm"] - 120.0) < 1.0 or abs(summary["tempo"]["bpm"] - 60.0) < 0.5
    for stem in ("vocals", "instrumental"):
        assert abs(seconds(summary["extraction"][stem]) - seconds(song)) < 1e-3
    for name in ("drums", "bass", "vocalMelody", "chords", "complete"):
        with open(summary["midi"][name], "rb") as f:
            assert f.read(4) == b"MThd"
    test_output = summary["voiceClone"]["testOutput"]
    assert abs(seconds(test_output) - 12.0) < 0.05
    assert summary["voiceClone"]["fullOutput"] == ""
    # The demo voice sings about an octave above the reference voice.
    assert summary["appliedSemitoneShift"] == -12
    assert "%" in err  # the live progress bar

    # The full song needs the user's consent before anything runs...
    code, out, err = run(cli, [song, "--reference", voice, "--octave", "auto", "--full", "--lang", "de"], env)
    assert code == 3
    assert "--consent" in err and out == ""

    # ...and a test the user heard and approved: the run renders the test,
    # stops, and names the command that renders the full song.
    code, out, err = run(cli, [song, "--reference", voice, "--octave", "auto", "--full", "--consent", "--lang", "de",
                               "--json"], env)
    assert code == 3, err
    summary = json.loads(out)
    assert summary["state"] == "awaitingApproval" and summary["ok"] is False
    assert summary["voiceClone"]["fullOutput"] == ""
    assert "listen to the 12-second test " + summary["voiceClone"]["testOutput"] in err
    command = shlex.split(summary["nextCommand"])
    assert command[:2] == ["harlune", "clone"] and command[-2:] == ["--consent", "--approve"]
    approved = subprocess.run([cli] + command[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=900)
    assert approved.returncode == 0, approved.stderr.decode("utf-8", "replace")
    full = [l for l in approved.stdout.decode("utf-8").splitlines() if l.startswith("output: ")]
    assert len(full) == 1
    assert abs(seconds(full[0].split(": ", 1)[1]) - seconds(song)) < 0.05


@pytest.mark.parametrize("args", [
    [],
    ["missing.wav"],
    ["{song}", "--octave", "5", "--reference", "{voice}"],
    ["{song}", "--full"],
    ["{song}", "--lang", "fr"],
    ["{song}", "--bogus"],
])
def test_bad_arguments_exit_2(workflow, args):
    cli, demo, env = workflow
    filled = [a.format(song=demo / "demo_song.wav", voice=demo / "reference_voice.wav") for a in args]
    code, out, err = run(cli, filled, env)
    assert code == 2
    assert len(err.strip().splitlines()) == 1


def test_unsupported_source_fails(workflow, tmp_path):
    cli, _, env = workflow
    text = tmp_path / "notes.wav"
    text.write_text("not audio " * 600)
    code, out, err = run(cli, [text], env)
    assert code == 1
    assert "Unsupported audio file. Use WAV, MP3, FLAC or AIFF." in err
