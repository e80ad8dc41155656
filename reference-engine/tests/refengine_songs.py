"""Seeded songs for measuring the vocal split on material it was not tuned on.

Every seed draws a different song: a tempo of 70 to 160 BPM; an
accompaniment whose pattern repeats every 2, 4 or 8 bars with small
variations (hits a little early or late, louder or softer, now and then a
fill, a dropped or an extra hit); kick, snare and hats; a clean or a
saturated bass; one or two of pad, keys and plucked chords, each panned or
centred; a room; and a voice, espeak-ng speech or a sung line with vibrato,
at -6 to +3 dB against the band, entering after an intro and pausing for a
break. Some songs are mono. `song(seed)` returns the mix, the voice part and
the accompaniment part (each with its share of the room) and what was drawn.
"""

import shutil
import subprocess
import tempfile

import numpy as np
import scipy.signal

import refengine_synth as syn

SR = 44100

TEXTS = [
    "I walked along the river in the early light, and the water moved slowly past the old stone bridge. "
    "Nobody else was awake yet. A few birds were calling from the trees.",
    "We packed the car before sunrise and drove north for hours. The road climbed into the hills, "
    "and the radio lost its signal somewhere after the second tunnel.",
    "She told me the story of the lighthouse keeper, who stayed on the island through forty winters "
    "and never once missed lighting the lamp at dusk.",
    "The market opens at six. By seven the square is full of voices, and the smell of bread and coffee "
    "drifts down every street that leads to it.",
    "If you listen closely you can hear the city breathing, the trains and the buses, the doors and the "
    "footsteps, all of it moving in a rhythm nobody planned.",
    "Tomorrow we will try again. The plan is simple, the weather should hold, and this time everyone "
    "knows exactly where to meet and when to leave.",
]
VOICES = ["en-us", "en-gb", "en-us+f3", "en-gb+f2", "en-us+m3", "en-gb-scotland", "en-us+f4", "en-gb-x-rp"]

# chord progressions (pitch classes of triads), one chord per bar or two
PROGRESSIONS = [
    [[0, 4, 7], [9, 0, 4], [5, 9, 0], [7, 11, 2]],
    [[2, 5, 9], [7, 11, 2], [0, 4, 7], [9, 0, 4]],
    [[9, 0, 4], [5, 9, 0], [0, 4, 7], [7, 11, 2]],
    [[4, 7, 11], [0, 4, 7], [7, 11, 2], [2, 6, 9]],
]


