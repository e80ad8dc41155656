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


def eighth_groove(sr, bpm, seconds, swing=False):
    """Kick on 1 and 3, snare on 2 and 4 and a closed hat on every eighth,
    straight or swung (the off-beat two thirds into the beat), nothing else.
    Returns a mono float32 array of `seconds`."""
    beat = 60.0 / bpm
    total = int(round(seconds * sr))
    out = np.zeros(total + sr)
    k, s, hh = kick(sr), snare(sr), hat(sr)
    off_beat = 2.0 / 3.0 if swing else 0.5

    def put(sound, when, level):
        i = int(round(when * sr))
        if i < total:
            out[i:i + len(sound)] += level * sound

    b = 0
    while b * beat < seconds:
        t = 0.05 + b * beat
        put(k if b % 2 == 0 else s, t, 1.0)
        put(hh, t, 0.5)
        put(hh, t + off_beat * beat, 0.5)
        b += 1
    out = out[:total]
    return (0.5 * out / np.max(np.abs(out))).astype(np.float32)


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



# ---------------------------------------------------------------------------
# Produced-style mixes: voice, kick, snare and bass in the centre, hats and
# chords panned, everything through a small stereo room.

SPEECH_TEXT = ("I walked along the river in the early light, and the water moved slowly past the old stone "
               "bridge. Nobody else was awake yet. A few birds were calling from the trees, and far away a "
               "train crossed the valley. I stopped for a moment and listened, then I went on towards the town.")


