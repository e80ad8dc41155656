"""Detail stem separation of the Harlune DSP reference engine (MIDI stage 1).

    separate.py --source SONG --output FOLDER [--quality Hoch] [--device auto]
        [--stem-mode detail]

Writes FOLDER/stems/vocals.wav, drums.wav, bass.wav and other.wav at the
source's sample rate and length; the four add up to the source. Vocals come
from the centre-channel mask, drums from harmonic/percussive separation of the
rest (median filtering), bass from the harmonic rest below about 200 Hz, and
"other" is what remains. Plain DSP, no neural network.

The plug-in runs a copy of this file from its job folder, so the engine's
helper modules are looked up next to this file, under HRL_ENGINE_ROOT, and
above the Python runtime (engine/runtimes/<version>/venv).
"""

import argparse
import os
import sys
import time


def _find_engine_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [here]
    env_root = os.environ.get("HRL_ENGINE_ROOT", "").strip()
    if env_root:
        candidates.append(env_root)
    prefix = os.path.abspath(sys.prefix)
    for _ in range(4):
        prefix = os.path.dirname(prefix)
        candidates.append(prefix)
    for folder in candidates:
        if os.path.isfile(os.path.join(folder, "hrl_refdsp.py")) and os.path.isfile(os.path.join(folder, "hrl_separation.py")):
            return folder
    return None


_ENGINE_DIR = _find_engine_dir()
if _ENGINE_DIR and _ENGINE_DIR not in sys.path:
    sys.path.insert(0, _ENGINE_DIR)

STEM_NAMES = ("vocals", "drums", "bass", "other")


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Harlune DSP reference detail stem separation")
    parser.add_argument("--source", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--quality", default="Hoch")
    parser.add_argument("--device", default="auto")
    parser.add_argument("--stem-mode", default="detail", choices=("detail", "vocals"))
    return parser.parse_args(argv)


def split_detail(audio, rate, params, report):
    """Returns a dict of the four stems, each shaped like `audio`.

    Vocals, drums and bass are taken from the mid signal (L+R)/2 and written
    to every channel; "other" is the exact remainder per channel, so the four
    stems always add up to the source."""
    import numpy as np

    import hrl_refdsp as dsp
    import hrl_separation as sep

    n_fft, hop = params["n_fft"], params["hop"]
    samples, channels = audio.shape
    freqs = dsp.fft_frequencies(rate, n_fft)
    report(8, "Analysing channels")
    left = dsp.stft(audio[:, 0], n_fft, hop)
    right = dsp.stft(audio[:, 1], n_fft, hop) if channels >= 2 else None
    report(25, "Centre, harmonic and percussive masks")
    vmask, harmonic, percussive = sep.compute_masks(left, right, freqs, params, passes=2, with_hpss=True)
    if right is not None:
        mid = left
        mid += right
        mid *= 0.5
        del right
    else:
        mid = left
    del left
    bass_band = sep.band_weight(freqs, 1.0, 180.0, 0.5)[None, :]
    # Percussive energy above the bass band goes to drums; the kick's body sits
    # in the bass band too, so there only strongly percussive bins count.
    rest_mask = 1.0 - vmask
    drum_mask = np.where(bass_band > 0.5, percussive * percussive, percussive)
    drum_mask *= rest_mask
    bass_mask = rest_mask * (1.0 - drum_mask)
    bass_mask *= harmonic
    bass_mask *= bass_band
    del harmonic, percussive, rest_mask
    report(55, "Resynthesising vocals")
    vocals = dsp.istft(vmask * mid, n_fft, hop, samples)
    # rest = mid - vmask * mid, so the drum and bass spectra are mask products on mid
    report(65, "Resynthesising drums")
    drums = dsp.istft(drum_mask * mid, n_fft, hop, samples)
    report(75, "Resynthesising bass")
    bass = dsp.istft(bass_mask * mid, n_fft, hop, samples)
    stems = {
        "vocals": np.repeat(vocals[:, None], channels, axis=1),
        "drums": np.repeat(drums[:, None], channels, axis=1),
        "bass": np.repeat(bass[:, None], channels, axis=1),
    }
    stems["other"] = audio - stems["vocals"] - stems["drums"] - stems["bass"]
    return stems


def run(args):
    if _ENGINE_DIR is None:
        print("ERROR: The engine helper modules (hrl_refdsp.py) were not found next to this script, "
              "under HRL_ENGINE_ROOT or above the Python runtime.", flush=True)
        return 3
    import hrl_refdsp as dsp
    import hrl_separation as sep

    started = time.monotonic()
    report = dsp.progress_colon
    report(3, "Decoding source audio")
    audio, rate = dsp.read_audio(args.source)
    try:
        params = sep.load_params(sep.model_path(_ENGINE_DIR, _model_id()))
    except sep.ModelError:
        params = dict(sep.DEFAULT_PARAMS)  # the installed parameter file carries the same values
    stems = split_detail(audio, rate, params, report)
    out_dir = os.path.join(os.path.abspath(args.output), "stems")
    for i, name in enumerate(STEM_NAMES):
        report(88 + 3 * i, "Writing %s stem" % name)
        dsp.write_wav(os.path.join(out_dir, name + ".wav"), stems[name], rate)
    report(100, "Detail stems ready")
    print("STEMS|%s|%d Hz|%d samples|%.1f s" % (out_dir, rate, audio.shape[0], time.monotonic() - started), flush=True)
    return 0


def _model_id():
    import json

    try:
        with open(os.path.join(_ENGINE_DIR, "engine_manifest.json"), "r", encoding="utf-8") as handle:
            value = str(json.load(handle).get("components", {}).get("vocalExtractionModel", "")).strip()
    except (OSError, ValueError, AttributeError):
        value = ""
    return value or "melband-roformer-v1"


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        return run(args)
    except Exception as exc:  # one readable last line for the plug-in's failure text
        name = type(exc).__name__
        if name == "AudioReadError":
            print("ERROR: Cannot read the source audio: %s" % exc, flush=True)
            return 2
        print("ERROR: Detail stem separation failed: %s: %s" % (name, exc), flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
