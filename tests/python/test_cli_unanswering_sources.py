"""The tool's bpm and waveform commands never wait for ever on a source: a
named pipe, a device or a folder is refused at once without being opened
(opening a pipe for reading blocks until a writer appears), and a bad
--timeout is an argument error. Needs the built tool (HARLUNE_CLI)."""

import os
import subprocess

import numpy as np
import pytest
import soundfile as sf


def run(cli, args, cwd):
    # The subprocess timeout is only a guard: a refusal is immediate.
    return subprocess.run([cli] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, timeout=60)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="named pipes in the file system are a POSIX feature")
@pytest.mark.parametrize("command", [["bpm"], ["waveform"], ["waveform", "--png", "out.png"]])
def test_bpm_and_waveform_refuse_a_pipe_a_device_and_a_folder_at_once(cli, tmp_path, command):
    pipe = tmp_path / "pipe.wav"
    os.mkfifo(pipe)
    for path, message in ((pipe, "not a regular file"), ("/dev/null", "not a regular file"), (tmp_path, "file not found")):
        done = run(cli, [command[0], str(path)] + command[1:], tmp_path)
        assert done.returncode == 2, (path, done.stderr)
        assert message in done.stderr.decode("utf-8"), (path, done.stderr)
        assert done.stdout == b""
    assert not (tmp_path / "out.png").exists()


@pytest.mark.parametrize("command", ["bpm", "waveform"])
def test_bpm_and_waveform_timeout_is_checked_and_a_normal_song_finishes_within_it(cli, tmp_path, command):
    song = tmp_path / "tone.wav"
    t = np.arange(44100 * 3) / 44100.0
    sf.write(song, np.stack([np.sin(2 * np.pi * 220 * t)] * 2, axis=1).astype(np.float32) * 0.3, 44100)
    for bad in ("0", "-1", "soon", "1e9"):
        done = run(cli, [command, str(song), "--timeout", bad], tmp_path)
        assert done.returncode == 2, (bad, done.stderr)
        assert b"--timeout" in done.stderr, (bad, done.stderr)

    done = run(cli, [command, str(song), "--timeout", "50"], tmp_path)
    assert done.returncode in (0, 1), done.stderr  # a pure tone may have no tempo
    assert b"gave up" not in done.stderr