def speech(sr, seconds, voice="en-us", pitch=50, speed=160):
    """Spoken English from espeak-ng (22.05 kHz, resampled), repeated to fill
    `seconds`. Returns None when espeak-ng is not installed."""
    import shutil
    import subprocess
    import tempfile

    import scipy.signal
    import soundfile as sf

    exe = shutil.which("espeak-ng")
    if exe is None:
        return None
    with tempfile.TemporaryDirectory() as folder:
        path = folder + "/speech.wav"
        subprocess.run([exe, "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", path, SPEECH_TEXT],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data, rate = sf.read(path, dtype="float64")
    if rate != sr:
        from math import gcd

        g = gcd(int(rate), int(sr))
        data = scipy.signal.resample_poly(data, sr // g, rate // g)
    n = int(round(seconds * sr))
    data = np.tile(data, n // len(data) + 1)[:n]
    return 0.25 * data / max(1e-9, np.max(np.abs(data)))


def sung_line(sr, seconds, seed=13):
    """A sung line: notes of 0.3 to 0.9 s with vibrato, a vowel formant that
    moves from note to note, a short breath noise before each phrase and
    rests between phrases."""
    rng = np.random.default_rng(seed)
    notes = []
    t = 0.3
    while t < seconds - 1.0:
        for _ in range(int(rng.integers(3, 7))):
            dur = float(rng.choice([0.3, 0.45, 0.6, 0.9]))
            if t + dur > seconds - 0.2:
                break
            notes.append((t, dur, 55 + int(rng.choice([0, 2, 4, 5, 7, 9, 12, 14]))))
            t += dur
        t += float(rng.choice([0.4, 0.6, 0.8]))
    n_total = int(round(seconds * sr))
    out = np.zeros(n_total)
    for start, dur, pitch in notes:
        i0 = int(round(start * sr))
        n = min(int(round((dur - 0.02) * sr)), n_total - i0)
        tt = np.arange(n) / sr
        depth = 30.0 * np.clip(tt / 0.25, 0, 1)  # vibrato grows into the note
        f = midi_to_hz(pitch) * 2.0 ** (depth / 1200.0 * np.sin(2 * np.pi * 5.3 * tt + rng.uniform(0, 6.28)))
        tone = harmonic_tone(f, sr, harmonics=24, tilt=1.1, formant_hz=float(rng.choice([600, 900, 1500, 2300])))
        out[i0:i0 + n] += tone * _envelope(n, sr, 0.04, 0.06)
    return 0.25 * out / max(1e-9, np.max(np.abs(out)))


def bass_line(sr, seconds, bpm, seed=17):
    """Bass under a four-chord progression: held half notes in some bars,
    driving eighths in others."""
    rng = np.random.default_rng(seed)
    beat = 60.0 / bpm
    roots = [40, 45, 41, 43]  # E2 A2 F2 G2 (82 to 110 Hz), an octave down in the eighth bars
    out = np.zeros(int(round(seconds * sr)))
    bar = 0
    while 0.1 + bar * 4 * beat < seconds:
        t0 = 0.1 + bar * 4 * beat
        root = roots[bar % 4]
        pattern = [(0, 2, root), (2, 2, root + 7)] if bar % 2 == 0 else \
            [(i * 0.5, 0.5, root - 12 + (12 if i in (3, 7) else 0)) for i in range(8)]
        for off, length, pitch in pattern:
            i0 = int(round((t0 + off * beat) * sr))
            n = min(int(round(length * beat * sr * 0.95)), len(out) - i0)
            if n <= 0:
                continue
            f = np.full(n, midi_to_hz(pitch))
            tone = harmonic_tone(f, sr, harmonics=10, tilt=1.3)
            decay = np.exp(-np.arange(n) / (sr * (1.5 if length >= 2 else 0.3)))
            out[i0:i0 + n] += tone * decay * _envelope(n, sr, 0.005, 0.03) * rng.uniform(0.85, 1.0)
        bar += 1
    return out / max(1e-9, np.max(np.abs(out)))


def keys(sr, seconds, bpm, seed=19):
    """Chords on the beat in a middle register (a piano-like decay)."""
    beat = 60.0 / bpm
    progression = [[64, 67, 71], [64, 69, 72], [65, 69, 72], [62, 67, 71]]
    out = np.zeros(int(round(seconds * sr)))
    i = 0
    while 0.1 + i * beat < seconds:
        i0 = int(round((0.1 + i * beat) * sr))
        n = min(int(beat * sr), len(out) - i0)
        seg = np.zeros(n)
        for m in progression[(i // 4) % 4]:
            seg += harmonic_tone(np.full(n, midi_to_hz(m)), sr, harmonics=8, tilt=1.4)
        out[i0:i0 + n] += seg * np.exp(-np.arange(n) / (0.25 * sr)) * _envelope(n, sr, 0.003, 0.02)
        i += 1
    return out / max(1e-9, np.max(np.abs(out)))


def _room_impulses(sr, seconds=0.6, decay=0.25, seed=23):
    rng = np.random.default_rng(seed)
    n = int(seconds * sr)
    env = np.exp(-np.arange(n) / (decay / 6.9 * sr))  # -60 dB after `decay` s
    pre = int(0.012 * sr)
    irs = []
    for _ in range(2):
        ir = np.zeros(n + pre)
        ir[pre:] = rng.standard_normal(n) * env
        irs.append(ir / np.sqrt(np.sum(ir ** 2)))
    return irs


def _place(mono, pan, irs, wet):
    """A mono part panned (-1 left, 0 centre, 1 right; equal gain in the
    centre) plus its share of the room. Returns [n, 2]."""
    import scipy.signal

    angle = (pan + 1.0) * np.pi / 4.0
    gains = np.array([np.cos(angle), np.sin(angle)]) * np.sqrt(2.0)
    dry = mono[:, None] * gains[None, :]
    room = np.stack([scipy.signal.fftconvolve(mono, ir)[:len(mono)] for ir in irs], axis=1)
    return dry + wet * room


def _rms(x):
    return float(np.sqrt(np.mean(np.square(x))))


def played_drums(sr, seconds, bpm, seed):
    """Kick on 1 and 3 (and an extra one before 3 in every other bar), snare
    on 2 and 4, hats on the off-beats; every hit a little early or late
    (up to 8 ms) and a little louder or softer, as a drummer plays.
    Returns (kick and snare, hats)."""
    rng = np.random.default_rng(seed)
    beat = 60.0 / bpm
    n = int(round(seconds * sr)) + sr
    kit, hats = np.zeros(n), np.zeros(n)
    k, s, hh = kick(sr), snare(sr), hat(sr)
    hits = []
    for bar in range(int(seconds / (4 * beat)) + 1):
        t0 = 0.1 + bar * 4 * beat
        hits += [(t0, k, kit), (t0 + beat, s, kit), (t0 + 2 * beat, k, kit), (t0 + 3 * beat, s, kit)]
        if bar % 2:
            hits.append((t0 + 1.5 * beat, k, kit))
        hits += [(t0 + (b + 0.5) * beat, hh, hats) for b in range(4)]
    for t, sound, out in hits:
        i = int(round((t + rng.uniform(-0.008, 0.008)) * sr))
        if 0 <= i < n - len(sound):
            out[i:i + len(sound)] += rng.uniform(0.75, 1.0) * sound
    return kit, hats


def produced_mix(sr, seconds, voice="speech", bpm=100, voice_db=-3.0, room_db=-16.0, seed=29, split=False):
    """A produced-style song: the voice, kick, snare and bass centred; hats
    half right, keys left, a pad right; every part through the same small
    stereo room. `voice_db` is the voice's level against the whole
    accompaniment. Returns (mix [n, 2], voice part, accompaniment part) with
    each part including its room share, or None when espeak-ng is missing."""
    n = int(round(seconds * sr))
    if voice == "speech":
        v = speech(sr, seconds)
        if v is None:
            return None
    else:
        v = sung_line(sr, seconds, seed=seed)
    loop, hats = played_drums(sr, seconds, bpm, seed)
    chords = [(t, 2.0 * 60 / bpm, [[4, 7, 11], [4, 9, 0], [5, 9, 0], [2, 7, 11]][int(t / (240.0 / bpm)) % 4])
              for t in np.arange(0.1, seconds, 2.0 * 60 / bpm)]
    pad = chord_pad(chords, sr, seconds + 1.0, octave=4)
    parts = {  # (signal, pan, level against the drums)
        "drums": (loop, 0.0, 1.0),
        "bass": (bass_line(sr, seconds, bpm, seed), 0.0, 0.9),
        "hats": (hats, 0.5, 0.25),
        "keys": (keys(sr, seconds, bpm), -0.6, 0.45),
        "pad": (pad, 0.7, 0.3),
    }
    irs = _room_impulses(sr, seed=seed)
    wet = 10.0 ** (room_db / 20.0)
    acc = np.zeros((n, 2))
    placed = {}
    for name, (signal, pan, level) in parts.items():
        s = np.zeros(n)
        s[:min(n, len(signal))] = signal[:n]
        placed[name] = level / max(1e-9, _rms(s)) * _place(s, pan, irs, wet)
        acc += placed[name]
    vv = np.zeros(n)
    vv[:min(n, len(v))] = v[:n]
    vpart = _place(vv, 0.0, irs, wet)
    vpart *= _rms(acc) / max(1e-9, _rms(vpart)) * 10.0 ** (voice_db / 20.0)
    mix = vpart + acc
    scale = 0.9 / np.max(np.abs(mix))
    if split:  # each accompaniment part on its own, for finding where a split goes wrong
        return (scale * mix).astype(np.float32), scale * vpart, {k: scale * p for k, p in placed.items()}
    return (scale * mix).astype(np.float32), scale * vpart, scale * acc


def wide_speech_mix(sr, seconds):
    """Spoken voice in the centre over the wide two-part accompaniment of
    vocal_mix. Returns (mix, voice, accompaniment) or None without espeak-ng."""
    v = speech(sr, seconds)
    if v is None:
        return None
    left, right = accompaniment(sr, seconds)
    n = min(len(v), len(left))
    voice = np.stack([v[:n], v[:n]], axis=1)
    acc = np.stack([left[:n], right[:n]], axis=1)
    return (voice + acc).astype(np.float32), voice, acc
