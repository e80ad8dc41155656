"""Note-by-note quality of the reference engine's MIDI files on rendered songs.

    /usr/bin/python3 reference-engine/bench/transcription_eval.py
        [--seeds 100-105] [--seconds 30] [--work DIR] [--engine DIR]
        [--label NAME] [--model-alone] [--jobs 1]

For every seed it writes a General MIDI song (drums with kick, snare, closed
and open hats and the odd crash; a bass line with repeated notes; a chord
part panned left; a lead line), renders the instruments with FluidSynth and
Debian's FluidR3 GM soundfont (reverb and chorus on, as the synthesiser
ships) and sings the lead line in the centre with the tests' produced-style
voice (harmonics under a vowel formant that moves from note to note, vibrato
growing into each note, a little room), runs the four MIDI stages of the engine in DIR
(default: this checkout's engine folder) on the rendered mix, and scores the
five files against the song's own notes with mir_eval:

  complete, bass, vocal   note onset F1 (50 ms, 50 cents, offsets ignored)
  kick, snare, hat        onset F1 (50 ms) of GM 35/36, 37/38/40, 42/44/46
  chords                  pitch-class agreement: per 50 ms frame where the
                          chord part sounds, 2|E & T| / (|E| + |T|) of the
                          written and the true pitch classes, averaged
  lat <part>              median onset error of the matched notes (ms)

--model-alone scores the transcription model's raw notes instead of the
engine's files: the full mix for complete, the instrumental stem's lowest
line for bass, the vocal stem for the melody, its notes' pitch classes for
chords (drums: none).

Needs fluidsynth, fluid-soundfont-gm and python3-mir-eval (scripts/install-deps.sh).
Songs are cached under --work; each engine's results under --work/<label>.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REF_DIR = os.path.dirname(HERE)
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
SR = 44100

KICK, SNARE, HAT_CLOSED, HAT_OPEN, CRASH = 36, 38, 42, 46, 49
DRUM_CLASSES = {"kick": (35, 36), "snare": (37, 38, 40), "hat": (42, 44, 46)}

# (scale steps of the triads of a major key) -> common progressions
PROGRESSIONS = ((0, 5, 3, 4), (0, 4, 5, 3), (5, 3, 0, 4), (0, 3, 4, 4), (1, 4, 0, 0), (0, 5, 1, 4))
MAJOR = (0, 2, 4, 5, 7, 9, 11)


def make_song(seed, seconds):
    """Returns (bpm, parts) with parts[name] = [(start s, end s, pitch, velocity)]
    and the programs, all at one constant tempo."""
    rng = np.random.default_rng(seed)
    bpm = float(rng.integers(84, 141))
    beat = 60.0 / bpm
    key = int(rng.integers(0, 12))
    prog = PROGRESSIONS[int(rng.integers(len(PROGRESSIONS)))]
    bars = int(seconds / (4 * beat))
    programs = {
        "bass": int(rng.choice([33, 34, 38, 39])),
        "chords": int(rng.choice([0, 4, 5, 16, 48, 89])),
        "lead": int(rng.choice([52, 53, 54, 85])),
    }
    parts = {"drums": [], "bass": [], "chords": [], "lead": []}
    swing = 0.0
    hat_open_every = int(rng.choice([0, 4, 8]))
    kick_pattern = ((0, 2), (0, 2.5), (0, 1.5, 2), (0, 0.75, 2, 2.5))[int(rng.integers(4))]
    for bar in range(bars):
        t0 = bar * 4 * beat
        degree = prog[bar % len(prog)]
        root = key + MAJOR[degree]
        triad = [MAJOR[(degree + k) % 7] + key + 12 * ((degree + k) // 7) for k in (0, 2, 4)]
        # drums
        for b in kick_pattern:
            parts["drums"].append((t0 + b * beat, t0 + b * beat + 0.1, KICK, int(rng.integers(95, 121))))
        for b in (1, 3):
            parts["drums"].append((t0 + b * beat, t0 + b * beat + 0.1, SNARE, int(rng.integers(90, 118))))
        for e in range(8):
            t = t0 + e * beat / 2 + (swing if e % 2 else 0.0)
            note = HAT_OPEN if hat_open_every and (e + 1) % hat_open_every == 0 else HAT_CLOSED
            parts["drums"].append((t, t + 0.08, note, int(rng.integers(60, 96))))
        if bar % 4 == 0 and bar > 0 and rng.random() < 0.5:
            parts["drums"].append((t0, t0 + 0.5, CRASH, 100))
        # bass: eighths and quarters on the root and fifth, repeated notes included
        bass_root = 36 + (root % 12)
        if bass_root > 45:
            bass_root -= 12
        pos = 0.0
        while pos < 4.0 - 1e-6:
            length = float(rng.choice([0.5, 0.5, 1.0, 1.0, 0.75]))
            length = min(length, 4.0 - pos)
            pitch = bass_root + int(rng.choice([0, 0, 0, 7, 12])) if pos > 0 else bass_root
            parts["bass"].append((t0 + pos * beat, t0 + (pos + length * 0.9) * beat, pitch, int(rng.integers(90, 115))))
            pos += length
        # chords: one or two attacks per bar, close voicing around C4
        attacks = [0.0] if rng.random() < 0.5 else [0.0, 2.0]
        for a in attacks:
            for pc in triad:
                pitch = 60 + (pc % 12)
                if pitch > 67:
                    pitch -= 12
                length = 4.0 - a if len(attacks) == 1 else 2.0
                parts["chords"].append((t0 + a * beat, t0 + (a + length * 0.95) * beat, pitch, 70))
        # lead: phrases of notes from the scale, rests between phrases
        if bar % 2 == 0 or rng.random() < 0.6:
            pos = float(rng.choice([0.0, 0.5, 1.0]))
            scale_index = int(rng.integers(0, 7))
            while pos < 4.0 - 0.25:
                length = float(rng.choice([0.5, 1.0, 1.0, 1.5, 2.0]))
                length = min(length, 4.0 - pos)
                step = int(rng.choice([-2, -1, -1, 0, 1, 1, 2]))
                scale_index = int(np.clip(scale_index + step, -2, 9))
                octave, idx = divmod(scale_index, 7)
                pitch = 62 + key % 12 + MAJOR[idx] + 12 * octave
                if pitch > 79:
                    pitch -= 12
                parts["lead"].append((t0 + pos * beat, t0 + (pos + length * 0.92) * beat, pitch, int(rng.integers(95, 120))))
                pos += length
                if rng.random() < 0.15:
                    pos += 0.5
    return bpm, parts, programs


def write_song_midi(path, bpm, parts, programs):
    import mido

    mid = mido.MidiFile(type=1, ticks_per_beat=480)
    tempo = mido.MidiTrack()
    tempo.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(bpm), time=0))
    mid.tracks.append(tempo)
    layout = {"drums": (9, None, 64), "bass": (1, programs["bass"], 64), "chords": (2, programs["chords"], 34),
              "lead": (3, programs["lead"], 64)}
    for name, notes in parts.items():
        channel, program, pan = layout[name]
        track = mido.MidiTrack()
        events = [(0, 0, mido.Message("control_change", channel=channel, control=10, value=pan))]
        if program is not None:
            events.append((0, 0, mido.Message("program_change", channel=channel, program=program)))
        for start, end, pitch, vel in notes:
            on = int(round(start * bpm / 60.0 * 480))
            off = max(on + 1, int(round(end * bpm / 60.0 * 480)))
            events.append((on, 2, mido.Message("note_on", channel=channel, note=pitch, velocity=vel)))
            events.append((off, 1, mido.Message("note_off", channel=channel, note=pitch, velocity=0)))
        events.sort(key=lambda e: (e[0], e[1]))
        now = 0
        for tick, _, msg in events:
            track.append(msg.copy(time=tick - now))
            now = tick
        mid.tracks.append(track)
    mid.save(path)


def sing(notes, length, seed):
    """The lead line sung: the tests' produced-style voice, mono."""
    sys.path.insert(0, os.path.join(REF_DIR, "tests"))
    import refengine_synth as syn
    import scipy.signal

    rng = np.random.default_rng(seed + 1000)
    out = np.zeros(length)
    for start, end, pitch, vel in notes:
        i0 = int(round(start * SR))
        n = min(int(round((end - start) * SR)), length - i0)
        if n <= 0:
            continue
        t = np.arange(n) / SR
        depth = 30.0 * np.clip(t / 0.25, 0, 1)
        f = syn.midi_to_hz(pitch) * 2.0 ** (depth / 1200.0 * np.sin(2 * np.pi * 5.3 * t + rng.uniform(0, 6.28)))
        tone = syn.harmonic_tone(f, SR, harmonics=24, tilt=1.1, formant_hz=float(rng.choice([600, 900, 1500, 2300])))
        out[i0:i0 + n] += tone * syn._envelope(n, SR, 0.04, 0.06) * (vel / 110.0)
    room = syn._room_impulses(SR, seed=seed)[0]
    out = out + 0.15 * scipy.signal.fftconvolve(out, room)[:length]
    return out.astype(np.float32)


