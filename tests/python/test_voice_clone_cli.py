"""`harlune clone` end to end with the reference engine: a 12-second system
test with auto-octave, then the full render with the shift the test applied;
the consent gate of the full render with the fake runner; and the tool's
argument errors.

The tool comes from HARLUNE_CLI (set by CTest) or the usual build folder; the
reference engine is installed into a temporary folder with its install.sh.
Tests that need either are skipped with the reason when it is missing."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest
import soundfile as sf

REPO = pathlib.Path(__file__).resolve().parents[2]
REF_TESTS = REPO / "reference-engine" / "tests"
SR = 44100


def find_cli():
    path = os.environ.get("HARLUNE_CLI")
    if path and os.path.isfile(path):
        return path
    for candidate in (REPO / "build" / "harlune", REPO / "build" / "harlune_artefacts" / "Release" / "harlune"):
        if candidate.is_file():
            return str(candidate)
    return None


CLI = find_cli()
needs_cli = pytest.mark.skipif(CLI is None, reason="harlune tool not built (set HARLUNE_CLI)")


def harmonic_voice(f0_hz, seconds, formant_hz, seed):
    """A sung-like tone: a slow melody around f0 with vibrato and harmonics
    shaped by one formant, with short breaths between notes."""
    rng = np.random.default_rng(seed)
    n = int(seconds * SR)
    t = np.arange(n) / SR
    note_len = 0.5
    steps = rng.choice([0, 2, 4, 5, 7], size=int(seconds / note_len) + 1)
    f0 = f0_hz * 2.0 ** (steps[(t / note_len).astype(int)] / 12.0)
    f0 *= 2.0 ** (0.2 * np.sin(2 * np.pi * 5.5 * t) / 12.0)
    phase = 2 * np.pi * np.cumsum(f0) / SR
    out = np.zeros(n)
    for h in range(1, 11):
        weight = 1.0 / h * np.exp(-((h * f0 - formant_hz) / 900.0) ** 2 * 0.5 + 0.3)
        out += weight * np.sin(h * phase)
    gate = ((t % note_len) < note_len - 0.04).astype(float)
    out *= gate
    return 0.3 * out / np.max(np.abs(out))


@pytest.fixture(scope="module")
def engine_root(reference_engine):
    return reference_engine


@pytest.fixture
def job(tmp_path):
    """A vocal job folder with a 25-second extracted vocal stem (stereo), and
    a target voice about an octave below it."""
    folder = tmp_path / "jobs" / ("job_" + "ab" * 16)
    (folder / "stems").mkdir(parents=True)
    perf = harmonic_voice(330.0, 25.0, 1000.0, seed=3)
    sf.write(folder / "stems" / "vocals_ai_final.wav", np.stack([perf, perf], axis=1), SR)
    target = tmp_path / "Zielstimme tief.wav"
    sf.write(target, harmonic_voice(160.0, 8.0, 700.0, seed=4), SR)
    return folder, target


def run_clone(args, engine_root=None, timeout=900):
    env = dict(os.environ)
    env.pop("HRL_DESKTOP_ROOT", None)
    if engine_root is not None:
        env["HRL_ENGINE_ROOT"] = str(engine_root)
    proc = subprocess.run([CLI, "clone"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


@needs_cli
def test_test_with_auto_octave_then_full_render_with_the_applied_shift(engine_root, job):
    folder, target = job

    code, out, err = run_clone(["--job", folder, "--reference", target, "--test", "--auto-octave", "--json"],
                               engine_root)
    assert code == 0, err
    result = json.loads(out)
    assert result["state"] == "testComplete"
    assert result["statusText"] == "12-second Voice Clone test ready - listen before approving the full song"
    # The target sits about an octave lower: the engine picks -12.
    assert result["appliedSemitoneShift"] == -12
    assert result["registerDeltaSemitones"] < -6.0
    assert result["targetVoice"] == str(target)
    assert result["testOutput"] == str(folder / "stems" / "vocals_singer_replaced_systemtest.wav")
    assert result["log"] == str(folder / "voice_clone_systemtest.log")
    for name in ("fullOutput", "fullAlignedPerformance", "fullManifest"):
        assert result[name] == ""
    test_audio, test_rate = sf.read(result["testOutput"])
    assert abs(len(test_audio) / test_rate - 12.0) < 0.05
    for name in ("testRawSeedVc", "testSourceExcerpt", "testManifest"):
        assert os.path.isfile(result[name]), name
    log = (folder / "voice_clone_systemtest.log").read_text(encoding="utf-8")
    assert "VOICE_OCTAVE_SELECTION|" in log and "\r" not in log
    # The progress bar went to stderr.
    assert "%" in err

    shift = result["appliedSemitoneShift"]
    code, out, err = run_clone(["--job", folder, "--reference", target, "--full", "--semitones", shift,
                                "--lang", "de", "--json", "--consent", "--approve"], engine_root)
    assert code == 0, err
    result = json.loads(out)
    assert result["state"] == "fullComplete"
    assert result["statusText"] == "Voice Clone complete - new vocals are ready"
    assert result["fullOutput"] == str(folder / "stems" / "vocals_singer_replaced_preview.wav")
    assert result["log"] == str(folder / "voice_clone_full.log")
    full_audio, full_rate = sf.read(result["fullOutput"])
    perf_info = sf.info(str(folder / "stems" / "vocals_ai_final.wav"))
    assert abs(len(full_audio) / full_rate - perf_info.duration) < 0.05
    # The runner was told the German interface language and speaks it.
    assert "Performance_wird_geladen" in (folder / "voice_clone_full.log").read_text(encoding="utf-8")
    # The engine's resume and output files of the test are still there.
    assert (folder / "stems" / "vocals_singer_replaced_systemtest.wav").is_file()


@needs_cli
def test_argument_errors_exit_with_2(tmp_path):
    folder = tmp_path / "job"
    (folder / "stems").mkdir(parents=True)
    sf.write(folder / "stems" / "vocals_ai_final.wav", np.zeros(4410), SR)
    voice = tmp_path / "voice.wav"
    sf.write(voice, np.zeros(4410), SR)

    cases = [
        [],
        ["--job", folder, "--reference", voice],
        ["--job", folder, "--reference", voice, "--test", "--full"],
        ["--job", folder, "--reference", voice, "--full", "--auto-octave"],
        ["--job", folder, "--reference", voice, "--test", "--semitones", "twelve"],
        ["--job", folder, "--reference", voice, "--test", "--lang", "fr"],
        ["--job", tmp_path / "missing", "--reference", voice, "--test"],
        ["--job", folder, "--reference", tmp_path / "missing.wav", "--test"],
        ["--job", tmp_path, "--reference", voice, "--test"],
        ["--job", folder, "--reference", voice, "--test", "--bogus"],
        ["--job", folder, "--reference", voice, "--test", "--approve"],
    ]
    for args in cases:
        code, out, err = run_clone(args)
        assert code == 2, (args, err)
        assert err.startswith("harlune clone: "), err


@needs_cli
def test_unavailable_engine_fails_with_the_check_text(tmp_path):
    folder = tmp_path / "job"
    (folder / "stems").mkdir(parents=True)
    sf.write(folder / "stems" / "vocals_ai_final.wav", np.zeros(44100), SR)
    voice = tmp_path / "voice.wav"
    sf.write(voice, np.zeros(44100), SR)
    code, out, err = run_clone(["--job", folder, "--reference", voice, "--test", "--json"], tmp_path / "no engine")
    assert code == 1
    assert json.loads(out)["state"] == "unavailable"
    assert "Shared Harlune engine folder was not found." in err


FAKES = REPO / "tests" / "fake_engines"


@pytest.fixture
def fake_clone(tmp_path):
    """An engine root whose voice-clone runner is the fake one (a 12-second
    WAV per run, every run's arguments recorded), a job with vocals and a
    reference voice."""
    engine = tmp_path / "engine"
    engine.mkdir()
    (engine / "engine_manifest.json").write_text(json.dumps(
        {"engineVersion": "2.6.75",
         "components": {"singerReplacementOctaveSelectionContract": "user-selectable-octave-register-v1"}}))
    for venv in ("runtimes/2.6.75/venv", ".seed-vc-venv"):
        (engine / venv / "bin").mkdir(parents=True)
        os.symlink("/usr/bin/python3", engine / venv / "bin" / "python")
    (engine / "render_direct_singing_voice_conversion.py").write_bytes(
        (FAKES / "voiceclone" / "fake_voice_clone_runner.py").read_bytes())
    (engine / "fake_scenario.json").write_text(json.dumps({"outputWavSeconds": 12}))
    folder = tmp_path / "job"
    (folder / "stems").mkdir(parents=True)
    sf.write(folder / "stems" / "vocals_ai_final.wav", np.zeros((44100, 2)), SR)
    voice = tmp_path / "voice.wav"
    sf.write(voice, harmonic_voice(160.0, 3.0, 700.0, seed=5), SR)
    return engine, folder, voice


def recorded_runs(engine):
    record = engine / "recorded_args.json"
    return json.loads(record.read_text()) if record.exists() else []


@needs_cli
def test_full_render_gate(fake_clone):
    """Each step as a user would take it; every row names the exit code,
    what the run did (nothing, a test or the full render) and a piece of what
    it told the user."""
    engine, folder, voice = fake_clone
    test_file = folder / "stems" / "vocals_singer_replaced_systemtest.wav"
    full_file = folder / "stems" / "vocals_singer_replaced_preview.wav"

    def overwrite_voice():
        sf.write(voice, harmonic_voice(200.0, 3.0, 800.0, seed=6), SR)

    def overwrite_test():
        sf.write(test_file, np.zeros((44100, 2)), SR)

    base = ["--job", folder, "--reference", voice, "--full"]
    steps = [
        # (change before the run, shift, gate flags, exit code, what ran, text on stderr)
        (None, -12, [], 3, None, "needs --consent"),
        (None, -12, ["--approve"], 3, None, "needs --consent"),
        (None, -12, ["--consent"], 3, "test", "no finished 12-second test"),
        (None, -12, ["--consent"], 3, None, "then run the same command with --approve"),
        (overwrite_voice, -12, ["--consent", "--approve"], 3, "test", "not the file of the job's 12-second test"),
        (overwrite_test, -12, ["--consent", "--approve"], 3, "test", "replaced or removed"),
        (None, 12, ["--consent", "--approve"], 3, "test", "another shift"),
        (None, -12, ["--consent", "--approve"], 3, "test", "another shift"),
        (None, -12, ["--consent", "--approve"], 0, "full", ""),
    ]
    for before, shift, flags, code_expected, kind, text in steps:
        if before:
            before()
        runs_before = len(recorded_runs(engine))
        code, out, err = run_clone(base + ["--semitones", shift] + flags, engine)
        runs = recorded_runs(engine)[runs_before:]
        context = (before, shift, flags, code, err)
        assert code == code_expected, context
        assert text in err, context
        assert full_file.exists() == (kind == "full"), context
        if kind is None:
            assert runs == [], context
        else:
            assert len(runs) == 1, context
            assert ("--preview-duration" in runs[0]) == (kind == "test"), context
            assert runs[0][runs[0].index("--semi-tone-shift") + 1] == str(shift), context

    # A test with the automatic register counts for the shift it applied.
    (engine / "fake_scenario.json").write_text(json.dumps({"outputWavSeconds": 12, "lines": [
        'VOICE_OCTAVE_SELECTION|{"appliedOctaves": 1, "semiToneShift": 12, "registerDeltaSemitones": 11.0}']}))
    code, out, err = run_clone(["--job", folder, "--reference", voice, "--test", "--auto-octave"], engine)
    assert code == 0, err
    code, out, err = run_clone(["--job", folder, "--reference", voice, "--full", "--semitones", "12", "--consent",
                                "--approve", "--json"], engine)
    assert code == 0, err
    assert json.loads(out)["state"] == "fullComplete"
    assert recorded_runs(engine)[-1][recorded_runs(engine)[-1].index("--semi-tone-shift") + 1] == "12"
