"""Speed, memory and quality of the reference engine on synthetic songs.

    /usr/bin/python3 reference-engine/bench/reference_engine_bench.py [--seconds 180]
        [--engine-root DIR] [--no-long] [--no-midi] [--voice-clone] [--mp3]

Installs the engine into a temporary root (unless --engine-root names an
installed one) and synthesises a produced-style song: a sung line, kick,
snare and bass in the centre, hats and chords panned, a small stereo room
(one minute, repeated to length; the separator looks no further than
24 s, or one repetition period of at most 32 s, around a frame, so the
repeat does not help it). Then it times the jobs
with the command lines the plug-in uses: the vocal extraction with the
installed voice-cue model and, side by side, with the earlier centre-mask
model; the same on a 4- and a 10-minute song for the peak memory (unless
--no-long); the four MIDI stages (under the plug-in's stage runner when this
checkout has it); with --voice-clone the full-song singer replacement.
Each row gives wall and CPU seconds and the peak resident memory of that
process alone, and for the separations the vocal stem's SDR against the
true voice and how much closer the instrumental stem is to the true
accompaniment than the unprocessed mix.

Goals: the voice-cue separation of the 3-minute song under 5 s and 200 MB,
of the 10-minute song under 400 MB (the centre mask holds the whole song);
the four MIDI stages under 30 s together and every engine process under
400 MB. The machine may be shared: the load average is printed at the start
and the end, and the CPU seconds are the figure to compare when it is high.
"""

import argparse
import json
import os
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

SR = 44100
BASE_SECONDS = 60.0


def make_base(folder):
    """One minute of the produced-style song and its voice part, cached as
    WAV files in `folder`."""
    mix_path = os.path.join(folder, "base_mix.wav")
    voice_path = os.path.join(folder, "base_voice.wav")
    if not os.path.exists(mix_path):
        mix, voice, _ = syn.produced_mix(SR, BASE_SECONDS, "sung", bpm=100, seed=29)
        sf.write(voice_path, voice.astype(np.float32), SR, subtype="FLOAT")
        sf.write(mix_path, mix, SR, subtype="FLOAT")
    return sf.read(mix_path, dtype="float32")[0], sf.read(voice_path, dtype="float32")[0]


def write_song(base, path, seconds, fmt="WAV"):
    """The base repeated to `seconds`, written with a float subtype (WAV) or
    the format's default."""
    n = int(round(seconds * SR))
    reps = n // len(base) + 1
    with sf.SoundFile(path, "w", samplerate=SR, channels=2, format=fmt,
                      subtype="FLOAT" if fmt == "WAV" else None) as out:
        for _ in range(reps):
            out.write(base[:max(0, min(len(base), n - out.frames))])
    return n


# A process's peak memory as wait4 reports it includes the memory of the
# process it was started from (the kernel carries the old address space's
# peak over an exec), and this bench holds whole songs. So every engine
# process is started from a small plain interpreter that reports its child's
# usage in the last line.
MEASURE = ("import os, subprocess, sys\n"
           "child = subprocess.Popen(sys.argv[1:])\n"
           "_, status, usage = os.wait4(child.pid, 0)\n"
           "code = os.waitstatus_to_exitcode(status)\n"
           "print('HRL_BENCH_USAGE %d %.3f %d' % (code, usage.ru_utime + usage.ru_stime, usage.ru_maxrss))\n"
           "sys.exit(code)\n")


