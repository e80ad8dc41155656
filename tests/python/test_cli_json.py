"""With --json, every run of the tool that gets past its arguments prints
exactly one JSON object on one line, failures included, so that scripts can
rely on it. Needs the built tool (HARLUNE_CLI, set by CTest)."""

import json
import os
import socket
import subprocess

import numpy as np
import pytest
import soundfile as sf


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_json(cli, args, tmp_path, **env_extra):
    env = dict(os.environ, HRL_ENGINE_ROOT=str(tmp_path / "no-engine"),
               HRL_PLUGIN_JOBS_ROOT=str(tmp_path / "jobs"), **env_extra)
    env.pop("HRL_DESKTOP_ROOT", None)
    done = subprocess.run([cli] + args + ["--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, cwd=tmp_path, timeout=120)
    out = done.stdout.decode("utf-8")
    assert out.endswith("\n") and out.count("\n") == 1, out
    value = json.loads(out)  # strict: no NaN, no control characters
    assert isinstance(value, dict)
    return done.returncode, value


def test_failures_print_one_object_with_state_and_error(cli, tmp_path):
    text_file = tmp_path / "notes.wav"
    text_file.write_text("not audio\x07 " * 800)
    silence = tmp_path / "silence.wav"
    sf.write(silence, np.zeros((44100 * 2, 2), dtype=np.float32), 44100)
    job = tmp_path / "job_0123456789abcdef0123456789abcdef"
    (job / "stems").mkdir(parents=True)
    sf.write(job / "stems" / "vocals_ai_final.wav", np.zeros((44100, 2), dtype=np.float32), 44100)
    server = "http://127.0.0.1:%d" % closed_port()

    cases = [
        (["waveform", str(text_file)], "error"),
        (["bpm", str(silence)], "reason"),
        (["extract", str(text_file)], "statusText"),
        (["run", str(text_file)], "error"),
        (["clone", "--job", str(job), "--reference", str(silence), "--test"], "error"),
        (["update-check", "--server", server, "--state", str(tmp_path / "state.json")], "errorText"),
    ]
    for args, error_member in cases:
        code, value = run_json(cli, args, tmp_path)
        assert code == 1, args
        assert value["state"] not in ("complete", "detected"), (args, value)
        assert value[error_member], (args, value)


def test_success_prints_one_object(cli, tmp_path):
    song = tmp_path / "tone.wav"
    t = np.arange(44100 * 2) / 44100.0
    sf.write(song, np.stack([np.sin(2 * np.pi * 220 * t)] * 2, axis=1).astype(np.float32) * 0.3, 44100)
    code, value = run_json(cli, ["waveform", str(song)], tmp_path)
    assert code == 0 and value["state"] == "complete" and value["columns"] > 0
