"""Vocal extraction runner of the Harlune DSP reference engine.

Splits a song into stems/vocals_ai_final.wav and stems/instrumental.wav inside
the job folder. The model's parameter file picks the separator: the voice-cue
split (hrl_voice_split: position, the voice's frequency range and what repeats
or holds against what changes, streamed in blocks) or the earlier
centre-channel mask (hrl_separation, whole song in memory; --passes is its
number of Wiener passes). The file name and arguments are those of the
engine's vocal-extraction runner; the work itself is plain DSP, not a neural
network.

    extract_vocals_roformer.py --source SONG --project JOB_FOLDER
        --engine-root ROOT [--device auto] [--onnx-accelerator off] [--passes 2]

Both stems keep the source's sample rate, channel count and exact sample
count, are written as 32-bit float WAV, and add up to the source.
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

import hrl_refdsp as dsp  # noqa: E402
import hrl_separation as sep  # noqa: E402
import hrl_voice_split as voice_split  # noqa: E402

VOCALS_NAME = "vocals_ai_final.wav"
INSTRUMENTAL_NAME = "instrumental.wav"


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Harlune DSP reference vocal extraction")
    parser.add_argument("--source", required=True)
    parser.add_argument("--project", required=True)
    parser.add_argument("--engine-root", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--device", default="auto")
    parser.add_argument("--onnx-accelerator", default="off")
    parser.add_argument("--passes", type=int, default=2)
    parser.add_argument("--model", default="", help="model id; default from engine_manifest.json")
    return parser.parse_args(argv)


def manifest_model_id(engine_root):
    try:
        with open(os.path.join(engine_root, "engine_manifest.json"), "r", encoding="utf-8") as handle:
            data = json.load(handle)
        value = str(data.get("components", {}).get("vocalExtractionModel", "")).strip()
    except (OSError, ValueError, AttributeError):
        value = ""
    return value or "melband-roformer-v1"


def run(args):
    started = time.monotonic()
    engine_root = os.path.abspath(args.engine_root)
    project = os.path.abspath(args.project)
    model_id = args.model.strip() or manifest_model_id(engine_root)
    passes = max(1, min(4, int(args.passes)))

    dsp.progress_pipe(2, "Loading DSP separator parameters")
    params = sep.load_model(sep.model_path(engine_root, model_id))
    dsp.emit("DEVICE|cpu|DSP reference (requested %s, accelerator %s)" % (args.device, args.onnx_accelerator))
    stems = os.path.join(project, "stems")
    vocals_path = os.path.join(stems, VOCALS_NAME)
    instrumental_path = os.path.join(stems, INSTRUMENTAL_NAME)

    if params["format"] == voice_split.PARAMS_FORMAT:
        dsp.progress_pipe(5, "Decoding and separating")
        last = [5]

        def on_progress(fraction):
            pct = 5 + int(90 * fraction)
            if pct >= last[0] + 10:
                dsp.progress_pipe(pct, "Separating vocals")
                last[0] = pct

        rate, channels, samples = voice_split.split_file(args.source, vocals_path, instrumental_path, params,
                                                         on_progress=on_progress)
        for path in (vocals_path, instrumental_path):
            dsp.apply_umask(path)  # the split writes through 0600 temporary files
        dsp.emit("SOURCE|%d Hz|%d channels|%d samples" % (rate, channels, samples))
    else:
        dsp.progress_pipe(5, "Decoding source audio")
        audio, rate = dsp.read_audio(args.source)
        samples, channels = audio.shape
        dsp.emit("SOURCE|%d Hz|%d channels|%d samples" % (rate, channels, samples))
        vocals, instrumental = sep.separate_vocals(
            audio, rate, params, passes=passes,
            on_progress=lambda pct, text: dsp.progress_pipe(pct, text))
        dsp.progress_pipe(85, "Writing vocal stem")
        dsp.write_wav(vocals_path, vocals, rate)
        dsp.progress_pipe(93, "Writing instrumental stem")
        dsp.write_wav(instrumental_path, instrumental, rate)
    dsp.progress_pipe(100, "Vocal extraction complete")
    dsp.emit("DONE|%s|%.1f s|passes %d" % (model_id, time.monotonic() - started, passes))
    return 0


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        return run(args)
    except dsp.AudioReadError as exc:
        dsp.emit("ERROR: Cannot read the source audio: %s" % exc)
        return 2
    except sep.ModelError as exc:
        dsp.emit("ERROR: %s" % exc)
        return 3
    except MemoryError:
        dsp.emit("ERROR: Not enough memory to separate this song.")
        return 4
    except OSError as exc:
        dsp.emit("ERROR: Cannot write the stems: %s" % exc)
        return 5


if __name__ == "__main__":
    sys.exit(main())
