"""Singer replacement runner: pitch shift, octave choice, lengths, the tagged
output lines and failures, with the command lines the plug-in builds."""

import json
import os
import re

import numpy as np
import pytest
import soundfile as sf

import hrl_refdsp as dsp
import refengine_synth as syn

SR = 22050


@pytest.fixture(scope="module")
def voices(tmp_path_factory):
    """A 14 s sung performance (stereo, like the vocal stem) and two target
    voices: one about an octave below it and one at about the same height."""
    folder = tmp_path_factory.mktemp("voices")
    perf = syn.sung_melody(syn.default_melody(count=34, note_len=0.4), SR, total=14.0)
    sf.write(folder / "performance.wav", np.stack([perf, perf], axis=1), SR, subtype="FLOAT")
    low = [(s, d, p - 12) for s, d, p in syn.default_melody(count=10, note_len=0.5, seed=5)]
    sf.write(folder / "target_low.wav", syn.sung_melody(low, 44100, formant_hz=600.0), 44100)
    same = syn.default_melody(count=10, note_len=0.5, seed=6)
    sf.write(folder / "target_same.wav", syn.sung_melody(same, 44100, formant_hz=1200.0), 44100)
    return folder, perf


def plugin_args(project, perf, target, test, shift=None, auto=False, language="en"):
    """The argument list of the plug-in's voice-clone bridge."""
    stems = os.path.join(project, "stems")
    os.makedirs(stems, exist_ok=True)
    if test:
        out = {"output": os.path.join(stems, "vocals_singer_replaced_systemtest.wav"),
               "raw": os.path.join(stems, "vocals_singer_replaced_systemtest_raw_seedvc.wav"),
               "source": os.path.join(stems, "singer_replacement_systemtest_source.wav"),
               "manifest": os.path.join(project, "singer_replacement_systemtest.json"),
               "resume": os.path.join(project, "voice_clone_systemtest_resume.json")}
    else:
        out = {"output": os.path.join(stems, "vocals_singer_replaced_preview.wav"),
               "source": os.path.join(stems, "singer_replacement_aligned_performance.wav"),
               "manifest": os.path.join(project, "singer_replacement_10.19.json"),
               "resume": os.path.join(project, "voice_clone_full_resume.json")}
    args = ["--engine-root", "ENGINE", "--performance-reference", perf, "--target-voice", target]
    if test:
        args += ["--raw-output", out["raw"]]
    args += ["--performance-source-output", out["source"], "--output", out["output"], "--manifest", out["manifest"],
             "--device", "auto"]
    if test:
        args += ["--preview-duration", "12.0"]
    args += ["--chunk-seconds", "20", "--chunk-overlap-seconds", "1.5", "--resume-state", out["resume"],
             "--diffusion-steps", "40", "--silence-threshold-db", "-50", "--source-audio-mix", "0",
             "--generated-consonant-clarity", "0.08",
             "--bridge-idle-timeout-seconds", "240" if test else "1200",
             "--bridge-max-runtime-seconds", "900" if test else "21600"]
    if test and auto:
        args += ["--auto-octave-shift"]
    else:
        args += ["--semi-tone-shift", str(shift or 0)]
    args += ["--ui-language", language]
    return args, out


def run(engine, args):
    args = [engine.root if a == "ENGINE" else a for a in args]
    seed_python = os.path.join(engine.root, "runtimes", "2.6.75_ref", "venv", "bin", "python")
    return engine.run("render_direct_singing_voice_conversion.py", args, python=seed_python)


def tagged(lines, tag):
    return [json.loads(l[len(tag):]) for l in lines if l.startswith(tag)]


def median_f0(path):
    data, rate = sf.read(path, dtype="float32", always_2d=True)
    _, f0, _ = dsp.yin_track(dsp.to_mono(data), rate, 40.0, 1100.0)
    return dsp.median_f0(f0)


def test_full_song_shift_down_an_octave(engine, voices, tmp_path):
    folder, perf = voices
    args, out = plugin_args(tmp_path, folder / "performance.wav", folder / "target_same.wav", test=False, shift=-12)
    code, lines = run(engine, args)
    assert code == 0, lines
    info = sf.info(out["output"])
    assert info.samplerate == SR and info.frames == len(perf) and info.channels == 2
    assert median_f0(out["output"]) / median_f0(str(folder / "performance.wav")) == pytest.approx(0.5, rel=0.03)
    assert sf.info(out["source"]).frames == len(perf)
    with open(out["manifest"], encoding="utf-8") as handle:
        manifest = json.load(handle)
    assert manifest["kind"] == "dsp-reference" and manifest["neuralModel"] is None
    assert os.path.isfile(out["resume"])
    selection = tagged(lines, "VOICE_OCTAVE_SELECTION|")
    assert selection and selection[0]["semiToneShift"] == -12 and selection[0]["appliedOctaves"] == -1
    # protocol lines the bridge reads
    progress = [l for l in lines if l.startswith("PROGRESS|")]
    assert all(re.fullmatch(r"PROGRESS\|\d{1,3}\|[^|]*", l) for l in progress)
    assert any(l.startswith("PROGRESS|25|") and ":" in l.split("|", 2)[2] for l in progress)
    assert "CHUNK|1|1" in lines and "CHUNK|1|1|complete" in lines
    assert len(tagged(lines, "VOICE_REFERENCE_COMPATIBILITY|")) == 1
    assert not any(l.startswith("DIRECT_SVC_ERROR") for l in lines)