def make_material(work, seed, seconds):
    folder = os.path.join(work, "songs", "seed%03d" % seed)
    mix = os.path.join(folder, "mix.wav")
    truth = os.path.join(folder, "truth.json")
    if os.path.isfile(mix) and os.path.isfile(truth):
        return folder
    os.makedirs(folder, exist_ok=True)
    bpm, parts, programs = make_song(seed, seconds)
    mid = os.path.join(folder, "song.mid")
    write_song_midi(mid, bpm, {k: v for k, v in parts.items() if k != "lead"}, programs)
    band = os.path.join(folder, "band.wav")
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(SR), "-F", band, SOUNDFONT, mid],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    import soundfile as sf

    accompaniment, _ = sf.read(band, dtype="float32", always_2d=True)
    voice = sing(parts["lead"], len(accompaniment), seed)
    level = np.sqrt(np.mean(accompaniment ** 2)) / max(1e-9, np.sqrt(np.mean(voice[voice != 0] ** 2)))
    sf.write(mix, accompaniment + (0.9 * level * voice)[:, None], SR, subtype="FLOAT")
    os.remove(band)
    with open(truth, "w") as handle:
        json.dump({"bpm": bpm, "parts": parts, "programs": programs}, handle)
    return folder


def run_engine(engine_dir, song, out):
    """The four MIDI stages as the plug-in starts them; returns seconds taken."""
    os.makedirs(out, exist_ok=True)
    py = [sys.executable, "-X", "utf8", "-u"]
    started = time.monotonic()
    steps = [
        ["separate.py", "--source", os.path.join(song, "mix.wav"), "--output", out, "--stem-mode", "detail"],
        ["analyze_midi.py", "--project", out],
        ["analyze_tonal.py", "--project", out],
        ["midi_multi_engine.py", "--project", out],
    ]
    for step in steps:
        proc = subprocess.run(py + [os.path.join(engine_dir, step[0])] + step[1:], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if proc.returncode != 0:
            raise RuntimeError("%s failed: %s" % (step[0], proc.stdout.decode()[-800:]))
    return time.monotonic() - started


def read_notes(path):
    sys.path.insert(0, os.path.join(REF_DIR, "engine"))
    import hrl_refdsp as dsp

    if not os.path.isfile(path):
        return []
    _, tracks = dsp.read_midi_notes(path)
    return [(s, e, p) for _, notes in tracks for s, e, p, _, _ in notes]


def note_f1(ref, est):
    """(F1, median onset error of matched notes in ms or None)."""
    import mir_eval

    if not ref:
        return float("nan"), None
    if not est:
        return 0.0, None
    ri = np.array([[s, max(e, s + 0.01)] for s, e, _ in ref])
    rp = mir_eval.util.midi_to_hz(np.array([p for _, _, p in ref], dtype=float))
    ei = np.array([[s, max(e, s + 0.01)] for s, e, _ in est])
    ep = mir_eval.util.midi_to_hz(np.array([p for _, _, p in est], dtype=float))
    _, _, f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ri, rp, ei, ep, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)
    pairs = mir_eval.transcription.match_notes(ri, rp, ei, ep, onset_tolerance=0.05, pitch_tolerance=50.0,
                                               offset_ratio=None)
    lat = float(np.median([ei[j, 0] - ri[i, 0] for i, j in pairs]) * 1000.0) if pairs else None
    return float(f), lat


