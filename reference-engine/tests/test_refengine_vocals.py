"""Vocal extraction: quality on synthetic mixes (a voice over a wide
accompaniment, and produced-style songs with drums and bass in the centre),
streaming in blocks, exact stem timelines for the formats and layouts the
plug-in accepts, and readable failures."""

import os
import re

import numpy as np
import pytest
import soundfile as sf

import refengine_helpers as h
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


SR = 44100

# (mix maker, least vocal SDR, least instrumental SDR). Every mix must also
# bring the instrumental stem at least 3 dB closer to the accompaniment than
# the unprocessed mix is.
MIXES = {
    "sung voice over wide accompaniment": (lambda: syn.vocal_mix(SR, 6.0, "wide"), 10.0, 10.0),
    "sung voice over anti-phase accompaniment": (lambda: syn.vocal_mix(SR, 6.0, "side"), 10.0, 10.0),
    "spoken voice over wide accompaniment": (lambda: syn.wide_speech_mix(SR, 8.0), 10.0, None),
    "spoken voice, centred drums and bass": (lambda: syn.produced_mix(SR, 8.0, "speech"), 3.0, None),
    "sung voice, centred drums and bass": (lambda: syn.produced_mix(SR, 8.0, "sung", bpm=124, seed=31), 3.0, None),
}


@pytest.mark.parametrize("name", list(MIXES))
def test_voice_is_separated_from_accompaniment(engine, job, name):
    make, least_vocal, least_instrumental = MIXES[name]
    material = make()
    if material is None:
        pytest.skip("espeak-ng is not installed")
    mix, voice, acc = material
    src = job.parent / "Sängerin – Lied (live).wav"  # non-ASCII, blanks, brackets
    sf.write(src, mix, SR, subtype="FLOAT")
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
    assert vr == ir == SR and v.shape == i.shape == mix.shape
    assert syn.sdr(voice, v) >= least_vocal
    assert syn.sdr(acc, i) >= syn.sdr(acc, mix) + 3.0
    if least_instrumental is not None:
        assert syn.sdr(acc, i) >= least_instrumental
    # the stems add back up to the source
    residual = 10 * np.log10(np.sum((v + i - mix) ** 2) / np.sum(mix.astype(np.float64) ** 2))
    assert residual < -60.0


# Two generated songs (seeds the split was tuned on; the held-out ones are
# only measured by bench/vocal_split_eval.py): 30 s, a saturated centred bass,
# one mono with a pattern of four bars at 155 BPM, one stereo at 118 BPM.
GENERATED = {4: 6.5, 6: 6.0}


@pytest.mark.parametrize("seed", list(GENERATED))
def test_generated_song_repeats_over_its_own_period(seed):
    """The split finds the length of the song's repeating pattern (a whole
    number of bars, at least two) and takes the voice out of it."""
    import io

    import hrl_voice_split as voice_split
    import refengine_songs as songs

    made = songs.song(seed, seconds=30.0)
    if made is None:
        pytest.skip("espeak-ng is not installed")
    mix, voice, acc, info = made
    data = io.BytesIO()
    sf.write(data, mix, songs.SR, subtype="FLOAT", format="WAV")
    data.seek(0)
    params, _ = voice_split.check_params(dict(voice_split.DEFAULT_PARAMS))
    parts = []
    with sf.SoundFile(data) as handle:
        splitter = voice_split.VoiceSplitter(handle, params)
        splitter.run(lambda v, i: parts.append(v))
    bar = 240.0 / info["bpm"]
    bars = splitter.period * params["hop"] / songs.SR / bar
    assert bars >= 1.9 and abs(bars - round(bars)) < 0.05, (bars, info)
    vocals = np.concatenate(parts).astype(np.float64)
    assert vocals.shape == mix.shape
    assert syn.sdr(voice, vocals) >= GENERATED[seed], info
    assert syn.sdr(acc, mix - vocals) >= syn.sdr(acc, mix) + 3.0


