"""`harlune midi --job FOLDER` replaces FOLDER/midi_extraction, so it takes
only a finished vocal job of the jobs root and leaves every other folder
untouched. Needs the built tool (HARLUNE_CLI, set by CTest); the engine is a
stand-in whose runtime and scripts exist, so that nothing but the folder
check stands between the tool and the MIDI job."""

import json
import os
import subprocess
import sys

import pytest

JOB_NAME = "job_" + "0123456789abcdef" * 2


def make_job(folder, stems=True):
    """A folder with a MIDI result worth keeping and, optionally, the two stems."""
    (folder / "midi_extraction").mkdir(parents=True)
    (folder / "midi_extraction" / "keep.txt").write_text("earlier MIDI job")
    if stems:
        (folder / "stems").mkdir()
        for name in ("vocals_ai_final.wav", "instrumental.wav"):
            (folder / "stems" / name).write_bytes(b"RIFF" + bytes(8188))
    return folder


@pytest.fixture
def setup(tmp_path):
    engine = tmp_path / "engine"
    python = engine / "runtimes" / "1.0" / "venv" / "bin" / "python"
    python.parent.mkdir(parents=True)
    python.symlink_to(sys.executable)
    (engine / "engine_manifest.json").write_text(json.dumps({"engineVersion": "1.0"}))
    for name in ("separate.py", "analyze_midi.py", "analyze_tonal.py", "midi_multi_engine.py"):
        (engine / name).write_text("")
    song = tmp_path / "song.wav"
    song.write_bytes(b"RIFF" + bytes(8188))
    jobs = tmp_path / "Jobs"
    env = dict(os.environ, HRL_ENGINE_ROOT=str(engine), HRL_PLUGIN_JOBS_ROOT=str(jobs))
    env.pop("HRL_DESKTOP_ROOT", None)
    return tmp_path, jobs, song, env


def run_midi(cli, song, job, env, cwd):
    done = subprocess.run([cli, "midi", str(song), "--job", str(job), "--json"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, cwd=cwd, timeout=300)
    return done.returncode, json.loads(done.stdout.decode("utf-8")), done.stderr.decode("utf-8", "replace")


def test_only_a_finished_job_of_the_jobs_root_is_taken(cli, setup):
    tmp_path, jobs, song, env = setup
    inside = jobs / "sub"
    inside.mkdir(parents=True)
    refused = [
        (make_job(tmp_path / "home"), "Not a job folder in the jobs root"),
        (make_job(tmp_path / JOB_NAME), "Not a job folder in the jobs root"),
        (make_job(jobs / "job_refs"), "Not a job folder in the jobs root"),
        (make_job(jobs / ("job_" + "0123456789ABCDEF" * 2)), "Not a job folder in the jobs root"),
        (make_job(jobs / JOB_NAME / "nested" / JOB_NAME), "Not a job folder in the jobs root"),
        (make_job(jobs / ("job_" + "f" * 32), stems=False), "The job folder holds no finished vocal extraction"),
    ]
    (jobs / ("job_" + "e" * 32)).symlink_to(tmp_path / JOB_NAME)
    refused.append((jobs / ("job_" + "e" * 32), "Not a job folder in the jobs root"))
    make_job(jobs)  # the jobs root itself, reached as ".." from a folder in it
    refused.append(("..", "Not a job folder in the jobs root"))

    for job, reason in refused:
        code, report, stderr = run_midi(cli, song, job, env, cwd=inside)
        assert code == 1, (job, stderr)
        assert report["state"] == "ready", job
        assert report["statusText"].startswith(reason), (job, report)
        assert stderr.startswith("harlune midi: " + reason), (job, stderr)
        folder = inside / job if job == ".." else job
        assert (folder / "midi_extraction" / "keep.txt").read_text() == "earlier MIDI job", job

    # A finished job of the jobs root is taken: its MIDI folder is remade.
    job = make_job(jobs / JOB_NAME)
    code, report, stderr = run_midi(cli, song, job, env, cwd=tmp_path)
    assert not report["statusText"].startswith("Not a job folder"), report
    assert report["midiJobFolder"] == str(job / "midi_extraction")
    assert not (job / "midi_extraction" / "keep.txt").exists()
