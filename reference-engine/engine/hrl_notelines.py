"""Turns the note model's raw notes into the engine's parts: one sung line
and the lowest line for the bass. Works on the model's maps and note lists
(hrl_notemodel); pure numpy, no audio here."""

import numpy as np

import hrl_notemodel as nm

# Measured on the engine's own rendered evaluation songs (median onset error
# of matched notes, tuning seeds): the model's note starts come this much
# after the attack, so they are moved earlier by it. A sung note's start
# is taken from the model as it is; a bass note's from the attack it is
# snapped to (snap_onsets), which leaves no delay of its own.
MODEL_ONSET_LATENCY = {"vocals": 0.005, "bass": 0.0}

# Where the model hears a bass note start depends on the instrument: on
# the rendered songs from 5 ms early (synth bass) to 30 ms late (picked
# bass, whose tone grows after the pick). The attack itself is the
# strongest rise of the instrumental's spectrum (30 Hz to 2 kHz) from
# SNAP_BACK before to SNAP_FORWARD after the model's start.
SNAP_BAND = (30.0, 2000.0)
SNAP_BACK = 0.06
SNAP_FORWARD = 0.005

# Some basses swell for tens of milliseconds before their tone is heard (a
# picked bass: the pick's click is faint, the note reaches its level about
# 25 ms later), and the instrumental's strongest rise is then that late.
# The drums tell: a bass note played with a drum hit is snapped to the hit's
# rise, and one that follows a hit by LAG_REACH or less is measured against
# it. When at least LAG_MIN_NOTES of those notes sit LAG_ON_HIT or more
# behind their hit, their median lag is LAG_MIN or more, a quarter of them
# lag LAG_MIN_Q25 or more and the middle half lie within LAG_MAX_IQR
# (consistently late, not scattered around the grid), every note that is
# not on a hit moves earlier by that median lag. Chosen on 68 of the
# engine's rendered evaluation songs (tuning seeds): it moves the notes of
# 9 of the 22 picked basses, whose songs' median onset errors of up to
# +17 ms come within +-4 ms, and of 2 of the 46 other basses (fingered; by
# at most 4 ms). A synth bass whose late notes lag a median of 15 ms, a
# quarter of them 10.1 ms or less, must stay: it is on time. A bass placed
# at random against the hits would lag evenly across the reach: a median
# near 25 ms, but a middle half 19 ms wide.
LAG_REACH = 0.045
LAG_ON_HIT = 0.006
LAG_MIN_NOTES = 5
LAG_MIN = 0.014
LAG_MIN_Q25 = 0.012
LAG_MAX_IQR = 0.018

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


def onset_flux(signal, rate, low=SNAP_BAND[0], high=SNAP_BAND[1], window_seconds=0.023, hop_seconds=0.0029,
               block_frames=4096):
    """Spectral flux of `signal` between `low` and `high` Hz: per frame the
    summed rise of log magnitude over the frame before, from Hann windows
    of `window_seconds` centred on the frames. Returns (flux, frame
    seconds); flux[i] is the rise from frame i - 1 to frame i."""
    signal = np.asarray(signal, dtype=np.float32)
    n_fft = 1 << max(4, int(round(np.log2(max(16.0, window_seconds * rate)))))
    hop = max(1, int(round(hop_seconds * rate)))
    freqs = np.fft.rfftfreq(n_fft, 1.0 / rate)
    rows = (freqs >= low) & (freqs < high)
    x = np.pad(signal, (n_fft // 2, n_fft // 2))
    frames = 1 + (len(x) - n_fft) // hop if len(x) >= n_fft else 0
    flux = np.zeros(max(frames, 1))
    if frames == 0 or not np.any(rows):
        return flux, hop / float(rate)
    view = np.lib.stride_tricks.sliding_window_view(x, n_fft)[::hop][:frames]
    window = np.hanning(n_fft).astype(np.float32)
    previous = None
    for start in range(0, frames, block_frames):
        level = np.log1p(1000.0 * np.abs(np.fft.rfft(view[start:start + block_frames] * window, axis=1)[:, rows]))
        joined = level if previous is None else np.concatenate([previous, level])
        rise = np.maximum(0.0, np.diff(joined, axis=0)).sum(axis=1)
        first = start + 1 if previous is None else start
        flux[first:first + len(rise)] = rise
        previous = level[-1:]
    return flux, hop / float(rate)


def snap_onsets(notes, flux, frame_seconds, back=SNAP_BACK, forward=SNAP_FORWARD):
    """Moves each note's start to the strongest spectral rise (onset_flux)
    from `back` seconds before to `forward` seconds after it; the note
    keeps its end, and stays where it is when nothing there rises more
    than twice as much as the song's median frame (noise). The rise between two frames is
    placed between them."""
    out = []
    floor = 2.0 * float(np.median(flux)) if len(flux) else 0.0
    for start, end, *rest in notes:
        f = int(round(start / frame_seconds))
        a = max(1, f - int(back / frame_seconds))
        b = min(len(flux), f + int(forward / frame_seconds) + 1)
        if b > a and flux[a:b].max() > floor:
            start = min(end, max(0.0, (a + int(np.argmax(flux[a:b])) - 0.5) * frame_seconds))
        out.append((start, end) + tuple(rest))
    return out


def swell_lag(notes, hits, reach=LAG_REACH, on_hit=LAG_ON_HIT):
    """How far the bass's attacks sit behind the drum hits they follow
    (seconds), or 0 when they are not consistently late (see LAG_MIN).
    `hits` are the drum stage's hit times of every drum."""
    hits = np.sort(np.asarray(hits, dtype=float))
    if hits.size == 0:
        return 0.0
    starts = np.array([n[0] for n in notes], dtype=float)
    before = np.searchsorted(hits, starts + 0.5 * on_hit) - 1
    found = before >= 0
    lags = starts[found] - hits[before[found]]
    late = lags[(lags >= on_hit) & (lags <= reach)]
    if late.size < LAG_MIN_NOTES:
        return 0.0
    q25, median, q75 = np.percentile(late, [25, 50, 75])
    steady = median >= LAG_MIN and q25 >= LAG_MIN_Q25 and q75 - q25 <= LAG_MAX_IQR
    return float(median) if steady else 0.0


def pull_off_hit(notes, hits, lag, on_hit=LAG_ON_HIT):
    """Moves every note that does not start on a drum hit `lag` seconds
    earlier (its end stays)."""
    if lag <= 0.0:
        return list(notes)
    hits = np.sort(np.asarray(hits, dtype=float))
    out = []
    for start, end, *rest in notes:
        i = int(np.searchsorted(hits, start + 0.5 * on_hit)) - 1
        if not (i >= 0 and start - hits[i] < on_hit):
            start = max(0.0, start - lag)
        out.append((start, end) + tuple(rest))
    return out