def onset_f1(ref, est):
    import mir_eval

    if len(ref) == 0:
        return float("nan"), None
    if len(est) == 0:
        return 0.0, None
    ref = np.sort(np.asarray(ref))
    est = np.sort(np.asarray(est))
    f, _, _ = mir_eval.onset.f_measure(ref, est, window=0.05)
    pairs = mir_eval.util.match_events(ref, est, 0.05)
    lat = float(np.median([est[j] - ref[i] for i, j in pairs]) * 1000.0) if pairs else None
    return float(f), lat


def pitch_class_agreement(ref, est, end):
    frames = np.arange(0.0, end, 0.05)
    scores = []
    for t in frames:
        tr = {p % 12 for s, e, p in ref if s <= t < e}
        if not tr:
            continue
        es = {p % 12 for s, e, p in est if s <= t < e}
        scores.append(2.0 * len(tr & es) / (len(tr) + len(es)))
    return float(np.mean(scores)) if scores else float("nan")


def score(song, midi_dir, notes_override=None):
    with open(os.path.join(song, "truth.json")) as handle:
        truth = json.load(handle)
    parts = {k: [tuple(n[:3]) for n in v] for k, v in truth["parts"].items()}
    files = notes_override or {
        "complete": read_notes(os.path.join(midi_dir, "complete_type1.mid")),
        "bass": read_notes(os.path.join(midi_dir, "bass.mid")),
        "vocal": read_notes(os.path.join(midi_dir, "vocal_melody.mid")),
        "chords": read_notes(os.path.join(midi_dir, "chords.mid")),
        "drums": read_notes(os.path.join(midi_dir, "drums_type1.mid")),
    }
    result = {}
    all_ref = [n for v in parts.values() for n in v]
    result["complete"], result["lat complete"] = note_f1(all_ref, files["complete"])
    result["bass"], result["lat bass"] = note_f1(parts["bass"], files["bass"])
    result["vocal"], result["lat vocal"] = note_f1(parts["lead"], files["vocal"])
    end = max(e for _, e, _ in all_ref)
    result["chords"] = pitch_class_agreement(parts["chords"], files["chords"], end)
    for name, notes in DRUM_CLASSES.items():
        if files["drums"] is None:  # the model alone writes no drums
            result[name], result["lat " + name] = float("nan"), None
            continue
        ref = [s for s, _, p in parts["drums"] if p in notes]
        est = [s for s, _, p in files["drums"] if p in notes]
        result[name], result["lat " + name] = onset_f1(ref, est)
    return result


