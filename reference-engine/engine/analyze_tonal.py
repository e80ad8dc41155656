"""Bass, vocal melody and chord MIDI of the Harlune DSP reference engine (MIDI stage 3).

    analyze_tonal.py --project FOLDER [--bass] [--vocals] [--chords]

Reads the detail stems in FOLDER/stems and writes, for each flag given (all
three when none is given):
  --bass    FOLDER/midi/bass.mid          the lowest line of the instrumental (drums + bass + other)
  --vocals  FOLDER/midi/vocal_melody.mid  one line from vocals.wav
  --chords  FOLDER/midi/chords.mid        chroma of other.wav (+ half of bass.wav) against major/minor
                                        triad templates, each chord held until the harmony changes
With the note model installed (hrl_notemodel) bass and melody notes come from
it; without it from YIN f0 tracks of bass.wav and vocals.wav, notes from
stable pitch segments. Note starts are corrected for each method's measured delay.
The tempo comes from FOLDER/midi_temp/drums_analysis.json (stage 2), or
120 BPM when that is missing.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The engine runs its own threads: one BLAS thread per matrix product keeps
# a multi-threaded BLAS (OpenBLAS) from sharing two busy cores four ways.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import hrl_refdsp as dsp  # noqa: E402
import hrl_notelines as lines  # noqa: E402
import hrl_notemodel as nm  # noqa: E402

# The signal-processing path's note starts come late by about this much
# (YIN's window is centred, but a note starts only where its pitch has
# settled and its level passed the silence floor); median onset errors on
# the engine's rendered evaluation songs (tuning seeds).
DSP_ONSET_LATENCY = {"bass": 0.022, "vocals": 0.030}


def read_tempo(project):
    try:
        with open(os.path.join(project, "midi_temp", "drums_analysis.json"), "r", encoding="utf-8") as handle:
            bpm = float(json.load(handle).get("bpm", 120.0))
        if 20.0 <= bpm <= 400.0:
            return bpm
    except (OSError, ValueError, TypeError, AttributeError):
        pass
    return 120.0


def read_drum_hits(project):
    """Every drum hit the drum stage found (seconds), or [] without them."""
    try:
        with open(os.path.join(project, "midi_temp", "drums_analysis.json"), "r", encoding="utf-8") as handle:
            events = json.load(handle).get("events", {})
        return sorted(float(t) for times in events.values() for t in times)
    except (OSError, ValueError, TypeError, AttributeError):
        return []


def read_stem(project, name):
    audio, rate = dsp.read_audio(os.path.join(project, "stems", name + ".wav"))
    return dsp.to_mono(audio), rate


def melody_notes(signal, rate, fmin, fmax, min_midi, max_midi, min_note):
    times, f0, rms = dsp.yin_track(signal, rate, fmin, fmax, threshold=0.15, silence_db=-40.0)
    return dsp.notes_from_f0(times, f0, rms, min_note=min_note, min_midi=min_midi, max_midi=max_midi)


def chord_events(signal, rate):
    names, sets, _ = dsp.triad_templates()
    notes, markers = [], []
    for start, end, idx in dsp.detect_chords(signal, rate):
        root = sets[idx][0]
        for pc in sets[idx]:
            # close voicing from the root upward, around C3..B4
            pitch = 48 + root + ((pc - root) % 12)
            notes.append((start, end, pitch, 80))
        markers.append((start, names[idx]))
    return notes, markers


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Harlune DSP reference tonal MIDI analysis")
    parser.add_argument("--project", required=True)
    parser.add_argument("--bass", action="store_true")
    parser.add_argument("--vocals", action="store_true")
    parser.add_argument("--chords", action="store_true")
    return parser.parse_args(argv)


def read_instrumental(project):
    """The instrumental as the sum of the non-vocal detail stems there are."""
    total, rate, problem = None, None, None
    for name in ("drums", "bass", "other"):
        try:
            signal, r = read_stem(project, name)
        except dsp.AudioReadError as exc:
            problem = exc
            continue
        if total is None:
            total, rate = signal.astype(np.float32), r
        elif r == rate and len(signal) == len(total):
            total += signal
    if total is None:
        raise problem
    return total, rate


def model_parts(project, model, wanted, bpm):
    """{part: (notes, markers)} from the note model."""
    parts = {}
    if "vocals" in wanted:
        dsp.progress_pipe(10, "Transcribing vocal melody")
        signal, rate = read_stem(project, "vocals")
        onsets, frames, _, times = nm.infer(model, nm.resample_22050(signal, rate))
        notes = nm.notes_from_maps(onsets, frames, times, min_pitch=48, max_pitch=96, **lines.VOCAL_THRESHOLDS)
        line = lines.shift(lines.melody_line(notes), lines.MODEL_ONSET_LATENCY["vocals"])
        parts["vocals"] = ([(s, e, p, int(np.clip(40 + 87 * a, 1, 127))) for s, e, p, a in line], [])
    if "bass" in wanted:
        dsp.progress_pipe(45, "Transcribing instrumental")
        signal, rate = read_instrumental(project)
        audio = nm.resample_22050(signal, rate)
        del signal
        onsets, frames, _, times = nm.infer(model, audio)
        notes = nm.notes_from_maps(onsets, frames, times, min_pitch=24, max_pitch=64, **lines.BASS_THRESHOLDS)
        flux, flux_seconds = lines.onset_flux(audio, nm.SAMPLE_RATE)
        line = lines.snap_onsets(lines.bass_line(notes, frames, times), flux, flux_seconds)
        hits = read_drum_hits(project)
        line = lines.pull_off_hit(line, hits, lines.swell_lag(line, hits))
        line = lines.shift(line, lines.MODEL_ONSET_LATENCY["bass"])
        parts["bass"] = ([(s, e, p, int(np.clip(40 + 87 * a, 1, 127))) for s, e, p, a in line], [])
    if "chords" in wanted:
        # Chord templates on the chroma of "other" plus half the bass hold
        # up better than the model's notes, which also hear the bass's and
        # the voice's overtones as notes.
        parts["chords"] = dsp_parts(project, {"chords"})["chords"]
    return parts


def dsp_parts(project, wanted):
    """{part: (notes, markers)} from signal processing."""
    parts = {}
    if "bass" in wanted:
        dsp.progress_pipe(5, "Tracking bass pitch")
        signal, rate = read_stem(project, "bass")
        notes = melody_notes(signal, rate, 30.0, 350.0, 23, 64, 0.09)
        parts["bass"] = (lines.shift(notes, DSP_ONSET_LATENCY["bass"]), [])
    if "vocals" in wanted:
        dsp.progress_pipe(35, "Tracking vocal melody")
        signal, rate = read_stem(project, "vocals")
        notes = melody_notes(signal, rate, 70.0, 1000.0, 36, 96, 0.08)
        parts["vocals"] = (lines.shift(notes, DSP_ONSET_LATENCY["vocals"]), [])
    if "chords" in wanted:
        dsp.progress_pipe(65, "Detecting chords")
        other, rate = read_stem(project, "other")
        try:
            bass, bass_rate = read_stem(project, "bass")
            if bass_rate == rate and len(bass) == len(other):
                other = other + 0.5 * bass
        except dsp.AudioReadError:
            pass
        parts["chords"] = chord_events(other, rate)
    return parts


OUTPUTS = (
    # part, file, track name, channel, GM program, summary word
    ("bass", "bass.mid", "Bass", 1, 33, "bass notes"),
    ("vocals", "vocal_melody.mid", "Vocal Melody", 2, 53, "melody notes"),
    ("chords", "chords.mid", "Chords", 3, 0, "chords"),
)


def run(args):
    started = time.monotonic()
    project = os.path.abspath(args.project)
    everything = not (args.bass or args.vocals or args.chords)
    wanted = {name for name, flag in (("bass", args.bass), ("vocals", args.vocals), ("chords", args.chords))
              if flag or everything}
    bpm = read_tempo(project)
    midi_dir = os.path.join(project, "midi")
    model = nm.load_default(os.path.dirname(os.path.abspath(__file__)))
    method = nm.MODEL_ID if model is not None else "dsp"
    parts = model_parts(project, model, wanted, bpm) if model is not None else dsp_parts(project, wanted)
    summary = []
    for name, filename, track, channel, program, word in OUTPUTS:
        if name not in parts:
            continue
        notes, markers = parts[name]
        dsp.write_midi(os.path.join(midi_dir, filename), bpm,
                       [{"name": track, "channel": channel, "program": program, "notes": notes, "markers": markers}])
        summary.append("%d %s" % (len(markers) if name == "chords" else len(notes), word))
    dsp.progress_pipe(100, "Tonal MIDI ready")
    dsp.emit("TONAL|%s|%s|%.1f s" % ("|".join(summary), method, time.monotonic() - started))
    return 0


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        return run(args)
    except dsp.AudioReadError as exc:
        dsp.emit("ERROR: Cannot read a detail stem (run separate.py first): %s" % exc)
        return 2


if __name__ == "__main__":
    sys.exit(main())
