"""Bass, vocal melody and chord MIDI of the Harlune DSP reference engine (MIDI stage 3).

    analyze_tonal.py --project FOLDER [--bass] [--vocals] [--chords]

Reads the detail stems in FOLDER/stems and writes, for each flag given (all
three when none is given):
  --bass    FOLDER/midi/bass.mid          YIN f0 track of bass.wav, notes from stable pitch segments
  --vocals  FOLDER/midi/vocal_melody.mid  the same for vocals.wav
  --chords  FOLDER/midi/chords.mid        chroma of other.wav (+ bass) against major/minor triad templates
The tempo comes from FOLDER/midi_temp/drums_analysis.json (stage 2), or
120 BPM when that is missing.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hrl_refdsp as dsp  # noqa: E402


def read_tempo(project):
    try:
        with open(os.path.join(project, "midi_temp", "drums_analysis.json"), "r", encoding="utf-8") as handle:
            bpm = float(json.load(handle).get("bpm", 120.0))
        if 20.0 <= bpm <= 400.0:
            return bpm
    except (OSError, ValueError, TypeError, AttributeError):
        pass
    return 120.0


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


def run(args):
    started = time.monotonic()
    project = os.path.abspath(args.project)
    everything = not (args.bass or args.vocals or args.chords)
    bpm = read_tempo(project)
    midi_dir = os.path.join(project, "midi")
    summary = []
    if args.bass or everything:
        dsp.progress_pipe(5, "Tracking bass pitch")
        signal, rate = read_stem(project, "bass")
        notes = melody_notes(signal, rate, 30.0, 350.0, 23, 64, 0.09)
        dsp.write_midi(os.path.join(midi_dir, "bass.mid"), bpm,
                       [{"name": "Bass", "channel": 1, "program": 33, "notes": notes}])
        summary.append("%d bass notes" % len(notes))
    if args.vocals or everything:
        dsp.progress_pipe(35, "Tracking vocal melody")
        signal, rate = read_stem(project, "vocals")
        notes = melody_notes(signal, rate, 70.0, 1000.0, 36, 96, 0.08)
        dsp.write_midi(os.path.join(midi_dir, "vocal_melody.mid"), bpm,
                       [{"name": "Vocal Melody", "channel": 2, "program": 53, "notes": notes}])
        summary.append("%d melody notes" % len(notes))
    if args.chords or everything:
        dsp.progress_pipe(65, "Detecting chords")
        other, rate = read_stem(project, "other")
        try:
            bass, bass_rate = read_stem(project, "bass")
            if bass_rate == rate and len(bass) == len(other):
                other = other + 0.5 * bass
        except dsp.AudioReadError:
            pass
        notes, markers = chord_events(other, rate)
        dsp.write_midi(os.path.join(midi_dir, "chords.mid"), bpm,
                       [{"name": "Chords", "channel": 3, "program": 0, "notes": notes, "markers": markers}])
        summary.append("%d chords" % len(markers))
    dsp.progress_pipe(100, "Tonal MIDI ready")
    dsp.emit("TONAL|%s|%.1f s" % ("|".join(summary), time.monotonic() - started))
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