def timed(cmd):
    """Runs one engine process; returns (wall s, cpu s, peak MB of that process)."""
    start = time.monotonic()
    proc = subprocess.run([sys.executable, "-c", MEASURE] + [str(c) for c in cmd], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    wall = time.monotonic() - start
    lines = proc.stdout.decode("utf-8", "replace").splitlines()
    if proc.returncode != 0 or not lines or not lines[-1].startswith("HRL_BENCH_USAGE "):
        sys.stderr.write("\n".join(lines[-40:]) + "\n")
        raise SystemExit("failed: %s" % " ".join(map(str, cmd)))
    _, _, cpu, rss = lines[-1].split()
    return wall, float(cpu), int(rss) / 1024.0


def stem_quality(job, voice_base, mix_path):
    """(vocal SDR, instrumental gain over the mix) in dB, on the first minute."""
    mix = sf.read(mix_path, frames=len(voice_base), dtype="float64")[0]
    n = len(mix)
    voice_base = voice_base[:n]
    vocals = sf.read(os.path.join(job, "stems", "vocals_ai_final.wav"), frames=n, dtype="float64")[0]
    instrumental = sf.read(os.path.join(job, "stems", "instrumental.wav"), frames=n, dtype="float64")[0]
    acc = mix - voice_base
    return syn.sdr(voice_base, vocals), syn.sdr(acc, instrumental) - syn.sdr(acc, mix)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=180.0)
    ap.add_argument("--engine-root", default="")
    ap.add_argument("--cache", default="", help="folder that keeps the synthesised base song between runs")
    ap.add_argument("--no-long", action="store_true", help="skip the 4- and 10-minute memory runs")
    ap.add_argument("--no-midi", action="store_true", help="skip the MIDI stages")
    ap.add_argument("--voice-clone", action="store_true")
    ap.add_argument("--mp3", action="store_true", help="also time the separation of an MP3 source")
    args = ap.parse_args()

    print("load average at start: %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count() or 0,)))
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
        cache = os.path.abspath(args.cache) if args.cache else work
        os.makedirs(cache, exist_ok=True)
        base, voice_base = make_base(cache)
        job = os.path.join(work, "jobs", "job_" + "f" * 32)
        os.makedirs(job)
        source = os.path.join(work, "song.wav")
        samples = write_song(base, source, args.seconds)
        print("song: %.0f s, 44100 Hz stereo, %d samples" % (args.seconds, samples))
        py = ["-X", "utf8", "-u"]
        rows = []

        def separation(label, src, model=None, quality=True, project=job):
            cmd = [engine.vocal_python] + py + [engine.script("extract_vocals_roformer.py"), "--source", src,
                                                "--project", project, "--engine-root", engine.root, "--device",
                                                "auto", "--onnx-accelerator", "off", "--passes", "2"]
            if model:
                cmd += ["--model", model]
            row = (label,) + timed(cmd)
            rows.append(row + (stem_quality(project, voice_base, src) if quality else (float("nan"),) * 2))

        other_job = os.path.join(work, "jobs", "job_" + "e" * 32)
        os.makedirs(other_job)
        separation("vocal split, centre mask", source, h.CENTRE_MASK_MODEL_ID, project=other_job)
        separation("vocal split, voice cues", source)  # its stems feed the voice clone below
        if args.mp3:
            mp3 = os.path.join(work, "song.mp3")
            write_song(base, mp3, args.seconds, fmt="MP3")
            separation("vocal split, voice cues, MP3", mp3, quality=False, project=other_job)
        if not args.no_long:
            for minutes, models in ((4, (None, h.CENTRE_MASK_MODEL_ID)), (10, (None,))):
                long_source = os.path.join(work, "song_%d.wav" % minutes)
                write_song(base, long_source, minutes * 60.0)
                for model in models:
                    separation("%d min, %s" % (minutes, "centre mask" if model else "voice cues"), long_source, model,
                               quality=False, project=other_job)
                os.remove(long_source)
            shutil.rmtree(other_job, ignore_errors=True)

        if not args.no_midi:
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
                row = (label,) + timed(cmd) + (float("nan"),) * 2
                midi_total += row[1]
                rows.append(row)
            rows.append(("MIDI stages together", midi_total) + (float("nan"),) * 4)
            with open(os.path.join(midi_job, "midi_temp", "drums_analysis.json"), encoding="utf-8") as handle:
                analysis = json.load(handle)
            print("MIDI tempo %.2f BPM (song 100 BPM), confidence %.2f, measured on the %s" % (
                analysis["bpm"], analysis.get("tempoConfidence", float("nan")), analysis.get("tempoSource", "?")))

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
            rows.append(("voice clone, full song",) + timed(cmd) + (float("nan"),) * 2)

        def cell(value, fmt):
            return "-" if value != value else fmt % value

        print("%-30s %8s %8s %9s %10s %12s" % ("job", "wall s", "cpu s", "peak MB", "vocal SDR", "instr. gain"))
        for label, wall, cpu, rss, vocal_sdr, gain in rows:
            print("%-30s %8.1f %8s %9s %10s %12s" % (label, wall, cell(cpu, "%.1f"), cell(rss, "%.0f"),
                                                     cell(vocal_sdr, "%.1f dB"), cell(gain, "%+.1f dB")))
        print("peak MB: resident peak of that engine process alone; SDR on the first minute against the true parts")
        print("load average at end: %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count() or 0,)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
