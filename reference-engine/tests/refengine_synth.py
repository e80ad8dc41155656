"""Synthetic test material for the reference engine: sung-like harmonic
melodies, stereo accompaniment, drum loops and triads. Deterministic (seeded)."""

import numpy as np

A4 = 440.0


def midi_to_hz(m):
    return A4 * 2.0 ** ((np.asarray(m, dtype=np.float64) - 69.0) / 12.0)


def _envelope(n, sr, attack=0.02, release=0.05):
    env = np.ones(n)
    a = min(n, max(1, int(attack * sr)))
    r = min(n - a, max(1, int(release * sr)))
    env[:a] = np.linspace(0.0, 1.0, a)
    if r > 0:
        env[n - r:] = np.linspace(1.0, 0.0, r)
    return env


def harmonic_tone(f0_curve, sr, harmonics=8, tilt=1.0, formant_hz=None):
    """A tone that follows a per-sample f0 curve (Hz); amplitude 1/k^tilt per
    harmonic, optionally boosted around a formant."""
    phase = 2.0 * np.pi * np.cumsum(f0_curve) / sr
    out = np.zeros(len(f0_curve))
    base = float(np.median(f0_curve))
    for k in range(1, harmonics + 1):
        if k * base >= 0.45 * sr:
            break
        amp = 1.0 / k ** tilt
        if formant_hz:
            amp *= 1.0 + 2.0 * np.exp(-0.5 * ((k * base - formant_hz) / 400.0) ** 2)
        out += amp * np.sin(k * phase)
    return out


def sung_melody(notes, sr, total=None, vibrato_cents=25.0, vibrato_hz=5.5, harmonics=10, formant_hz=900.0, gap=0.03):
    """notes: [(start s, duration s, midi pitch)]. Returns a mono float array."""
    end = max(s + d for s, d, _ in notes)
    n_total = int(round((total if total else end + 0.3) * sr))
    out = np.zeros(n_total)
    for start, dur, pitch in notes:
        i0 = int(round(start * sr))
        n = int(round((dur - gap) * sr))
        t = np.arange(n) / sr
        f = midi_to_hz(pitch) * 2.0 ** (vibrato_cents / 1200.0 * np.sin(2 * np.pi * vibrato_hz * t))
        tone = harmonic_tone(f, sr, harmonics=harmonics, formant_hz=formant_hz)
        out[i0:i0 + n] += tone[: max(0, min(n, n_total - i0))] * _envelope(n, sr)[: max(0, min(n, n_total - i0))]
    return 0.25 * out / max(1e-9, np.max(np.abs(out)))


def chord_pad(chords, sr, total, harmonics=4, octave=4):
    """chords: [(start, duration, [pitch classes or midi notes])]; mono array."""
    out = np.zeros(int(round(total * sr)))
    for start, dur, notes in chords:
        i0 = int(round(start * sr))
        n = int(round(dur * sr))
        n = min(n, len(out) - i0)
        seg = np.zeros(n)
        for note in notes:
            m = note if note >= 12 else 12 * (octave + 1) + note
            f = np.full(n, midi_to_hz(m))
            seg += harmonic_tone(f, sr, harmonics=harmonics, tilt=1.5)
        out[i0:i0 + n] += seg * _envelope(n, sr, 0.03, 0.08)
    return out / max(1e-9, np.max(np.abs(out)))


def accompaniment(sr, total, seed=7):
    """Two independent parts, one per channel: chords on the left, a plucked
    arpeggio on the right. Returns (left, right)."""
    rng = np.random.default_rng(seed)
    progression = [[0, 4, 7], [9, 0, 4], [5, 9, 0], [7, 11, 2]]
    chords = []
    t = 0.0
    i = 0
    while t < total:
        chords.append((t, 1.0, progression[i % 4]))
        t += 1.0
        i += 1
    left = chord_pad(chords, sr, total, octave=3)
    right = np.zeros(int(round(total * sr)))
    t = 0.0
    while t < total - 0.2:
        m = 60 + int(rng.choice([0, 3, 5, 7, 10, 12, 15]))
        n = int(0.25 * sr)
        i0 = int(t * sr)
        n = min(n, len(right) - i0)
        f = np.full(n, midi_to_hz(m))
        tone = harmonic_tone(f, sr, harmonics=6, tilt=1.2) * np.exp(-np.arange(n) / (0.08 * sr))
        right[i0:i0 + n] += tone
        t += 0.25
    right /= max(1e-9, np.max(np.abs(right)))
    return 0.2 * left, 0.2 * right


