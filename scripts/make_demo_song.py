#!/usr/bin/python3
"""Writes a short synthetic demo song and a reference voice for the main job.

The song has a centre-panned sung melody (a harmonic voice with vibrato) over
wide, side-panned chords, a bass line leaning left and a kick/snare/hat loop
leaning right at 120 BPM, so
every stage of the pipeline has something real to find. The reference voice is
a lower harmonic voice singing a few sustained notes.
"""
import argparse
import os

import numpy as np
import soundfile as sf

RATE = 44100


def harmonic_voice(freqs, durations, rate, vibrato=5.5, depth=0.012, partials=8):
    out = []
    phase = 0.0
    for f0, dur in zip(freqs, durations):
        n = int(dur * rate)
        t = np.arange(n) / rate
        f = f0 * (1.0 + depth * np.sin(2 * np.pi * vibrato * t))
        inst_phase = phase + 2 * np.pi * np.cumsum(f) / rate
        phase = inst_phase[-1] if n else phase
        note = np.zeros(n)
        for k in range(1, partials + 1):
            note += np.sin(k * inst_phase) / k ** 1.2
        env = np.minimum(1.0, np.minimum(t / 0.03, (dur - t) / 0.05))
        out.append(note * np.clip(env, 0.0, 1.0))
    return np.concatenate(out)


def drums(seconds, bpm, rate):
    n = int(seconds * rate)
    out = np.zeros(n)
    beat = 60.0 / bpm
    rng = np.random.default_rng(7)
    t_kick = np.arange(int(0.25 * rate)) / rate
    kick = np.sin(2 * np.pi * (50 + 90 * np.exp(-t_kick * 30)) * t_kick) * np.exp(-t_kick * 12)
    snare = rng.standard_normal(int(0.2 * rate)) * np.exp(-np.arange(int(0.2 * rate)) / rate * 25) * 0.6
    hat = rng.standard_normal(int(0.05 * rate)) * np.exp(-np.arange(int(0.05 * rate)) / rate * 90) * 0.25
    hat = np.diff(hat, prepend=0.0)
    b = 0
    while b * beat < seconds:
        start = int(b * beat * rate)
        for sample, offset in ((kick if b % 2 == 0 else snare, 0), (hat, 0), (hat, int(beat * rate / 2))):
            s = start + offset
            e = min(n, s + len(sample))
            if s < n:
                out[s:e] += sample[: e - s]
        b += 1
    return out


def song(seconds, rate):
    n = int(seconds * rate)
    melody_notes = [220.0, 246.9, 261.6, 293.7, 329.6, 293.7, 261.6, 246.9]
    reps = int(np.ceil(seconds / (len(melody_notes) * 0.5)))
    voice = harmonic_voice(melody_notes * reps, [0.5] * len(melody_notes) * reps, rate)[:n]
    t = np.arange(n) / rate
    chords = [(130.8, 164.8, 196.0), (110.0, 130.8, 164.8), (174.6, 220.0, 261.6), (196.0, 246.9, 293.7)]
    left = np.zeros(n)
    right = np.zeros(n)
    bass = np.zeros(n)
    for i in range(int(np.ceil(seconds / 2.0))):
        s, e = int(i * 2.0 * rate), min(n, int((i + 1) * 2.0 * rate))
        tt = t[s:e]
        triad = chords[i % len(chords)]
        left[s:e] += sum(np.sin(2 * np.pi * f * tt) for f in triad) * 0.12
        right[s:e] += sum(np.sin(2 * np.pi * f * 1.003 * tt + 1.3) for f in triad) * 0.12
        bass[s:e] += np.sin(2 * np.pi * triad[0] / 2 * tt) * 0.3
    kit = drums(seconds, 120.0, rate)
    # The bass leans left and the kit right, as in many mixes; only the voice
    # sits exactly in the centre.
    mix_l = 0.35 * voice + left + 0.9 * bass + 0.3 * kit
    mix_r = 0.35 * voice - right + 0.3 * bass + 0.6 * kit
    stereo = np.stack([mix_l, mix_r], axis=1)
    return (stereo / max(1e-9, np.max(np.abs(stereo))) * 0.8).astype(np.float32)


def reference_voice(seconds, rate):
    notes = [110.0, 123.5, 130.8, 146.8]
    reps = int(np.ceil(seconds / (len(notes) * 1.0)))
    v = harmonic_voice(notes * reps, [1.0] * len(notes) * reps, rate)[: int(seconds * rate)]
    return (v / np.max(np.abs(v)) * 0.7).astype(np.float32)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder")
    parser.add_argument("--seconds", type=float, default=30.0)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    sf.write(os.path.join(args.folder, "demo_song.wav"), song(args.seconds, RATE), RATE, subtype="PCM_16")
    sf.write(os.path.join(args.folder, "reference_voice.wav"), reference_voice(12.0, RATE), RATE, subtype="PCM_16")
    print(os.path.join(args.folder, "demo_song.wav"))


if __name__ == "__main__":
    main()
