"""Quality of the voice-cue vocal split on seeded songs it was not tuned on.

    nice -n 15 /usr/bin/python3 reference-engine/bench/vocal_split_eval.py
        [--set heldout|tuning|all|stress] [--seeds 100-123] [--cache DIR]
        [--params FILE.json] [--no-wide]

Each seed draws a song from tests/refengine_songs.py (tempo, repetition
period of 2, 4 or 8 bars, clean or saturated bass, panned or centred chords,
speech or a sung line at -6 to +3 dB, mono or stereo). The tuning seeds
(1-6) are the only ones looked at while changing the split; the held-out
seeds (100-123) and the stress seeds (200-209: a four-bar pattern at
96 BPM, saturated bass, speech) are only ever reported. Per song: the
vocal stem's SDR against the true voice part, the instrumental stem's SDR
against the true accompaniment, how much better that is than the
unprocessed mix's SDR, the split's time and the period it found. Then the
medians and the worst song, and the voice over a wide accompaniment of the
pytest suite. Generated songs are cached in --cache (they take a while to
synthesise).

Goals on the held-out set: median vocal SDR >= 4 dB, median instrumental
gain >= 3 dB, worst vocal SDR >= 0 dB; voice over wide accompaniment
>= 10 dB.
"""

import argparse
import io
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REF_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REF_DIR, "tests"))
sys.path.insert(0, os.path.join(REF_DIR, "engine"))

import numpy as np  # noqa: E402
import soundfile as sf  # noqa: E402

import hrl_voice_split as voice_split  # noqa: E402
import refengine_songs as songs  # noqa: E402
import refengine_synth as syn  # noqa: E402

TUNING = list(range(1, 7))
HELD_OUT = list(range(100, 124))
# Held out as well: songs like the produced mix the split once failed on, a
# pattern of four bars at 96 BPM (10 s), a saturated bass and speech.
STRESS = list(range(200, 210))
STRESS_FIXED = {"bpm": 96.0, "bars": 4, "saturated": True, "speech": True}


def parse_seeds(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            out += list(range(int(a), int(b) + 1))
        elif part:
            out.append(int(part))
    return out


def load_song(seed, cache, fixed=None):
    name = ("stress_%d.npz" if fixed else "song_%d.npz") % seed
    path = os.path.join(cache, name) if cache else None
    if path and os.path.exists(path):
        data = np.load(path, allow_pickle=True)
        return data["mix"], data["voice"], data["acc"], data["info"].item()
    made = songs.song(seed, **(fixed or {}))
    if made is None:
        raise SystemExit("espeak-ng is not installed")
    mix, voice, acc, info = made
    if path:
        np.savez(path, mix=mix, voice=voice.astype(np.float32), acc=acc.astype(np.float32), info=info)
    return mix, voice, acc, info


def split(mix, params, rate=songs.SR):
    data = io.BytesIO()
    sf.write(data, mix, rate, subtype="FLOAT", format="WAV")
    data.seek(0)
    parts = []
    with sf.SoundFile(data) as handle:
        splitter = voice_split.VoiceSplitter(handle, params)
        splitter.run(lambda v, i: parts.append(v))
    period = splitter.period * params["hop"] / float(rate) if getattr(splitter, "period", None) else float("nan")
    return np.concatenate(parts), period


def measure(mix, voice, acc, params):
    start = time.monotonic()
    vocals, period = split(mix, params)
    vocals = vocals.astype(np.float64)
    seconds = time.monotonic() - start
    instrumental = mix - vocals
    acc32 = acc.astype(np.float64)
    return (syn.sdr(voice, vocals), syn.sdr(acc32, instrumental), syn.sdr(acc32, instrumental) - syn.sdr(acc32, mix),
            seconds, period)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", default="heldout", choices=("heldout", "tuning", "all", "stress"))
    ap.add_argument("--seeds", default="", help="explicit seeds, e.g. 1-6,100")
    ap.add_argument("--cache", default="/tmp/hrl_vocal_eval_songs", help="folder for generated songs ('' = none)")
    ap.add_argument("--params", default="", help="JSON file of split parameters to try")
    ap.add_argument("--no-wide", action="store_true")
    args = ap.parse_args()
    seeds = parse_seeds(args.seeds) if args.seeds else \
        {"heldout": HELD_OUT, "tuning": TUNING, "all": TUNING + HELD_OUT, "stress": STRESS}[args.set]
    fixed = STRESS_FIXED if args.set == "stress" else None
    if args.cache:
        os.makedirs(args.cache, exist_ok=True)
    doc = dict(voice_split.DEFAULT_PARAMS)
    if args.params:
        import json

        with open(args.params, encoding="utf-8") as handle:
            doc.update(json.load(handle))
    params, problem = voice_split.check_params(doc)
    if params is None:
        raise SystemExit(problem)
    print("load average at start: %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count() or 0,)))
    print("%5s %6s %4s %7s %3s %9s %6s %6s %24s %9s %9s %9s %6s %7s" % (
        "seed", "bpm", "bars", "cycle s", "ch", "bass", "voice", "dB", "chords (pan)", "vocal", "instr.",
        "gain", "s", "period"))
    rows = []
    for seed in seeds:
        mix, voice, acc, info = load_song(seed, args.cache, fixed)
        v, i, g, secs, period = measure(mix, voice, acc, params)
        rows.append((v, i, g))
        chords = " ".join("%s%+.1f" % (k, info[k]) for k in ("pad", "keys", "pluck") if k in info)
        print("%5d %6.1f %4d %7.1f %3d %9s %6s %+6.1f %24s %9.2f %9.2f %+9.2f %6.2f %7.2f" % (
            seed, info["bpm"], info["bars"], info["cycle_s"], 2 if info["stereo"] else 1, info["bass"],
            info["voice"], info["voice_db"], chords, v, i, g, secs, period), flush=True)
    arr = np.array(rows)
    print("median over %d songs: vocal %.2f dB, instrumental %.2f dB, gain %+.2f dB; worst vocal %.2f dB "
          "(seed %d)" % (len(rows), np.median(arr[:, 0]), np.median(arr[:, 1]), np.median(arr[:, 2]),
                         arr[:, 0].min(), seeds[int(np.argmin(arr[:, 0]))]))
    if not args.no_wide:
        for name, make in (("sung voice over wide accompaniment", lambda: syn.vocal_mix(songs.SR, 6.0, "wide")),
                           ("spoken voice over wide accompaniment", lambda: syn.wide_speech_mix(songs.SR, 8.0))):
            material = make()
            if material is None:
                continue
            mix, voice, acc = material
            v, i, g, _, _ = measure(mix, voice, acc, params)
            print("%s: vocal %.2f dB, instrumental %.2f dB (gain %+.2f dB)" % (name, v, i, g))
    print("load average at end: %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count() or 0,)))


if __name__ == "__main__":
    main()
