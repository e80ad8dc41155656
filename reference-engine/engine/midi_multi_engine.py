"""MIDI merge and cross-check of the Harlune DSP reference engine (MIDI stage 4).

    midi_multi_engine.py --project FOLDER

Reads FOLDER/midi/drums_type1.mid, bass.mid, vocal_melody.mid and chords.mid
and writes FOLDER/midi/complete_type1.mid: a type 1 Standard MIDI File with a
tempo track (the song's tempo, measured by the drum stage) and one track per
part.

It also cross-checks the two analysis paths of this engine: that tempo
against the note onsets of the tonal parts (how many of them fall near the
tempo's grid), and reports the result as a COMPARISON line. The merge itself
always uses the drum stage's tempo.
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

PARTS = (
    # file, track name, channel, GM program (None for drums)
    ("drums_type1.mid", "Drums", 9, None),
    ("bass.mid", "Bass", 1, 33),
    ("vocal_melody.mid", "Vocal Melody", 2, 53),
    ("chords.mid", "Chords", 3, 0),
)


def read_part(path):
    """Notes and markers of every track after the tempo track, in seconds."""
    import mido

    mid = mido.MidiFile(path)
    tempo_map = []  # (tick, tempo) from any track; type 1 keeps it in track 0
    for track in mid.tracks:
        now = 0
        for msg in track:
            now += msg.time
            if msg.type == "set_tempo":
                tempo_map.append((now, msg.tempo))
    tempo_map.sort()
    if not tempo_map or tempo_map[0][0] != 0:
        tempo_map.insert(0, (0, 500000))

    def seconds(tick):
        total, last_tick, tempo = 0.0, 0, tempo_map[0][1]
        for t, new_tempo in tempo_map[1:]:
            if t >= tick:
                break
            total += mido.tick2second(t - last_tick, mid.ticks_per_beat, tempo)
            last_tick, tempo = t, new_tempo
        return total + mido.tick2second(tick - last_tick, mid.ticks_per_beat, tempo)

    notes, markers = [], []
    for track in mid.tracks:
        now = 0
        active = {}
        for msg in track:
            now += msg.time
            if msg.type == "marker":
                markers.append((seconds(now), msg.text))
            elif msg.type == "note_on" and msg.velocity > 0:
                active[(msg.channel, msg.note)] = (now, msg.velocity)
            elif msg.type in ("note_on", "note_off"):
                start = active.pop((msg.channel, msg.note), None)
                if start is not None:
                    notes.append((seconds(start[0]), seconds(now), msg.note, start[1]))
    return notes, markers


def grid_agreement(onsets, bpm):
    """Share of onsets within a fifth of a sixteenth note of the tempo's
    sixteenth-note grid, with the grid's phase fitted to the onsets."""
    if len(onsets) < 4 or bpm <= 0:
        return None
    step = 60.0 / bpm / 4.0
    phases = np.exp(2j * np.pi * np.asarray(onsets) / step)
    offset = np.angle(phases.mean()) / (2 * np.pi) * step
    dist = np.abs(((np.asarray(onsets) - offset) / step + 0.5) % 1.0 - 0.5)
    return float(np.mean(dist < 0.2))


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Harlune DSP reference MIDI merge")
    parser.add_argument("--project", required=True)
    return parser.parse_args(argv)


def run(project):
    started = time.monotonic()
    midi_dir = os.path.join(project, "midi")
    bpm = 120.0
    try:
        with open(os.path.join(project, "midi_temp", "drums_analysis.json"), "r", encoding="utf-8") as handle:
            bpm = float(json.load(handle).get("bpm", 120.0))
    except (OSError, ValueError, TypeError, AttributeError):
        pass
    parts = []
    tonal_onsets = []
    for i, (name, track_name, channel, program) in enumerate(PARTS):
        dsp.progress_pipe(10 + 20 * i, "Reading %s" % name)
        path = os.path.join(midi_dir, name)
        if not os.path.isfile(path):
            raise FileNotFoundError("missing part file %s (run the earlier stages first)" % path)
        notes, markers = read_part(path)
        if program is not None and name != "chords.mid":
            tonal_onsets.extend(n[0] for n in notes)
        parts.append({"name": track_name, "channel": channel, "program": program,
                      "notes": [(s, e, p, v) for s, e, p, v in notes], "markers": markers})
    agreement = grid_agreement(sorted(tonal_onsets), bpm)
    dsp.emit("COMPARISON|drum tempo %.2f BPM|tonal onsets on grid %s" % (
        bpm, "n/a" if agreement is None else "%.0f%%" % (100 * agreement)))
    dsp.progress_pipe(90, "Writing complete MIDI")
    dsp.write_midi(os.path.join(midi_dir, "complete_type1.mid"), bpm, parts)
    dsp.progress_pipe(100, "Complete MIDI ready")
    dsp.emit("COMPLETE|%d tracks|%.1f s" % (len(parts) + 1, time.monotonic() - started))
    return 0


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        return run(os.path.abspath(args.project))
    except (OSError, ValueError, EOFError) as exc:
        dsp.emit("ERROR: Cannot merge the MIDI parts: %s" % exc)
        return 2


if __name__ == "__main__":
    sys.exit(main())