def test_system_test_picks_the_octave_toward_a_lower_target(engine, voices, tmp_path):
    folder, _ = voices
    args, out = plugin_args(tmp_path, folder / "performance.wav", folder / "target_low.wav", test=True, auto=True,
                            language="de")
    assert "--auto-octave-shift" in args and "--semi-tone-shift" not in args
    code, lines = run(engine, args)
    assert code == 0, lines
    selection = tagged(lines, "VOICE_OCTAVE_SELECTION|")[0]
    assert selection["appliedOctaves"] == -1 and selection["semiToneShift"] == -12
    assert selection["registerDeltaSemitones"] < -6
    for key in ("output", "raw", "source"):
        info = sf.info(out[key])
        assert info.frames == 12 * SR, key  # the 12-second test
    assert median_f0(out["output"]) / median_f0(out["source"]) == pytest.approx(0.5, rel=0.03)
    assert os.path.isfile(out["manifest"])
    # German job: the runner's own messages are German
    assert any(l.startswith("PROGRESS|25|") and "Gerät" in l for l in lines)


def test_large_register_gap_switches_to_cross_register_mode(engine, voices, tmp_path):
    folder, _ = voices
    args, out = plugin_args(tmp_path, folder / "performance.wav", folder / "target_low.wav", test=True, shift=0)
    code, lines = run(engine, args)
    assert code == 0, lines
    compat = tagged(lines, "VOICE_REFERENCE_COMPATIBILITY|")[0]
    assert compat["risk"] in ("high", "extreme") and compat["absoluteRegisterDeltaSemitones"] > 7
    assert any(l.startswith("CROSS_REGISTER_MODE|") for l in lines)
    assert median_f0(out["output"]) / median_f0(out["source"]) == pytest.approx(1.0, rel=0.03)


def test_unreadable_target_ends_with_direct_svc_error(engine, voices, tmp_path):
    folder, _ = voices
    bad = tmp_path / "target.wav"
    bad.write_bytes(b"not audio at all" * 512)
    args, out = plugin_args(tmp_path, folder / "performance.wav", bad, test=True, auto=True)
    code, lines = run(engine, args)
    assert code != 0
    assert lines[-1].startswith("DIRECT_SVC_ERROR:") and "target voice" in lines[-1]
    assert not os.path.exists(out["output"])


def test_interrupted_render_resumes_finished_chunks(engine, voices, tmp_path, capsys, monkeypatch):
    import render_direct_singing_voice_conversion as svc

    folder, perf = voices
    args, out = plugin_args(tmp_path, folder / "performance.wav", folder / "target_same.wav", test=False, shift=-12)
    args = [engine.root if a == "ENGINE" else str(a) for a in args]
    args[args.index("--chunk-seconds") + 1] = "5"
    real_shift = svc.pitch_shift
    calls = []

    def failing_shift(x, rate, semitones):
        calls.append(1)
        if len(calls) == 2:
            raise RuntimeError("simulated crash")
        return real_shift(x, rate, semitones)

    monkeypatch.setattr(svc, "pitch_shift", failing_shift)
    assert svc.main(args) == 1
    first = capsys.readouterr().out.splitlines()
    assert first[-1] == "DIRECT_SVC_ERROR: RuntimeError: simulated crash"
    assert not os.path.exists(out["output"])

    monkeypatch.setattr(svc, "pitch_shift", real_shift)
    assert svc.main(args) == 0
    second = capsys.readouterr().out.splitlines()
    chunks = [l for l in second if l.startswith("CHUNK|")]
    total = int(chunks[0].split("|")[2])  # 14 s in 5 s chunks with 1.5 s overlap
    assert total == 4
    assert chunks[0] == "CHUNK|1|4|resume" and "CHUNK|2|4|complete" in chunks and "CHUNK|4|4|complete" in chunks
    assert sf.info(out["output"]).frames == len(perf)
    with open(out["resume"], encoding="utf-8") as handle:
        assert json.load(handle)["complete"] is True


def test_envelope_moves_toward_the_target(voices):
    """The equaliser brings the long-term spectral envelope of the shifted
    performance closer to the target voice's."""
    import render_direct_singing_voice_conversion as svc

    folder, perf = voices
    target, rate = sf.read(folder / "target_same.wav", dtype="float32")
    target = dsp.resample_to(target, rate, SR)
    shifted = svc.pitch_shift(perf.astype(np.float32), SR, -12)
    f0_perf, f0_target = 2 * 200.0, 300.0  # rough spacings are enough for the smoothing
    freqs, env_target = svc.log_envelope(target, SR, f0_target)
    _, env_shifted = svc.log_envelope(shifted, SR, f0_perf / 2)
    fir, _ = svc.envelope_filter(SR, env_shifted, env_target, freqs, 12.0)
    import scipy.signal

    converted = scipy.signal.oaconvolve(shifted, fir, mode="same")
    _, env_converted = svc.log_envelope(converted, SR, f0_perf / 2)
    band = (freqs > 150) & (freqs < 1500)  # where both voices have harmonics

    def distance(env):
        diff = (env - env_target)[band]
        return float(np.std(diff))  # level-independent shape distance

    assert distance(env_converted) < 0.6 * distance(env_shifted)
