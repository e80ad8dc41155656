"""Speed of the reference engine on a synthetic 3-minute 44.1 kHz stereo song.

    /usr/bin/python3 reference-engine/bench/reference_engine_bench.py [--seconds 180]
        [--engine-root DIR] [--voice-clone] [--mp3]

Installs the engine into a temporary root (unless --engine-root names an
installed one), then times the jobs with the command lines the plug-in uses:
the vocal extraction, the four MIDI stages (under the plug-in's stage runner
when this checkout has it) and, with --voice-clone, the full-song singer
replacement. Goals: separation under 30 s, the four MIDI stages under 60 s.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REF_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REF_DIR, "tests"))
sys.path.insert(0, os.path.join(REF_DIR, "engine"))

import numpy as np  # noqa: E402
import soundfile as sf  # noqa: E402

import refengine_helpers as h  # noqa: E402
import refengine_synth as syn  # noqa: E402


SONG_BPM = 120


def make_song(path, seconds, sr=44100, bpm=SONG_BPM, fmt="WAV"):
    mix, _, _ = syn.vocal_mix(sr, seconds, "wide")
    drums, _, _ = syn.drum_loop(sr, bpm, int(seconds * bpm / 240))
    bass_notes = [(0.1 + i * 0.5, 0.5, 36 + (0, 5, 7, 3)[(i // 4) % 4]) for i in range(int(seconds / 0.5) - 1)]
    bass = syn.sung_melody(bass_notes, sr, total=seconds, vibrato_cents=0, harmonics=6, formant_hz=None)
    n = min(len(mix), len(drums), len(bass))
    song = mix[:n] + 0.6 * drums[:n, None] + 0.5 * bass[:n, None]
    song = (0.9 * song / np.max(np.abs(song))).astype(np.float32)
    sf.write(path, song, sr, format=fmt)
    return n


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if proc.returncode != 0:
        sys.stderr.write(proc.stdout.decode("utf-8", "replace")[-3000:])
        raise SystemExit("failed: %s" % " ".join(map(str, cmd)))
    return wall, cpu, after.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=180.0)
    ap.add_argument("--engine-root", default="")
    ap.add_argument("--voice-clone", action="store_true")
    ap.add_argument("--mp3", action="store_true", help="also time the separation of an MP3 source")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="hrl_ref_bench_")
    try:
        if args.engine_root:
            engine = h.Engine(os.path.abspath(args.engine_root))
        else:
            root = os.path.join(work, "engine")
            code, out = h.install(root)
            if code != 0:
                raise SystemExit(out)
            engine = h.Engine(root)
        job = os.path.join(work, "jobs", "job_" + "f" * 32)
        os.makedirs(job)
        source = os.path.join(work, "song.wav")
        samples = make_song(source, args.seconds)
        print("song: %.0f s, 44100 Hz stereo, %d samples" % (args.seconds, samples))
        py = ["-X", "utf8", "-u"]
        rows = []

        sources = [("WAV", source)]
        if args.mp3:
            mp3 = os.path.join(work, "song.mp3")
            data, sr = sf.read(source, dtype="float32")
            sf.write(mp3, data, sr, format="MP3")
            sources.append(("MP3", mp3))
        for label, src in sources:
            cmd = [engine.vocal_python] + py + [engine.script("extract_vocals_roformer.py"), "--source", src,
                                                "--project", job, "--engine-root", engine.root, "--device", "auto",
                                                "--onnx-accelerator", "off", "--passes", "2"]
            rows.append(("vocal separation (%s)" % label,) + timed(cmd))

        midi_job = os.path.join(job, "midi_extraction")
        os.makedirs(midi_job)
        runner = h.copy_stage_runner(midi_job)
        helper = os.path.join(midi_job, "_midi_separate_runtime.py")
        shutil.copyfile(engine.script("separate.py"), helper)
        stages = [
            ("MIDI 1 separate.py", helper, ["--source", source, "--output", midi_job, "--quality", "Hoch",
                                            "--device", "auto", "--stem-mode", "detail"]),
            ("MIDI 2 analyze_midi.py", engine.script("analyze_midi.py"), ["--project", midi_job]),
            ("MIDI 3 analyze_tonal.py", engine.script("analyze_tonal.py"),
             ["--project", midi_job, "--bass", "--vocals", "--chords"]),
            ("MIDI 4 midi_multi_engine.py", engine.script("midi_multi_engine.py"), ["--project", midi_job]),
        ]
        midi_total = 0.0
        for label, script, stage_args in stages:
            cmd = [engine.python()] + py + ([runner] if runner else []) + [script] + stage_args
            row = (label,) + timed(cmd)
            midi_total += row[1]
            rows.append(row)
        rows.append(("MIDI stages together", midi_total, float("nan"), float("nan")))
        with open(os.path.join(midi_job, "midi_temp", "drums_analysis.json"), encoding="utf-8") as handle:
            analysis = json.load(handle)
        print("MIDI tempo %.2f BPM (song %d BPM), confidence %.2f, measured on the %s" % (
            analysis["bpm"], SONG_BPM, analysis.get("tempoConfidence", float("nan")), analysis.get("tempoSource", "?")))

        if args.voice_clone:
            target = os.path.join(work, "target.wav")
            notes = [(s, d, p - 12) for s, d, p in syn.default_melody(count=20, note_len=0.5, seed=5)]
            sf.write(target, syn.sung_melody(notes, 44100, formant_hz=600.0), 44100)
            stems = os.path.join(job, "stems")
            cmd = [engine.python("2.6.75_ref")] + py + [
                engine.script("render_direct_singing_voice_conversion.py"), "--engine-root", engine.root,
                "--performance-reference", os.path.join(stems, "vocals_ai_final.wav"), "--target-voice", target,
                "--performance-source-output", os.path.join(stems, "singer_replacement_aligned_performance.wav"),
                "--output", os.path.join(stems, "vocals_singer_replaced_preview.wav"),
                "--manifest", os.path.join(job, "singer_replacement_10.19.json"), "--device", "auto",
                "--chunk-seconds", "20", "--chunk-overlap-seconds", "1.5",
                "--resume-state", os.path.join(job, "voice_clone_full_resume.json"), "--diffusion-steps", "40",
                "--silence-threshold-db", "-50", "--source-audio-mix", "0", "--generated-consonant-clarity", "0.08",
                "--bridge-idle-timeout-seconds", "1200", "--bridge-max-runtime-seconds", "21600",
                "--semi-tone-shift", "-12", "--ui-language", "en"]
            rows.append(("voice clone, full song",) + timed(cmd))

        print("%-30s %9s %9s %12s" % ("job", "wall s", "cpu s", "peak MB*"))
        for label, wall, cpu, rss in rows:
            print("%-30s %9.1f %9s %12s" % (label, wall, "-" if cpu != cpu else "%.1f" % cpu,
                                           "-" if rss != rss else "%.0f" % rss))
        print("* largest child process so far (ru_maxrss)")
        print("load average: %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count() or 0,)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