def kick(sr, dur=0.25):
    n = int(dur * sr)
    t = np.arange(n) / sr
    f = 45.0 + 85.0 * np.exp(-t / 0.03)
    phase = 2 * np.pi * np.cumsum(f) / sr
    return np.sin(phase) * np.exp(-t / 0.07)


def snare(sr, dur=0.2, seed=3):
    rng = np.random.default_rng(seed)
    n = int(dur * sr)
    t = np.arange(n) / sr
    noise = rng.standard_normal(n) * np.exp(-t / 0.05)
    body = np.sin(2 * np.pi * 190.0 * t) * np.exp(-t / 0.04)
    return 0.5 * noise + 0.6 * body


def hat(sr, dur=0.06, seed=5):
    import scipy.signal

    rng = np.random.default_rng(seed)
    n = int(dur * sr)
    t = np.arange(n) / sr
    sos = scipy.signal.butter(4, min(7000.0, 0.4 * sr), btype="highpass", fs=sr, output="sos")
    return scipy.signal.sosfilt(sos, rng.standard_normal(n)) * np.exp(-t / 0.015)


def drum_loop(sr, bpm, bars, swing=0.0, hats=False):
    """Kick on beats 1 and 3, snare on 2 and 4, and with `hats` a closed hat on
    every off-beat eighth. Returns (signal, kick times, snare times), plus the
    hat times when `hats` is set."""
    beat = 60.0 / bpm
    total = bars * 4 * beat + 0.5
    out = np.zeros(int(total * sr))
    k, s, hh = kick(sr), snare(sr), hat(sr)
    kicks, snares, hat_times = [], [], []
    for bar in range(bars):
        for b in range(4):
            t = 0.1 + (bar * 4 + b) * beat
            i = int(round(t * sr))
            src = k if b % 2 == 0 else s
            (kicks if b % 2 == 0 else snares).append(i / sr)
            out[i:i + len(src)] += src[: len(out) - i]
            if hats:
                j = int(round((t + beat / 2 + swing * beat / 2) * sr))
                hat_times.append(j / sr)
                out[j:j + len(hh)] += 0.5 * hh[: len(out) - j]
    out = 0.5 * out / np.max(np.abs(out))
    if hats:
        return out, kicks, snares, hat_times
    return out, kicks, snares


def sdr(reference, estimate):
    """Signal-to-distortion ratio in dB (plain energy ratio, no projection)."""
    ref = np.asarray(reference, dtype=np.float64).ravel()
    err = ref - np.asarray(estimate, dtype=np.float64).ravel()
    return 10.0 * np.log10(np.sum(ref ** 2) / max(np.sum(err ** 2), 1e-20))


def default_melody(start=0.2, note_len=0.4, count=16, low=57, seed=11):
    rng = np.random.default_rng(seed)
    scale = [0, 2, 4, 5, 7, 9, 11, 12, 14]
    notes = []
    prev = None
    for i in range(count):
        p = low + int(rng.choice(scale))
        while p == prev:
            p = low + int(rng.choice(scale))
        notes.append((start + i * note_len, note_len, p))
        prev = p
    return notes


def vocal_mix(sr, seconds, mode="wide"):
    """Centre voice over accompaniment. mode 'wide': independent parts left and
    right; 'side': the accompaniment in anti-phase between the channels.
    Returns (mix [n, 2], voice [n, 2], accompaniment [n, 2])."""
    notes = default_melody(count=int((seconds - 0.4) / 0.4))
    voice = sung_melody(notes, sr, total=seconds)
    left, right = accompaniment(sr, seconds)
    n = min(len(voice), len(left))
    voice = voice[:n]
    if mode == "side":
        a = left[:n] + right[:n]
        acc = np.stack([a, -a], axis=1)
    else:
        acc = np.stack([left[:n], right[:n]], axis=1)
    v = np.stack([voice, voice], axis=1)
    return (v + acc).astype(np.float32), v, acc

def tom(sr, hz, dur=0.25, seed=9):
    """A pitched drum: a falling sine with a little noise on the attack."""
    rng = np.random.default_rng(seed)
    n = int(dur * sr)
    t = np.arange(n) / sr
    f = hz * (1.0 + 0.5 * np.exp(-t / 0.02))
    body = np.sin(2 * np.pi * np.cumsum(f) / sr) * np.exp(-t / 0.09)
    return body + 0.3 * rng.standard_normal(n) * np.exp(-t / 0.01)


