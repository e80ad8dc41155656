"""The MIDI stage runner that the plug-in writes into every MIDI job folder,
run the way the MIDI bridge runs it, against small fake engine scripts."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
RUNNER_SOURCE = REPO / "engine" / "resources" / "midi_stage_runner.py"
SHIM_LIBROSA = REPO / "reference-engine" / "engine"


@pytest.fixture
def job(tmp_path):
    """jobs root / job_<id> / midi_extraction with the runner in it, and an
    engine folder for the fake targets."""
    jobs_root = tmp_path / "Jobs"
    midi_job = jobs_root / ("job_" + "0" * 32) / "midi_extraction"
    midi_job.mkdir(parents=True)
    shutil.copyfile(RUNNER_SOURCE, midi_job / "_midi_stage_runner.py")
    engine = tmp_path / "engine"
    engine.mkdir()

    class Job:
        root = jobs_root
        folder = midi_job
        runner = midi_job / "_midi_stage_runner.py"
        engine_root = engine

        def script(self, name, body):
            path = engine / name
            path.write_text(textwrap.dedent(body), encoding="utf-8")
            return path

        def command(self, *args):
            return [sys.executable, "-X", "utf8", "-u", str(self.runner), *map(str, args)]

        def run(self, *args, env=None, timeout=60):
            return subprocess.run(self.command(*args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=env, timeout=timeout, text=True, encoding="utf-8")

    return Job()


def output_lines(result):
    return [line for line in result.stdout.splitlines() if line.strip()]


def test_without_target_exits_with_message(job):
    result = job.run()
    assert result.returncode != 0
    assert output_lines(result) == ["Missing MIDI engine target script"]


def test_target_without_main_fails_with_its_path(job):
    target = job.script("separate.py", "VALUE = 1\n")
    started = time.monotonic()
    result = job.run(target)
    assert result.returncode != 0
    assert output_lines(result)[-1] == "MIDI engine script has no main(): " + str(target)
    # The heartbeat thread is stopped, so the interpreter ends at once.
    assert time.monotonic() - started < 1.9


@pytest.mark.parametrize("returned, code", [("3", 3), ("None", 0), ("0", 0), ("'7'", 7)])
def test_return_value_of_main_is_the_exit_code(job, returned, code):
    target = job.script("midi_multi_engine.py", "def main():\n    return %s\n" % returned)
    assert job.run(target, "--project", job.folder).returncode == code


def test_uncaught_error_ends_non_zero_with_its_message_last(job):
    target = job.script("analyze_tonal.py", """
        def main():
            raise RuntimeError("tonal model exploded")
    """)
    result = job.run(target)
    assert result.returncode != 0
    assert output_lines(result)[-1] == "RuntimeError: tonal model exploded"


def test_target_runs_as_a_module_with_its_arguments_and_writable_folders(job, tmp_path):
    job.script("helper_mod.py", "X = 5\n")
    target = job.script("analyze_tonal.py", """
        import json, os, sys, tempfile
        import helper_mod

        if __name__ == "__main__":
            raise SystemExit("the main-module guard must not fire")

        def main():
            handle, path = tempfile.mkstemp()
            os.close(handle)
            names = ["PYTHONDONTWRITEBYTECODE", "NUMBA_CACHE_DIR", "MPLCONFIGDIR", "XDG_CACHE_HOME",
                     "HF_HOME", "TORCH_HOME", "TMP", "TEMP"]
            print(json.dumps({"argv": sys.argv, "name": __name__, "helper": helper_mod.X,
                              "env": {n: os.environ.get(n) for n in names},
                              "tempfile": path, "nobytecode": sys.dont_write_bytecode}))
            return 0
    """)
    env = dict(os.environ, TMPDIR=str(tmp_path / "elsewhere"), TMP="/nonexistent", TEMP="/nonexistent")
    result = job.run(target, "--project", job.folder, "--bass", env=env)
    assert result.returncode == 0, result.stdout
    lines = output_lines(result)
    assert lines[0] == "PROGRESS:1:Private MIDI runtime started"
    report = json.loads(lines[-1])

    cache = job.root / "_midi_runtime_cache"
    temp = job.folder / "_midi_tmp"
    assert cache.is_dir() and temp.is_dir()
    assert report["argv"] == [str(target), "--project", str(job.folder), "--bass"]
    assert report["name"] == "hrl_midi_engine"
    assert report["helper"] == 5
    assert report["nobytecode"] is True
    assert report["env"] == {
        "PYTHONDONTWRITEBYTECODE": "1",
        "NUMBA_CACHE_DIR": str(cache / "numba"),
        "MPLCONFIGDIR": str(cache / "matplotlib"),
        "XDG_CACHE_HOME": str(cache / "xdg"),
        "HF_HOME": str(cache / "huggingface"),
        "TORCH_HOME": str(cache / "torch"),
        "TMP": str(temp),
        "TEMP": str(temp),
    }
    assert pathlib.Path(report["tempfile"]).parent == temp
    # The read-only engine folder gets no byte-code caches.
    assert not (job.engine_root / "__pycache__").exists()


def test_silent_target_still_shows_a_heartbeat_every_two_seconds(job):
    target = job.script("analyze_midi.py", """
        import time
        librosa = np = None

        def band_onsets(y, sr, low, high, delta):
            return [], []

        def main():
            time.sleep(5.0)
    """)
    process = subprocess.Popen(job.command(target), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, encoding="utf-8")
    started = time.monotonic()
    beats = []
    for line in process.stdout:
        if line.startswith("HEARTBEAT|"):
            beats.append((time.monotonic() - started, line.rstrip("\n").split("|")))
    assert process.wait(timeout=30) == 0

    assert [fields for _, fields in beats] == [["HEARTBEAT", "2", "analyze_midi.py"],
                                               ["HEARTBEAT", "4", "analyze_midi.py"]]
    # Each line is seen as it is printed, not at the end of the run.
    arrivals = [at for at, _ in beats]
    assert 1.5 < arrivals[0] < 3.0
    assert 1.6 < arrivals[1] - arrivals[0] < 2.4



def test_a_heartbeat_never_lands_inside_a_line_of_the_target(job):
    # The target's line is still open when the first heartbeat is due: the
    # heartbeat goes out on its own line and the target's line stays whole.
    target = job.script("analyze_midi.py", """
        import sys, time
        librosa = np = None

        def band_onsets(y, sr, low, high, delta):
            return [], []

        def main():
            print('{"first": ', end="")
            time.sleep(2.6)
            print('1}')
            print("last")
    """)
    result = job.run(target)
    assert result.returncode == 0, result.stdout
    assert output_lines(result) == ["PROGRESS:1:Private MIDI runtime started", "HEARTBEAT|2|analyze_midi.py",
                                    '{"first": 1}', "last"]

BAND_ONSETS_TARGET = """
    import json, sys
    import numpy as np
    import librosa

    stft_calls = 0
    _stock_stft = librosa.stft

    def _counting_stft(*args, **kwargs):
        global stft_calls
        stft_calls += 1
        return _stock_stft(*args, **kwargs)

    librosa.stft = _counting_stft

    def band_onsets(y, sr, low, high, delta):
        # The stock analyser: one full STFT per band.
        S = np.abs(librosa.stft(y, n_fft=2048, hop_length=256))
        freqs = librosa.fft_frequencies(sr=sr, n_fft=2048)
        rows = (freqs >= low) & (freqs < high)
        if not np.any(rows):
            return np.array([]), np.array([])
        db = librosa.amplitude_to_db(S[rows] + 1e-8, ref=np.max)
        env = librosa.onset.onset_strength(S=db, sr=sr, hop_length=256)
        frames = librosa.onset.onset_detect(onset_envelope=env, sr=sr, hop_length=256, pre_max=3,
                                            post_max=3, pre_avg=7, post_avg=7, delta=delta, wait=3,
                                            backtrack=False)
        if len(frames) == 0:
            return np.array([]), np.array([])
        return librosa.frames_to_time(frames, sr=sr, hop_length=256), env[frames]

    stock_band_onsets = band_onsets
    BANDS = [(20, 150), (150, 400), (400, 2000), (2000, 6000), (6000, 11000)]

    def test_signal(sr):
        rng = np.random.default_rng(7)
        y = 0.01 * rng.standard_normal(int(sr * 3.4))
        t = np.arange(int(0.08 * sr)) / sr
        for i, at in enumerate([0.25, 0.75, 1.3, 1.9, 2.4, 3.1]):
            start = int(at * sr)
            freq = [60.0, 250.0, 900.0, 3500.0, 8000.0, 120.0][i]
            y[start:start + len(t)] += np.sin(2 * np.pi * freq * t) * np.exp(-t * 40.0)
            y[start:start + 64] += rng.standard_normal(64) * 0.8
        return y.astype(np.float32)

    def main():
        sr = 22050
        y = test_signal(sr)
        replaced = globals()["band_onsets"] is not stock_band_onsets
        calls_before = stft_calls
        got = [band_onsets(y, sr, low, high, 0.07) for low, high in BANDS]
        calls = stft_calls - calls_before
        want = [stock_band_onsets(y, sr, low, high, 0.07) for low, high in BANDS]
        silent = band_onsets(np.zeros(sr, dtype=np.float32), sr, 20, 150, 0.07)
        above_nyquist = band_onsets(y, sr, 12000, 16000, 0.07)
        same = all(np.allclose(a[0], b[0]) and np.allclose(a[1], b[1]) and len(a[0]) == len(b[0])
                   for a, b in zip(got, want))
        print(json.dumps({"replaced": replaced, "same": same, "stft_calls": calls,
                          "onsets": [len(g[0]) for g in got],
                          "silent": [len(silent[0]), len(silent[1])],
                          "above_nyquist": [len(above_nyquist[0]), len(above_nyquist[1])]}))
"""


@pytest.mark.skipif(not (SHIM_LIBROSA / "librosa" / "__init__.py").is_file(),
                    reason="the reference engine's librosa stand-in is not in the repository")
@pytest.mark.parametrize("name, replaced", [("analyze_midi.py", True), ("Analyze_MIDI.PY", True),
                                            ("analyze_tonal.py", False), ("analyze_midi_v2.py", False)])
def test_only_the_drum_analyser_gets_the_cached_band_onsets(job, name, replaced):
    target = job.script(name, BAND_ONSETS_TARGET)
    env = dict(os.environ, PYTHONPATH=str(SHIM_LIBROSA))
    result = job.run(target, env=env)
    assert result.returncode == 0, result.stdout
    report = json.loads(output_lines(result)[-1])
    assert report["replaced"] is replaced
    assert report["same"] is True
    assert all(count > 0 for count in report["onsets"]), report
    assert report["silent"] == [0, 0]
    assert report["above_nyquist"] == [0, 0]
    # Five bands of one signal: the cached version computes the STFT once.
    assert report["stft_calls"] == (1 if replaced else 5)