def model_alone_notes(song, out, engine_dir):
    """The transcription model's own notes with the package's thresholds,
    without the engine's stage logic."""
    sys.path.insert(0, os.path.join(REF_DIR, "engine"))
    import hrl_refdsp as dsp
    import hrl_notemodel as nm

    model = nm.load_default(engine_dir)
    if model is None:
        raise RuntimeError("the transcription model is not installed next to the engine")
    mix, rate = dsp.read_audio(os.path.join(song, "mix.wav"))
    vocals, _ = dsp.read_audio(os.path.join(out, "stems", "vocals.wav"))
    instrumental = mix - vocals
    full = nm.model_notes(model, dsp.to_mono(mix), rate)
    inst = nm.model_notes(model, dsp.to_mono(instrumental), rate)
    voc = nm.model_notes(model, dsp.to_mono(vocals), rate)
    lowest = nm.lowest_line(inst)
    return {"complete": [(s, e, p) for s, e, p, _ in full], "bass": [(s, e, p) for s, e, p, _ in lowest],
            "vocal": [(s, e, p) for s, e, p, _ in voc], "chords": [(s, e, p) for s, e, p, _ in inst],
            "drums": None}


COLUMNS = ("complete", "bass", "vocal", "kick", "snare", "hat", "chords")
LATENCIES = ("lat complete", "lat bass", "lat vocal", "lat kick", "lat snare", "lat hat")


def parse_seeds(text):
    seeds = []
    for chunk in text.split(","):
        if "-" in chunk:
            a, b = chunk.split("-")
            seeds.extend(range(int(a), int(b) + 1))
        elif chunk:
            seeds.append(int(chunk))
    return seeds


def fmt(v):
    if v is None or (isinstance(v, float) and np.isnan(v)):
        return "   -  "
    return "%6.3f" % v if abs(v) < 10 else "%6.1f" % v


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", default="100-105")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--work", default="/tmp/harlune-transcription-eval")
    parser.add_argument("--engine", default=os.path.join(REF_DIR, "engine"))
    parser.add_argument("--label", default="engine")
    parser.add_argument("--model-alone", action="store_true")
    parser.add_argument("--rerun", action="store_true", help="run the engine again even when results exist")
    args = parser.parse_args()
    rows = []
    print("seed   " + " ".join("%8s" % c for c in COLUMNS) + "  | " + " ".join("%8s" % c[4:] for c in LATENCIES),
          flush=True)
    for seed in parse_seeds(args.seeds):
        song = make_material(args.work, seed, args.seconds)
        out = os.path.join(args.work, args.label, "seed%03d" % seed)
        seconds = None
        if args.rerun or not os.path.isfile(os.path.join(out, "midi", "complete_type1.mid")):
            seconds = run_engine(args.engine, song, out)
        if args.model_alone:
            result = score(song, None, model_alone_notes(song, out, args.engine))
        else:
            result = score(song, os.path.join(out, "midi"))
        rows.append(result)
        print("%-6d " % seed + " ".join("%8s" % fmt(result[c]) for c in COLUMNS) + "  | " +
              " ".join("%8s" % fmt(result[c]) for c in LATENCIES) + ("  (%.0f s)" % seconds if seconds else ""),
              flush=True)
    mean = {c: float(np.nanmean([r[c] for r in rows])) for c in COLUMNS}
    lat = {c: float(np.nanmedian([r[c] if r[c] is not None else np.nan for r in rows])) for c in LATENCIES}
    print("mean   " + " ".join("%8s" % fmt(mean[c]) for c in COLUMNS) + "  | " +
          " ".join("%8s" % fmt(lat[c]) for c in LATENCIES))


if __name__ == "__main__":
    main()
