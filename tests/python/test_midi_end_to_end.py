"""End to end through the command-line tool with the reference engine: a
generated song goes through vocal extraction and MIDI extraction, and the
five MIDI files are valid Standard MIDI Files.

Needs the built tool (HARLUNE_CLI, set by CTest) and the reference engine
(reference-engine/); skips with a reason otherwise."""

import json
import os
import pathlib
import re
import signal
import subprocess
import sys

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SYNTH_DIR = REPO / "reference-engine" / "tests"
MIDI_NAMES = ["drums", "bass", "vocalMelody", "chords", "complete"]


@pytest.fixture(scope="module")
def setup(tmp_path_factory, cli, reference_engine):
    if not (SYNTH_DIR / "refengine_synth.py").is_file():
        pytest.skip("the reference engine's test synthesiser is not in this checkout")

    root = tmp_path_factory.mktemp("midi_e2e")
    engine = reference_engine
    sys.path.insert(0, str(SYNTH_DIR))
    import refengine_synth as syn
    import soundfile as sf

    sr, seconds = 44100, 6.0
    mix, _, _ = syn.vocal_mix(sr, seconds)
    loop, _, _ = syn.drum_loop(sr, 120, 3)
    n = min(len(mix), len(loop))
    song = mix[:n] + 0.5 * np.stack([loop[:n], loop[:n]], axis=1)
    song = (0.8 * song / np.max(np.abs(song))).astype(np.float32)
    source = root / "song.wav"
    sf.write(str(source), song, sr, subtype="PCM_16")

    env = dict(os.environ, HRL_ENGINE_ROOT=str(engine), HRL_PLUGIN_JOBS_ROOT=str(root / "Jobs"))
    env.pop("HRL_DESKTOP_ROOT", None)
    return cli, source, env


def run_cli(cli, args, env):
    result = subprocess.run([cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=900)
    stdout = result.stdout.decode("utf-8")
    return result.returncode, stdout, result.stderr.decode("utf-8", "replace")


def last_json(stdout):
    return json.loads([line for line in stdout.splitlines() if line.startswith("{")][-1])


def assert_five_midi_files(report):
    import mido

    assert report["state"] == "complete", report
    assert report["statusText"] == "MIDI extraction complete - five MIDI files are ready"
    midi_job = pathlib.Path(report["midiJobFolder"])
    assert sorted(p.name for p in midi_job.iterdir()) == ["midi", "midi_engine.log"]
    for name in MIDI_NAMES:
        path = pathlib.Path(report[name])
        assert path.parent == pathlib.Path(report["midiFolder"])
        assert path.read_bytes()[:4] == b"MThd", path
        midi = mido.MidiFile(str(path))
        assert midi.type in (0, 1) and len(midi.tracks) >= 1, path
    log = pathlib.Path(report["log"]).read_text(encoding="utf-8")
    assert log.endswith("\nMIDI_VALIDATION|PASS|drums|bass|vocal_melody|chords|complete\n")


@pytest.fixture(scope="module")
def vocal_job(setup):
    cli, source, env = setup
    code, stdout, stderr = run_cli(cli, ["extract", str(source), "--json"], env)
    assert code == 0, stderr
    job = last_json(stdout)["jobFolder"]
    assert os.path.isdir(job)
    return job


def test_extract_then_midi_gives_five_standard_midi_files(setup, vocal_job):
    cli, source, env = setup
    job = vocal_job
    code, stdout, stderr = run_cli(cli, ["midi", str(source), "--job", job, "--json"], env)
    assert code == 0, stderr
    report = last_json(stdout)
    assert set(report) == {"state", "statusText", "midiJobFolder", "midiFolder", *MIDI_NAMES, "log"}
    assert pathlib.Path(report["midiJobFolder"]) == pathlib.Path(job) / "midi_extraction"
    assert_five_midi_files(report)
    # The stage runner's caches are shared by all jobs, beside them.
    assert (pathlib.Path(job).parent / "_midi_runtime_cache").is_dir()


def test_ctrl_c_cancels_the_midi_job(setup, vocal_job):
    cli, source, env = setup
    process = subprocess.Popen([cli, "midi", str(source), "--job", vocal_job, "--json"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    # The progress bar prints a line per change when stderr is no terminal;
    # wait until the separation stage has reported some progress of its own.
    for line in process.stderr:
        if re.search(rb"\]\s+[1-9]\d*%  Preparing detailed stems for MIDI", line):
            break
    process.send_signal(signal.SIGINT)
    stdout, _ = process.communicate(timeout=60)
    assert process.returncode == 1
    report = last_json(stdout.decode("utf-8"))
    assert report["state"] == "ready"
    assert report["statusText"] == "MIDI extraction cancelled"
    assert report["drums"] == ""
    assert "PROGRESS:1:Private MIDI runtime started" in pathlib.Path(report["log"]).read_text(encoding="utf-8")


def test_midi_refuses_a_folder_without_a_vocal_job(setup, tmp_path):
    cli, source, env = setup
    code, stdout, stderr = run_cli(cli, ["midi", str(source), "--job", str(tmp_path / "none"), "--json"], env)
    assert code == 1
    assert last_json(stdout)["statusText"] == \
        "Run Vocal Extraction first. MIDI Extraction is attached to the current plug-in job."
    assert run_cli(cli, ["midi", str(source)], env)[0] == 2


def test_extract_with_midi_runs_both_jobs(setup):
    cli, source, env = setup
    code, stdout, stderr = run_cli(cli, ["extract", str(source), "--midi", "--json"], env)
    assert code == 0, stderr
    report = json.loads(stdout)  # one object: the extraction with the MIDI job inside
    assert report["state"] == "complete"
    assert pathlib.Path(report["midi"]["midiJobFolder"]) == pathlib.Path(report["jobFolder"]) / "midi_extraction"
    assert_five_midi_files(report["midi"])