def _espeak(text, voice, pitch, speed):
    exe = shutil.which("espeak-ng")
    if exe is None:
        return None
    with tempfile.TemporaryDirectory() as folder:
        path = folder + "/speech.wav"
        subprocess.run([exe, "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", path, text],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import soundfile as sf

        data, rate = sf.read(path, dtype="float64")
    from math import gcd

    g = gcd(int(rate), SR)
    return scipy.signal.resample_poly(data, SR // g, int(rate) // g)


def _kick(rng):
    n = int(0.3 * SR)
    t = np.arange(n) / SR
    low = rng.uniform(42.0, 60.0)
    f = low + rng.uniform(60.0, 110.0) * np.exp(-t / rng.uniform(0.02, 0.04))
    body = np.sin(2 * np.pi * np.cumsum(f) / SR) * np.exp(-t / rng.uniform(0.06, 0.15))
    click = rng.standard_normal(n) * np.exp(-t / 0.002) * 0.3
    return body + click


def _snare(rng):
    n = int(0.25 * SR)
    t = np.arange(n) / SR
    noise = rng.standard_normal(n) * np.exp(-t / rng.uniform(0.04, 0.09))
    sos = scipy.signal.butter(2, [rng.uniform(600, 1500), 9000.0], btype="bandpass", fs=SR, output="sos")
    noise = scipy.signal.sosfilt(sos, noise)
    body = np.sin(2 * np.pi * rng.uniform(160.0, 240.0) * t) * np.exp(-t / 0.04)
    return noise / np.max(np.abs(noise)) * rng.uniform(0.6, 1.0) + 0.6 * body


def _hat(rng, open_hat=False):
    n = int((0.25 if open_hat else 0.07) * SR)
    t = np.arange(n) / SR
    sos = scipy.signal.butter(4, rng.uniform(5000.0, 8000.0), btype="highpass", fs=SR, output="sos")
    out = scipy.signal.sosfilt(sos, rng.standard_normal(n)) * np.exp(-t / (0.08 if open_hat else 0.015))
    return out / np.max(np.abs(out))


def _tone(freq, n, harmonics, tilt, decay=None, attack=0.005, release=0.03):
    tone = syn.harmonic_tone(np.full(n, freq), SR, harmonics=harmonics, tilt=tilt)
    if decay:
        tone *= np.exp(-np.arange(n) / (decay * SR))
    return tone * syn._envelope(n, SR, attack, release)


def _add(out, i0, sound):
    if i0 < 0 or i0 >= len(out):
        return
    m = min(len(sound), len(out) - i0)
    out[i0:i0 + m] += sound[:m]


def _drum_pattern(rng, bars):
    """One cycle of hits: (beat position within the cycle, instrument, level)."""
    kick_patterns = [[0, 2], [0, 2.5], [0, 1.5, 2], [0, 0.75, 2, 2.5], [0, 2, 3.5]]
    hat_step = float(rng.choice([0.5, 0.5, 0.25]))
    chosen = [kick_patterns[int(rng.integers(len(kick_patterns)))] for _ in range(2)]
    hits = []
    for bar in range(bars):
        base = 4 * bar
        for k in chosen[bar % 2]:
            hits.append((base + k, "kick", 1.0))
        hits += [(base + 1, "snare", 0.9), (base + 3, "snare", 0.9)]
        for j in range(int(round(4 / hat_step))):
            hits.append((base + j * hat_step, "hat", 0.35 if (j * hat_step) % 1 else 0.5))
        if rng.random() < 0.3:
            hits.append((base + 3.5, "open", 0.3))
    return hits


def song(seed, seconds=None, **fixed):
    """Returns (mix [n, channels] float32, voice [n, channels], accompaniment
    [n, channels], info dict), or None when the seed asks for speech and
    espeak-ng is not installed. `fixed` may set any of bpm, bars, stereo,
    saturated, speech and voice_db instead of drawing it (the draws happen
    all the same, so the rest of the song stays the seed's)."""
    rng = np.random.default_rng(seed)
    drawn = {"bpm": float(rng.uniform(70.0, 160.0)), "bars": int(rng.choice([2, 4, 8]))}
    drawn["stereo"] = rng.random() < 0.8
    drawn["saturated"] = rng.random() < 0.5
    drawn["speech"] = rng.random() < 0.5
    drawn["voice_db"] = float(rng.uniform(-6.0, 3.0))
    unknown = set(fixed) - set(drawn)
    if unknown:
        raise ValueError("cannot fix %s" % ", ".join(sorted(unknown)))
    drawn.update(fixed)
    bpm, bars, stereo = float(drawn["bpm"]), int(drawn["bars"]), bool(drawn["stereo"])
    saturated, speech, voice_db = bool(drawn["saturated"]), bool(drawn["speech"]), float(drawn["voice_db"])
    beat = 60.0 / bpm
    cycle = bars * 4 * beat
    if seconds is None:
        seconds = float(np.clip(3.2 * cycle, 40.0, 75.0))
    n = int(round(seconds * SR))
    info = {"seed": seed, "bpm": round(bpm, 1), "bars": bars, "cycle_s": round(cycle, 2), "stereo": stereo,
            "bass": "saturated" if saturated else "clean", "voice": "speech" if speech else "sung",
            "voice_db": round(voice_db, 1), "seconds": round(seconds, 1)}

    # drums: one pattern per cycle, played with small variations every time
    kit = {"kick": _kick(rng), "snare": _snare(rng), "hat": _hat(rng), "open": _hat(rng, True)}
    pattern = _drum_pattern(rng, bars)
    kick_snare, hats = np.zeros(n), np.zeros(n)
    start = 0.1
    cycles = int(np.ceil(seconds / cycle)) + 1
    for c in range(cycles):
        t0 = start + c * cycle
        for pos, name, level in pattern:
            if rng.random() < 0.03:
                continue  # a hit left out
            t = t0 + pos * beat + rng.normal(0.0, 0.004)
            _add(hats if name in ("hat", "open") else kick_snare, int(round(t * SR)),
                 level * rng.uniform(0.8, 1.0) * kit[name])
        if rng.random() < 0.25:  # a fill at the end of the cycle
            for j in range(4):
                t = t0 + (bars * 4 - 1 + j * 0.25) * beat
                _add(kick_snare, int(round(t * SR)), rng.uniform(0.5, 0.8) * kit["snare"])

    # chords: one per bar (or two per bar at slow tempos), repeating with the cycle
    prog = PROGRESSIONS[int(rng.integers(len(PROGRESSIONS)))]
    key = int(rng.integers(0, 12))
    per_bar = 2 if bpm < 95 and rng.random() < 0.5 else 1
    chord_len = 4 * beat / per_bar
    chord_count = bars * per_bar
    chord_seq = [prog[i % len(prog)] for i in range(chord_count)]

    # bass: root notes on a rhythm that repeats with the cycle
    bass = np.zeros(n)
    bass_rhythm = [[(0, 2), (2, 2)], [(j * 0.5, 0.5) for j in range(8)], [(0, 1.5), (1.5, 1), (2.5, 1.5)],
                   [(0, 1), (1, 1), (2, 1), (3, 1)]][int(rng.integers(4))]
    bass_low = 28 + key % 12 if key % 12 >= 4 else 40 + key % 12
    for c in range(cycles):
        for b in range(bars):
            chord = chord_seq[(b * per_bar) % chord_count]
            root = bass_low + chord[0] % 12
            root = root - 12 if root > 45 else root
            for off, length in bass_rhythm:
                t = start + c * cycle + (4 * b + off) * beat + rng.normal(0.0, 0.003)
                m = int(round(length * beat * 0.92 * SR))
                pitch = root + (12 if rng.random() < 0.1 else 0)
                note = _tone(syn.midi_to_hz(pitch), m, 12, 1.2, decay=rng.uniform(0.3, 1.5))
                _add(bass, int(round(t * SR)), note * rng.uniform(0.85, 1.0))
    bass /= max(1e-9, np.max(np.abs(bass)))
    if saturated:
        drive = rng.uniform(3.0, 8.0)
        bass = np.tanh(drive * bass) / np.tanh(drive)

    # harmonic parts: one or two of pad, keys and plucked chords
    kinds = list(rng.choice(["pad", "keys", "pluck"], size=int(rng.integers(1, 3)), replace=False))
    harmonic = {}
    for kind in kinds:
        out = np.zeros(n)
        octave = int(rng.choice([3, 4]))
        for c in range(cycles):
            for i, chord in enumerate(chord_seq):
                t0 = start + c * cycle + i * chord_len
                notes = [12 * (octave + 1) + (key + p) % 12 for p in chord]
                if kind == "pad":
                    m = int(chord_len * SR)
                    seg = sum(_tone(syn.midi_to_hz(p), m, 6, 1.6, attack=0.08, release=0.1) for p in notes)
                    _add(out, int(t0 * SR), seg)
                elif kind == "keys":
                    m = int(beat * SR)
                    for k in range(int(round(chord_len / beat))):
                        seg = sum(_tone(syn.midi_to_hz(p), m, 8, 1.4, decay=0.3) for p in notes)
                        _add(out, int((t0 + k * beat + rng.normal(0, 0.003)) * SR), seg * rng.uniform(0.8, 1.0))
                else:
                    m = int(0.5 * beat * SR)
                    steps = int(round(chord_len / (0.5 * beat)))
                    for k in range(steps):
                        p = notes[k % 3] + (12 if k % 6 >= 3 else 0)
                        seg = _tone(syn.midi_to_hz(p), m, 10, 1.1, decay=0.12, attack=0.002)
                        _add(out, int((t0 + k * 0.5 * beat) * SR), seg * rng.uniform(0.8, 1.0))
        harmonic[kind] = out / max(1e-9, np.max(np.abs(out)))

    # the voice: an intro without it, a break in the middle
    if speech:
        chunks = []
        for _ in range(3):
            v = _espeak(TEXTS[int(rng.integers(len(TEXTS)))], VOICES[int(rng.integers(len(VOICES)))],
                        int(rng.integers(25, 75)), int(rng.integers(140, 185)))
            if v is None:
                return None
            chunks.append(v)
        line = np.concatenate([np.concatenate([c, np.zeros(int(rng.uniform(0.5, 2.0) * SR))]) for c in chunks])
    else:
        line = syn.sung_line(SR, seconds, seed=int(rng.integers(1 << 30)))
        shift = int(rng.integers(-5, 8))
        if shift:
            # a higher or lower singer: resample (formants move too, as with a different voice)
            factor = 2.0 ** (-shift / 12.0)
            up, down = int(round(factor * 1000)), 1000
            line = scipy.signal.resample_poly(line, up, down)
    voice = np.zeros(n)
    intro = int(rng.uniform(1.0, 5.0) * SR)
    m = min(len(line), n - intro)
    voice[intro:intro + m] = line[:m]
    brk = int(rng.uniform(0.4, 0.6) * n)
    voice[brk:brk + int(rng.uniform(2.0, 5.0) * SR)] = 0.0

    # placement and room
    parts = {"kick_snare": (kick_snare, 0.0, 1.0), "hats": (hats, rng.uniform(-0.5, 0.5), 0.3),
             "bass": (bass, 0.0, rng.uniform(0.6, 1.0))}
    for kind in kinds:
        pan = 0.0 if rng.random() < 0.35 else float(rng.choice([-1, 1]) * rng.uniform(0.3, 0.9))
        parts[kind] = (harmonic[kind], pan, rng.uniform(0.3, 0.6))
        info[kind] = round(pan, 2)
    irs = syn._room_impulses(SR, seconds=1.2, decay=float(rng.uniform(0.3, 1.0)), seed=int(rng.integers(1 << 30)))
    wet = 10.0 ** (rng.uniform(-20.0, -10.0) / 20.0)
    acc = np.zeros((n, 2))
    for signal, pan, level in parts.values():
        acc += level / max(1e-9, syn._rms(signal)) * syn._place(signal, pan, irs, wet)
    vpart = syn._place(voice, 0.0, irs, wet)
    vpart *= syn._rms(acc) / max(1e-9, syn._rms(vpart)) * 10.0 ** (voice_db / 20.0)
    if not stereo:
        acc = acc.mean(axis=1, keepdims=True)
        vpart = vpart.mean(axis=1, keepdims=True)
    mix = vpart + acc
    scale = 0.9 / np.max(np.abs(mix))
    return (scale * mix).astype(np.float32), scale * vpart, scale * acc, info
