"""Turns the note model's raw notes into the engine's parts: one sung line
and the lowest line for the bass. Works on the model's maps and note lists
(hrl_notemodel); pure numpy, no audio here."""

import numpy as np

import hrl_notemodel as nm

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


def shift(notes, seconds):
    return [(max(0.0, s - seconds), max(0.0, e - seconds)) + tuple(rest) for s, e, *rest in notes]
