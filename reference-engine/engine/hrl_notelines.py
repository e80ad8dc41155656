"""Turns the note model's raw notes into the engine's parts: one sung line,
the lowest line for the bass, and a chord per beat held until the harmony
changes. Works on the model's maps and note lists (hrl_notemodel); pure
numpy, no audio here."""

import numpy as np

import hrl_notemodel as nm
import hrl_refdsp as dsp

# Measured on the engine's own rendered evaluation songs (median onset error
# of matched notes): the model's note starts come this much after the
# attack, so they are moved earlier by it.
MODEL_ONSET_LATENCY = 0.0

# The package's thresholds (onset 0.5, frame 0.3) are made for solo
# recordings; in a separated stem the leakage of the other parts passes
# them. Raised on the engine's rendered evaluation songs (tuning seeds):
# a sung line from the vocal stem, and the lowest line of the instrumental.
VOCAL_THRESHOLDS = {"onset_thresh": 0.8, "frame_thresh": 0.6}
BASS_THRESHOLDS = {"onset_thresh": 0.7, "frame_thresh": 0.4}


def melody_line(notes, min_len=0.06):
    """One line from polyphonic notes: where notes overlap, the one with more
    energy (amplitude times length) wins; a note an octave away from the
    line around it is moved back into the line's octave."""
    notes = sorted(n for n in notes if n[1] - n[0] >= min_len)
    line = []
    for note in notes:
        if line and note[0] < line[-1][1]:
            prev = line[-1]
            overlap_start = note[0] - prev[0] < 0.05
            weight_new = note[3] * (note[1] - note[0])
            weight_old = prev[3] * (prev[1] - prev[0])
            if overlap_start:
                if weight_new > weight_old:
                    line[-1] = note
                continue
            if weight_new > 0.5 * weight_old or note[3] > prev[3]:
                # a later, strong note ends the earlier one
                line[-1] = (prev[0], note[0], prev[2], prev[3])
                line.append(note)
            continue
        line.append(note)
    return fix_octaves(line)


def fix_octaves(line, span=3):
    pitches = np.array([n[2] for n in line], dtype=float)
    out = []
    for i, note in enumerate(line):
        around = np.concatenate([pitches[max(0, i - span):i], pitches[i + 1:i + 1 + span]])
        pitch = note[2]
        if around.size:
            centre = float(np.median(around))
            while pitch - centre > 9:
                pitch -= 12
            while centre - pitch > 9:
                pitch += 12
        out.append((note[0], note[1], int(pitch), note[3]))
    return out


def bass_line(notes, frames, times, max_pitch=60):
    """The lowest line below `max_pitch` (a bass never plays above middle C
    here), with octave sanity: a note whose octave below is sounding in the
    model's note map at least half as strongly is taken an octave down,
    since the model hears a bass's strong second harmonic as the note."""
    low = [n for n in notes if n[2] <= max_pitch]
    line = nm.lowest_line(low)
    out = []
    for start, end, pitch, amp in line:
        a, b = np.searchsorted(times, [start, end])
        below = pitch - 12 - nm.MIDI_OFFSET
        if below >= 0 and b > a:
            here = float(frames[a:b, pitch - nm.MIDI_OFFSET].mean())
            under = float(frames[a:b, below].mean())
            if under >= 0.5 * here:
                pitch -= 12
        out.append((start, end, pitch, amp))
    return out


def beat_grid(bpm, end, anchors):
    """Beat times at `bpm` with the phase that best fits `anchors` (drum hits)."""
    step = 60.0 / bpm
    phase = 0.0
    anchors = np.asarray(anchors, dtype=float)
    if anchors.size >= 4:
        angles = np.exp(2j * np.pi * anchors / step)
        phase = (np.angle(angles.mean()) / (2 * np.pi) * step) % step
    return np.arange(phase, end + step, step)


def chord_line(frames, times, bpm, anchors, min_pitch=40, max_pitch=84, change_margin=0.1):
    """Chords from the note map: per beat, the pitch-class profile of the
    notes sounding (each note's probability summed over the beat), matched
    against major and minor triads; a chord is held until another fits
    clearly better. Returns (notes, markers)."""
    names, sets, templates = dsp.triad_templates()
    if len(times) < 2:
        return [], []
    beats = beat_grid(bpm, float(times[-1]), anchors)
    lo, hi = min_pitch - nm.MIDI_OFFSET, max_pitch - nm.MIDI_OFFSET + 1
    pcs = (np.arange(lo, hi) + nm.MIDI_OFFSET) % 12
    segments = []
    current, current_start = None, None
    energy_floor = 0.05
    for i in range(len(beats) - 1):
        a, b = np.searchsorted(times, [beats[i], beats[i + 1]])
        if b <= a:
            continue
        block = frames[a:b, lo:hi]
        block = np.where(block > 0.2, block, 0.0)
        profile = np.zeros(12)
        np.add.at(profile, pcs, block.sum(axis=0))
        total = np.linalg.norm(profile)
        if total < energy_floor * (b - a):
            if current is not None:
                segments.append((current_start, beats[i], current))
                current = None
            continue
        scores = templates @ (profile / total)
        best = int(np.argmax(scores))
        if current is None:
            current, current_start = best, beats[i]
        elif best != current and scores[best] > scores[current] + change_margin:
            segments.append((current_start, beats[i], current))
            current, current_start = best, beats[i]
    if current is not None:
        segments.append((current_start, float(beats[-1]), current))
    notes, markers = [], []
    for start, end, idx in segments:
        root = sets[idx][0]
        for pc in sets[idx]:
            notes.append((max(0.0, start), end, 48 + root + ((pc - root) % 12), 80))
        markers.append((max(0.0, start), names[idx]))
    return notes, markers


def shift(notes, seconds):
    return [(max(0.0, s - seconds), max(0.0, e - seconds)) + tuple(rest) for s, e, *rest in notes]
