"""Vocal extraction: quality on a synthetic mix, exact stem timelines for the
formats and layouts the plug-in accepts, and readable failures."""

import os
import re

import numpy as np
import pytest
import soundfile as sf

import refengine_synth as syn

PLUGIN_ARGS = ["--device", "auto", "--onnx-accelerator", "off", "--passes", "2"]


def stems_of(job):
    v, vr = sf.read(os.path.join(job, "stems", "vocals_ai_final.wav"), dtype="float64", always_2d=True)
    i, ir = sf.read(os.path.join(job, "stems", "instrumental.wav"), dtype="float64", always_2d=True)
    return v, vr, i, ir


# What the plug-in writes into the job folder and starts the runner through:
# UTF-8 standard streams, then the runner as the main module.
BOOTSTRAP = """import os
import runpy
import sys

os.environ["PYTHONUTF8"] = "1"
os.environ["PYTHONIOENCODING"] = "utf-8"
for _stream in (sys.stdout, sys.stderr):
    if _stream is not None and hasattr(_stream, "reconfigure"):
        try:
            _stream.reconfigure(encoding="utf-8", errors="backslashreplace", line_buffering=True)
        except (AttributeError, ValueError, OSError):
            pass
_runner = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.dirname(_runner))
sys.argv = [_runner] + sys.argv[2:]
runpy.run_path(_runner, run_name="__main__")
"""


@pytest.mark.parametrize("mode", ["wide", "side"])
def test_centre_voice_is_separated_from_accompaniment(engine, job, mode):
    sr = 44100
    mix, voice, acc = syn.vocal_mix(sr, 6.0, mode)
    src = job.parent / "Sängerin – Lied (live).wav"  # non-ASCII, blanks, brackets
    sf.write(src, mix, sr, subtype="FLOAT")
    bootstrap = job / "hrl_python_utf8_bootstrap.py"
    bootstrap.write_text(BOOTSTRAP, encoding="utf-8")
    code, lines = engine.run(str(bootstrap), [engine.script("extract_vocals_roformer.py"), "--source", src,
                                              "--project", job, "--engine-root", engine.root] + PLUGIN_ARGS,
                             python=engine.vocal_python)
    assert code == 0, lines
    progress = [l for l in lines if l.startswith("PROGRESS|")]
    assert progress and all(re.fullmatch(r"PROGRESS\|\d{1,3}\|[^| ]+", l) for l in progress)
    assert progress[-1].startswith("PROGRESS|100|")
    v, vr, i, ir = stems_of(job)
    assert vr == ir == sr and v.shape == i.shape == mix.shape
    assert syn.sdr(voice, v) >= 10.0
    assert syn.sdr(acc, i) >= 10.0
    # the stems add back up to the source
    residual = 10 * np.log10(np.sum((v + i - mix) ** 2) / np.sum(mix.astype(np.float64) ** 2))
    assert residual < -60.0


CASES = [(fmt, rate, ch) for fmt in ("WAV", "FLAC", "MP3") for rate in (44100, 48000) for ch in (1, 2)]


@pytest.mark.parametrize("fmt,rate,channels", CASES, ids=["%s-%d-%dch" % c for c in CASES])
def test_stems_keep_rate_and_sample_count(engine, job, capsys, fmt, rate, channels):
    import extract_vocals_roformer as runner

    if fmt not in sf.available_formats():
        pytest.skip("libsndfile without %s" % fmt)
    mix, _, _ = syn.vocal_mix(rate, 2.0, "wide")
    data = mix[:, 0] if channels == 1 else mix
    data = data[: len(data) - 37]  # an odd length, not a multiple of any hop
    src = job.parent / ("song." + fmt.lower())
    sf.write(src, data, rate, format=fmt)
    info = sf.info(str(src))
    code = runner.main(["--source", str(src), "--project", str(job), "--engine-root", engine.root] + PLUGIN_ARGS)
    assert code == 0, capsys.readouterr().out
    for name in ("vocals_ai_final.wav", "instrumental.wav"):
        path = os.path.join(job, "stems", name)
        assert os.path.getsize(path) >= 4096
        stem = sf.info(path)
        assert stem.samplerate == info.samplerate == rate
        assert stem.frames == info.frames
        assert stem.channels == channels
    v, _, i, _ = stems_of(job)
    decoded, _ = sf.read(str(src), dtype="float64", always_2d=True)
    assert np.max(np.abs(v + i - decoded)) < 1e-4


def test_unreadable_source_fails_with_a_clear_last_line(engine, job):
    src = job.parent / "song.wav"
    src.write_bytes(b"RIFF this is not audio" * 400)
    code, lines = engine.run("extract_vocals_roformer.py", ["--source", src, "--project", job,
                                                            "--engine-root", engine.root] + PLUGIN_ARGS,
                             python=engine.vocal_python)
    assert code != 0
    assert lines[-1].startswith("ERROR: Cannot read the source audio")
    assert not os.path.exists(os.path.join(job, "stems", "vocals_ai_final.wav"))


def test_missing_parameter_file_is_reported(engine, job, tmp_path):
    import extract_vocals_roformer as runner

    empty_root = tmp_path / "bare_engine"
    empty_root.mkdir()
    src = job.parent / "song.wav"
    sf.write(src, np.zeros((44100, 2), dtype=np.float32), 44100)
    code = runner.main(["--source", str(src), "--project", str(job), "--engine-root", str(empty_root)])
    assert code != 0


def test_optional_padding_pushes_status_lines_through_block_reads(capsys, monkeypatch):
    """For hosts that read output only in whole 4096-byte blocks."""
    import hrl_refdsp as dsp

    monkeypatch.delenv("HRL_ENGINE_OUTPUT_PADDING", raising=False)
    dsp.progress_pipe(5, "Decoding source audio")
    assert capsys.readouterr().out == "PROGRESS|5|Decoding_source_audio\n"
    monkeypatch.setenv("HRL_ENGINE_OUTPUT_PADDING", "1")
    dsp.progress_pipe(5, "Decoding source audio")
    dsp.emit("ERROR: Cannot read the source audio: x")
    out = capsys.readouterr().out.split("\n")
    assert out[0] == "PROGRESS|5|Decoding_source_audio"
    assert out[1].strip() == "" and len(out[1]) >= 4096
    assert out[2] == "ERROR: Cannot read the source audio: x" and out[3] == ""
