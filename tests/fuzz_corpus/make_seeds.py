#!/usr/bin/env python3
"""Writes the small seed corpora for the libFuzzer targets (run once; the
files are kept in the repository). Each seed is a typical input of its
target, so fuzzing starts from the shapes the real inputs have."""
import io
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def lines_seeds():
    write("line_fields", "progress", b"|PROGRESS|42|Separating_vocals")
    write("line_fields", "colon", b":PROGRESS:7:stage|x")
    write("line_fields", "number", b"|  -2147483649xyz|")
    write("engine_lines", "run",
          "PROGRESS|5|Loading_model\nPROGRESS|55|Separating \xc3\x9c\nPROGRESS| 100abc|\n"
          "Traceback (most recent call last):\nRuntimeError: CUDA out of memory\n")
    write("engine_lines", "crlf", b"PROGRESS|10|a\r\nPROGRESS|20|b\rPROGRESS||\n\xff\xfe PROGRESS|x")
    write("midi_lines", "run",
          "PROGRESS|50|stage\nPROGRESS:250:x\nHEARTBEAT|12\nHEARTBEAT|\nPROGRESS|\n"
          "ValueError: no onsets\n")
    write("voice_clone_lines", "run",
          b"\x03PROGRESS|10|Warming_up\nDEVICE|cuda|GPU 0\nCHUNK|3|10\nCHUNK|10|10|complete\n"
          b"HEARTBEAT|cuda|42\nVOICE_OCTAVE_SELECTION|{\"appliedOctaves\": -1, \"semiToneShift\": -12, "
          b"\"registerDeltaSemitones\": -11.5}\nCROSS_REGISTER_MODE|on\n"
          b"VOICE_REFERENCE_COMPATIBILITY|{\"compatible\": false}\nDIRECT_SVC_ERROR: reference too short\n")
    write("voice_clone_lines", "german", b"\x00PROGRESS|50|Berechnung\nHEARTBEAT|cpu|-5\nCHUNK|0|0\nplain text\n")


def manifest_seeds():
    with open(os.path.join(HERE, "..", "..", "reference-engine", "engine_manifest.template.json"), "rb") as f:
        write("engine_manifest", "reference", f.read())
    write("engine_manifest", "minimal",
          '{"engineVersion":"2.6.75","components":{"vocalExtractionRuntime":"rt","vocalExtractionModel":"m"}}')
    write("update_manifest", "full",
          '{"product":"vst","latestPluginVersion":"0.9.17","minimumPluginVersion":"0.9.0",'
          '"latestEngineVersion":"2.7.0","latestVocalRuntime":"2.6.75","critical":false,'
          '"releaseNotesUrl":"https://example.invalid/notes","downloadUrlWindows":"https://example.invalid/d"}')
    write("update_manifest", "wrong_product", '{"product":"app","latestPluginVersion":"9.0"}')
    write("version_compare", "patch", "0.9.16\n0.9.17")
    write("version_compare", "prefixed", "V2.6.75+ref\n2.6.75_cu121_win_x64")
    write("version_compare", "long", "1.2.3.4.5.6.7.8.9\n1.2.3.4.5.6.7.8.10")


def timeline(opened, rate, length):
    return struct.pack("<Bdq", opened, rate, length)


def timeline_seeds():
    write("stem_timeline", "pass", b"\x00" + timeline(1, 44100.0, 441000) * 3)
    write("stem_timeline", "compressed", b"\x01" + timeline(1, 44100.0, 442584) + timeline(1, 44100.0, 441000) * 2)
    write("stem_timeline", "odd_rate", b"\x00" + timeline(1, 44100.4, 10) + timeline(1, 44100.0, 10) * 2)


def source_seeds():
    rate = 8000
    t = np.arange(rate * 3 // 2) / rate
    noise = np.random.default_rng(7).standard_normal(t.size)
    tone = (0.3 * np.sin(2 * np.pi * 440 * t) + 0.1 * noise).astype(np.float32)
    stereo = np.stack([tone, tone[::-1]], axis=1)
    for index, (fmt, subtype, data) in enumerate([
        ("WAV", "PCM_16", stereo),
        ("AIFF", "PCM_16", tone),
        ("FLAC", "PCM_16", stereo),
        (None, None, None),  # mp3, below
        ("OGG", "VORBIS", stereo),
        ("WAV", "FLOAT", tone),
    ]):
        if fmt is None:
            with tempfile.TemporaryDirectory() as tmp:
                wav = os.path.join(tmp, "a.wav")
                sf.write(wav, stereo, rate, subtype="PCM_16")
                mp3 = os.path.join(tmp, "a.mp3")
                subprocess.run(["lame", "--quiet", "-b", "32", wav, mp3], check=True)
                with open(mp3, "rb") as f:
                    payload = f.read()
        else:
            buf = io.BytesIO()
            sf.write(buf, data, rate, format=fmt, subtype=subtype)
            payload = buf.getvalue()
        write("source_file", "format%d" % index, bytes([index]) + payload)


def hostile_source_seeds():
    # A mono FLAC whose STREAMINFO says stereo: every frame carries fewer
    # channels than the header promises.
    rate = 8000
    t = np.arange(rate) / rate
    noise = np.random.default_rng(7).standard_normal(t.size)
    tone = (0.3 * np.sin(2 * np.pi * 440 * t) + 0.05 * noise).astype(np.float32)
    buf = io.BytesIO()
    sf.write(buf, tone, rate, format="FLAC", subtype="PCM_16")
    data = bytearray(buf.getvalue())
    assert data[:4] == b"fLaC" and data[4] & 0x7F == 0
    data[20] = (data[20] & ~0x0E) | (1 << 1)
    write("source_file", "flac_channel_lie", bytes([2]) + bytes(data))


if __name__ == "__main__":
    lines_seeds()
    manifest_seeds()
    timeline_seeds()
    source_seeds()
    hostile_source_seeds()
    sys.exit(0)
