"""Detail stem separation of the Harlune DSP reference engine (MIDI stage 1).

    separate.py --source SONG --output FOLDER [--quality Hoch] [--device auto]
        [--stem-mode detail]

Writes FOLDER/stems/vocals.wav, drums.wav, bass.wav and other.wav at the
source's sample rate and length; the four add up to the source. Vocals come
from the vocal extraction's own voice split (hrl_voice_split), drums from
harmonic/percussive separation of the rest (median filtering), bass from the
harmonic rest below about 180 Hz, and "other" is what remains. The song is
streamed through both splits, so memory does not grow with its length.
Plain DSP, no neural network.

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
# The engine runs its own threads: one BLAS thread per matrix product keeps
# a multi-threaded BLAS (OpenBLAS) from sharing two busy cores four ways.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

STEM_NAMES = ("vocals", "drums", "bass", "other")


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Harlune DSP reference detail stem separation")
    parser.add_argument("--source", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--quality", default="Hoch")
    parser.add_argument("--device", default="auto")
    parser.add_argument("--stem-mode", default="detail", choices=("detail", "vocals"))
    return parser.parse_args(argv)


class InstrumentalSplitter:
    """Splits the instrumental (the source minus the voice) into drums, bass
    and "other" as the song streams in, in segments with enough context
    either side that each equals a one-piece computation. Drums and bass
    are masks on the source's mid signal, away from its centred tonal part
    (a centre mask limited to the voice's range and weighted by harmonicity,
    so a centred bass or chord does not leak into them): percussive energy
    to drums (in the bass band only strongly percussive bins, since the
    kick's body sits there too), the harmonic part below about 180 Hz to
    bass. "Other" is the exact remainder of the instrumental per channel."""

    def __init__(self, rate, channels, params, segment_frames=256):
        import numpy as np

        import hrl_refdsp as dsp
        import hrl_separation as sep

        self.np, self.dsp, self.sep = np, dsp, sep
        self.p = params
        self.n_fft, self.hop = params["n_fft"], params["hop"]
        self.channels = channels
        self.freqs = dsp.fft_frequencies(rate, self.n_fft)
        self.bass_band = sep.band_weight(self.freqs, 1.0, 180.0, 0.5)[None, :]
        # Hats and cymbals reach far up; above this the split leaves
        # everything to "other".
        self.max_bin = int(np.searchsorted(self.freqs, 16000.0))
        self.segment = segment_frames * self.hop
        halo = int(params["hpss_kernel_frames"]) // 2 + int(params["refine_smooth_frames"]) + 2
        self.margin = halo * self.hop + self.n_fft
        # silence before the song
        self.source = np.zeros((self.margin, channels), dtype=np.float32)
        self.rest = np.zeros((self.margin, channels), dtype=np.float32)
        self.done = 0  # samples of the song already split

    def push(self, source, instrumental, emit, final=False):
        np = self.np
        if len(source):
            self.source = np.concatenate([self.source, np.asarray(source, dtype=np.float32)])
            self.rest = np.concatenate([self.rest, np.asarray(instrumental, dtype=np.float32)])
        while True:
            have = len(self.source) - self.margin  # song samples from self.done on
            if not final and have < self.segment + self.margin:
                return
            if have <= 0:
                return
            count = min(self.segment, have)
            window = self.source[:self.margin + count + self.margin]
            if len(window) < 2 * self.margin + count:
                window = np.concatenate([window, np.zeros((2 * self.margin + count - len(window), self.channels),
                                                          dtype=np.float32)])
            emit(*self._split(window, self.rest[self.margin:self.margin + count], count))
            self.source = self.source[count:]
            self.rest = self.rest[count:]
            self.done += count

    def _split(self, window, rest, count):
        np, dsp, sep = self.np, self.dsp, self.sep
        left = dsp.stft(window[:, 0], self.n_fft, self.hop)
        right = dsp.stft(window[:, 1], self.n_fft, self.hop) if self.channels >= 2 else None
        centre, _, _ = sep.compute_masks(left, right, self.freqs, self.p, passes=2, block_frames=len(left))
        mid = left if right is None else 0.5 * (left + right)
        harmonic, percussive = sep.hpss_masks(np.abs(mid), self.p["hpss_kernel_frames"], self.p["hpss_kernel_bins"],
                                              max_bin=self.max_bin)
        drum_mask = np.where(self.bass_band > 0.5, percussive * percussive, percussive)
        drum_mask *= 1.0 - centre
        bass_mask = (1.0 - centre) * (1.0 - drum_mask) * harmonic * self.bass_band
        keep = slice(self.margin, self.margin + count)
        length = len(window)
        drums = dsp.istft(drum_mask * mid, self.n_fft, self.hop, length)[keep]
        bass = dsp.istft(bass_mask * mid, self.n_fft, self.hop, length)[keep]
        drums2 = np.repeat(drums[:, None], self.channels, axis=1)
        bass2 = np.repeat(bass[:, None], self.channels, axis=1)
        return drums2, bass2, rest - drums2 - bass2


def split_detail_stream(source, out_dir, voice_params, centre_params, report):
    """Streams the source through the vocal extraction's own voice split and
    the instrumental splitter, writing the four stems block by block, so
    memory does not grow with the song's length. The stems appear under
    their final names only when complete. Returns (rate, samples)."""
    import queue
    import tempfile
    import threading

    import soundfile as sf

    import hrl_refdsp as dsp
    import hrl_voice_split as voice_split

    handle = dsp.open_audio(source)
    os.makedirs(out_dir, exist_ok=True)
    temps, outs = {}, {}
    try:
        with handle:
            rate, channels = handle.samplerate, handle.channels
            for name in STEM_NAMES:
                fd, tmp = tempfile.mkstemp(prefix=".tmp_", suffix=".wav", dir=out_dir)
                os.close(fd)
                temps[name] = tmp
                outs[name] = sf.SoundFile(tmp, "w", samplerate=rate, channels=channels, subtype="FLOAT", format="WAV")
            last = [0]

            def on_progress(fraction):
                pct = 5 + int(85 * fraction)
                if pct >= last[0] + 10:
                    report(pct, "Separating stems")
                    last[0] = pct

            try:
                rest = InstrumentalSplitter(rate, channels, centre_params)

                def write_rest(drums, bass, other):
                    outs["drums"].write(drums)
                    outs["bass"].write(bass)
                    outs["other"].write(other)

                # The two splits run side by side: the voice split's blocks
                # go to the instrumental split on a second thread (their
                # FFTs, median filters and array arithmetic release the
                # interpreter lock), a few blocks ahead at most. Each split
                # sees its blocks in order, so the stems are the same as
                # from one thread.
                pending = queue.Queue(maxsize=2)
                failure = []

                def split_rest():
                    while True:
                        item = pending.get()
                        if item is None:
                            return
                        if failure:
                            continue  # drain, so the voice split never waits forever
                        try:
                            rest.push(item[0], item[1], write_rest)
                        except BaseException as exc:  # handed to the main thread
                            failure.append(exc)

                worker = threading.Thread(target=split_rest, name="HRL instrumental split", daemon=True)
                worker.start()

                def emit(vocals, instrumental):
                    if failure:
                        raise failure[0]
                    outs["vocals"].write(vocals)
                    pending.put((vocals + instrumental, instrumental))

                try:
                    samples = voice_split.VoiceSplitter(handle, voice_params, on_progress).run(emit)
                finally:
                    pending.put(None)
                    worker.join()
                if failure:
                    raise failure[0]
                empty = handle_empty(channels)
                rest.push(empty, empty, write_rest, final=True)
            finally:
                for out in outs.values():
                    out.close()
        for name in STEM_NAMES:
            dsp.apply_umask(temps[name])
            os.replace(temps[name], os.path.join(out_dir, name + ".wav"))
        return rate, samples
    finally:
        for tmp in temps.values():
            if os.path.exists(tmp):
                os.remove(tmp)


def handle_empty(channels):
    import numpy as np

    return np.zeros((0, channels), dtype=np.float32)


def run(args):
    if _ENGINE_DIR is None:
        print("ERROR: The engine helper modules (hrl_refdsp.py) were not found next to this script, "
              "under HRL_ENGINE_ROOT or above the Python runtime.", flush=True)
        return 3
    import hrl_separation as sep
    import hrl_voice_split as voice_split

    started = time.monotonic()
    report = progress_colon()
    report(3, "Decoding source audio")
    # The vocal stem comes from the same voice split as the vocal extraction;
    # the instrumental's split keeps the centre-mask defaults' kernels.
    voice_params = dict(voice_split.DEFAULT_PARAMS)
    try:
        loaded = sep.load_model(sep.model_path(_ENGINE_DIR, _model_id()))
        if loaded.get("format") == voice_split.PARAMS_FORMAT:
            voice_params = loaded
    except sep.ModelError:
        pass
    out_dir = os.path.join(os.path.abspath(args.output), "stems")
    rate, samples = split_detail_stream(args.source, out_dir, voice_params, dict(sep.DEFAULT_PARAMS), report)
    report(100, "Detail stems ready")
    print("STEMS|%s|%d Hz|%d samples|%.1f s" % (out_dir, rate, samples, time.monotonic() - started), flush=True)
    return 0


def progress_colon():
    import hrl_refdsp as dsp

    return dsp.progress_colon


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