def test_block_size_does_not_change_the_result():
    """The song streams through in blocks of frames; each block sees enough
    context that the stems equal a one-piece computation."""
    import io

    import hrl_voice_split as voice_split

    mix, _, _ = syn.produced_mix(SR, 8.0, "sung")
    data = io.BytesIO()
    sf.write(data, mix[: len(mix) - 555], SR, subtype="FLOAT", format="WAV")
    stems = []
    for block in (40, 100000):
        # a 2 s search window, so that blocks of 40 frames cut through it
        params, _ = voice_split.check_params(dict(voice_split.DEFAULT_PARAMS, block_frames=block,
                                                  repeat_window_seconds=2.0))
        parts = []
        data.seek(0)
        with sf.SoundFile(data) as handle:
            voice_split.VoiceSplitter(handle, params).run(lambda v, i: parts.append(v))
        stems.append(np.concatenate(parts))
    assert stems[0].shape == stems[1].shape == (len(mix) - 555, 2)
    assert np.max(np.abs(stems[0] - stems[1])) < 1e-5 * np.max(np.abs(stems[1]))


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


def _three_channels():
    mix, _, _ = syn.vocal_mix(SR, 2.0, "wide")
    return np.stack([mix[:, 0], mix[:, 1], 0.5 * (mix[:, 0] + mix[:, 1])], axis=1)


EDGE_CASES = {
    "a few hundred samples": (lambda: np.full((300, 2), 0.1, dtype=np.float32), []),
    "digital silence": (lambda: np.zeros((SR, 2), dtype=np.float32), []),
    "three channels": (_three_channels, []),
    "the earlier centre-mask model": (lambda: syn.vocal_mix(SR, 2.0, "wide")[0], ["--model", h.CENTRE_MASK_MODEL_ID]),
}


@pytest.mark.parametrize("name", list(EDGE_CASES))
def test_unusual_sources_keep_their_timeline(engine, job, capsys, name):
    import extract_vocals_roformer as runner

    make, extra = EDGE_CASES[name]
    data = make()
    src = job.parent / "song.wav"
    sf.write(src, data, SR, subtype="FLOAT")
    code = runner.main(["--source", str(src), "--project", str(job), "--engine-root", engine.root] + PLUGIN_ARGS
                       + extra)
    assert code == 0, capsys.readouterr().out
    v, _, i, _ = stems_of(job)
    assert v.shape == i.shape == data.shape
    assert np.all(np.isfinite(v)) and np.max(np.abs(v + i - data)) < 1e-6


def _wav_chunks(path):
    """{chunk id: body} of a RIFF WAVE file."""
    import struct

    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    assert struct.unpack("<I", data[4:8])[0] == len(data) - 8
    chunks, pos = {}, 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks[cid] = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    assert pos == len(data)
    return chunks


@pytest.mark.parametrize("channels", [1, 2, 3])
def test_stems_carry_a_complete_float_wav_header(tmp_path, channels):
    """One or two channels: WAVE_FORMAT_IEEE_FLOAT with its cbSize field and a
    fact chunk; more: WAVE_FORMAT_EXTENSIBLE with the IEEE float subformat."""
    import shutil
    import struct
    import subprocess

    import hrl_voice_split as voice_split

    rng = np.random.default_rng(channels)
    data = (0.1 * rng.standard_normal((SR // 2 + 13, channels))).astype(np.float32)
    src = tmp_path / "song.wav"
    sf.write(src, data, SR, subtype="FLOAT")
    paths = [str(tmp_path / "v.wav"), str(tmp_path / "i.wav")]
    voice_split.split_file(str(src), paths[0], paths[1], dict(voice_split.DEFAULT_PARAMS))
    for path in paths:
        chunks = _wav_chunks(path)
        fmt = chunks[b"fmt "]
        tag, ch, rate, byte_rate, align, bits, cb_size = struct.unpack("<HHIIHHH", fmt[:18])
        assert (ch, rate, byte_rate, align, bits) == (channels, SR, SR * 4 * channels, 4 * channels, 32)
        if channels <= 2:
            assert (tag, cb_size, len(fmt)) == (3, 0, 18)
        else:
            assert (tag, cb_size, len(fmt)) == (0xFFFE, 22, 40)
            assert struct.unpack("<H", fmt[24:26])[0] == 3 and fmt[26:] == bytes.fromhex("000000001000800000aa00389b71")
        assert struct.unpack("<I", chunks[b"fact"])[0] == len(data)
        assert len(chunks[b"data"]) == 4 * channels * len(data)
        assert sf.info(path).frames == len(data)
        if shutil.which("sox") and channels <= 2:
            out = subprocess.run(["sox", path, "-n"], stderr=subprocess.PIPE).stderr.decode()
            assert "WARN" not in out, out
    v, _ = sf.read(paths[0], dtype="float64", always_2d=True)
    i, _ = sf.read(paths[1], dtype="float64", always_2d=True)
    assert np.max(np.abs(v + i - data)) < 1e-6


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