def shaker(sr, dur=0.08, seed=13):
    """A short noise burst between about 0.8 and 5 kHz."""
    import scipy.signal

    rng = np.random.default_rng(seed)
    n = int(dur * sr)
    sos = scipy.signal.butter(2, [800.0, min(5000.0, 0.45 * sr)], btype="bandpass", fs=sr, output="sos")
    out = scipy.signal.sosfilt(sos, rng.standard_normal(n)) * np.exp(-np.arange(n) / (0.02 * sr))
    return out / np.max(np.abs(out))


def groove_stems(sr, bpm, seconds, swing=False, fills=True, hat_division=2, shaker_level=0.3, seed=1):
    """A four-bar groove repeated for `seconds`: drums, a bass line and chords.

    Kick on 1 and 3 with an extra kick before 3 in every other bar, snare on
    2 and 4, closed hat and shaker on every eighth, straight or swung (the
    off-beat two thirds into the beat), or with `hat_division` 3 or 4 on
    every triplet or sixteenth. Even eighths as loud as the beat are what
    tempts a plain autocorrelation into 2/3 of the tempo. With `fills`, the
    fourth bar of every phrase ends in two beats of tom and snare triplets.
    Hits are a few milliseconds early or late and vary in level, as played.
    The bass plays eighths on the chord root; the chords change every bar.

    Returns {"drums", "bass", "other"}: mono float32 arrays of one length."""
    rng = np.random.default_rng(seed)
    beat = 60.0 / bpm
    total = int(round(seconds * sr))
    drums = np.zeros(total + sr)
    k, s, hh, sh = kick(sr), snare(sr), hat(sr), shaker(sr)
    toms = [tom(sr, hz, seed=seed + i) for i, hz in enumerate((220.0, 165.0, 110.0))]

    def put(sound, when, level):
        i = int(round(max(when + rng.normal(0.0, 0.004), 0.0) * sr))
        if i < total:
            drums[i:i + len(sound)] += level * rng.uniform(0.8, 1.0) * sound[: len(drums) - i]

    bar_seconds = 4 * beat
    bars = int(np.ceil(seconds / bar_seconds))
    off_beat = 2.0 / 3.0 if swing else 0.5
    subdivisions = [0.0, off_beat] if hat_division == 2 else [j / hat_division for j in range(hat_division)]
    for bar in range(bars):
        t0 = 0.05 + bar * bar_seconds
        fill = fills and bar % 4 == 3
        for b in range(4):
            t = t0 + b * beat
            if fill and b >= 2:
                for j in range(3):
                    put(toms[j] if b == 2 else s, t + j * beat / 3.0, 0.8 if b == 2 else 0.6)
                continue
            put(k if b % 2 == 0 else s, t, 1.0 if b % 2 == 0 else 0.9)
            if b == 1 and bar % 2 == 1:
                put(k, t + off_beat * beat, 0.7)
            for j, offset in enumerate(subdivisions):
                put(hh, t + offset * beat, 0.3 if j == 0 else 0.24)
                put(sh, t + offset * beat, shaker_level)
    progression = [(0, [0, 4, 7]), (9, [9, 0, 4]), (5, [5, 9, 0]), (7, [7, 11, 2])]
    bass_notes, chords = [], []
    for bar in range(bars):
        root, triad = progression[bar % 4]
        t0 = 0.05 + bar * bar_seconds
        chords.append((t0, bar_seconds, triad))
        for e in range(8):
            start = t0 + (e // 2) * beat + (e % 2) * off_beat * beat
            length = (off_beat if e % 2 == 0 else 1.0 - off_beat) * beat
            bass_notes.append((start, length, 36 + root + (12 if e % 4 == 3 else 0)))
    bass = sung_melody(bass_notes, sr, total=bars * bar_seconds + 0.5, vibrato_cents=0, harmonics=6,
                       formant_hz=None, gap=0.02)
    other = chord_pad(chords, sr, bars * bar_seconds + 0.5, octave=4)
    out = {"drums": 0.5 * drums / np.max(np.abs(drums)), "bass": 0.8 * bass / np.max(np.abs(bass)),
           "other": 0.15 * other}
    return {name: np.asarray(signal[:total], dtype=np.float32) for name, signal in out.items()}
