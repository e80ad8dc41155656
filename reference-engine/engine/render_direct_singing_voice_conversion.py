"""Singer replacement runner of the Harlune DSP reference engine.

Moves a sung performance toward a target voice with plain DSP (no neural
network, no Seed-VC model): the pitch is shifted by the requested semitones
(phase-vocoder time stretch plus resampling, so the length is kept), and the
long-term spectral envelope of the target voice is imposed with a smooth
equaliser. With --auto-octave-shift the octave is chosen that brings the
performance's median f0 nearest the target's.

Arguments (all paths absolute or relative to the working folder):
  --engine-root ROOT --performance-reference WAV --target-voice AUDIO
  [--raw-output WAV] --performance-source-output WAV --output WAV
  --manifest JSON [--device auto] [--preview-duration SECONDS]
  [--chunk-seconds 20] [--chunk-overlap-seconds 1.5] [--resume-state JSON]
  [--diffusion-steps 40] [--silence-threshold-db -50] [--source-audio-mix 0]
  [--generated-consonant-clarity 0.08] [--bridge-idle-timeout-seconds 240]
  [--bridge-max-runtime-seconds 900] (--auto-octave-shift | --semi-tone-shift N)
  [--ui-language en|de]

Output lines: PROGRESS|n|Text, CHUNK|i|n[|complete|resume], HEARTBEAT|cpu|s,
VOICE_OCTAVE_SELECTION|{json}, VOICE_REFERENCE_COMPATIBILITY|{json},
CROSS_REGISTER_MODE|..., and DIRECT_SVC_ERROR: ... on failure (exit code 1).
"""

import argparse
import hashlib
import json
import math
import os
import sys
import threading
import time
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The engine runs its own threads: one BLAS thread per matrix product keeps
# a multi-threaded BLAS (OpenBLAS) from sharing two busy cores four ways.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import scipy.signal  # noqa: E402
import hrl_refdsp as dsp  # noqa: E402

RUNNER_VERSION = "dsp-reference-svc-1"

TEXTS = {
    "en": {
        "load": "Loading performance",
        "target": "Analysing target voice",
        "pitch": "Analysing performance pitch",
        "device": "DSP voice conversion device: %s",
        "envelope": "Matching spectral envelope",
        "chunk": "Converting chunk %d of %d",
        "post": "Finishing vocals",
        "write": "Writing outputs",
        "done": "Voice conversion complete",
    },
    "de": {
        "load": "Performance wird geladen",
        "target": "Zielstimme wird analysiert",
        "pitch": "Tonhöhe der Performance wird analysiert",
        "device": "DSP-Stimmumwandlung auf Gerät: %s",
        "envelope": "Spektrale Hüllkurve wird angepasst",
        "chunk": "Abschnitt %d von %d wird umgewandelt",
        "post": "Gesang wird fertiggestellt",
        "write": "Ausgaben werden geschrieben",
        "done": "Stimmumwandlung abgeschlossen",
    },
}


class ServiceError(Exception):
    """A failure with a message for the DIRECT_SVC_ERROR line."""


def parse_args(argv):
    p = argparse.ArgumentParser(description="Harlune DSP reference singer replacement")
    p.add_argument("--engine-root", default=os.path.dirname(os.path.abspath(__file__)))
    p.add_argument("--performance-reference", required=True)
    p.add_argument("--target-voice", required=True)
    p.add_argument("--raw-output", default="")
    p.add_argument("--performance-source-output", default="")
    p.add_argument("--output", required=True)
    p.add_argument("--manifest", default="")
    p.add_argument("--device", default="auto")
    p.add_argument("--preview-duration", type=float, default=0.0)
    p.add_argument("--chunk-seconds", type=float, default=20.0)
    p.add_argument("--chunk-overlap-seconds", type=float, default=1.5)
    p.add_argument("--resume-state", default="")
    p.add_argument("--diffusion-steps", type=int, default=40)
    p.add_argument("--silence-threshold-db", type=float, default=-50.0)
    p.add_argument("--source-audio-mix", type=float, default=0.0)
    p.add_argument("--generated-consonant-clarity", type=float, default=0.08)
    p.add_argument("--bridge-idle-timeout-seconds", type=float, default=240.0)
    p.add_argument("--bridge-max-runtime-seconds", type=float, default=900.0)
    group = p.add_mutually_exclusive_group()
    group.add_argument("--auto-octave-shift", action="store_true")
    group.add_argument("--semi-tone-shift", type=int, default=0)
    p.add_argument("--ui-language", default="en", choices=("en", "de"))
    return p.parse_args(argv)


# ---------------------------------------------------------------------------
# Signal processing


def phase_vocoder_stretch(x, rate, n_fft, hop):
    """Plays x `rate` times faster without changing its pitch."""
    spectrum = dsp.stft(x, n_fft, hop)  # [frames, bins]
    frames = spectrum.shape[0]
    steps = np.arange(0.0, frames - 1, rate)
    advance = 2.0 * np.pi * hop * np.arange(spectrum.shape[1]) / n_fft
    out = np.empty((len(steps), spectrum.shape[1]), dtype=np.complex64)
    phase = np.angle(spectrum[0]).astype(np.float64)
    padded = np.concatenate([spectrum, np.zeros((2, spectrum.shape[1]), dtype=spectrum.dtype)], axis=0)
    for i, step in enumerate(steps):
        k = int(step)
        frac = step - k
        a, b = padded[k], padded[k + 1]
        mag = (1.0 - frac) * np.abs(a) + frac * np.abs(b)
        out[i] = mag * np.exp(1j * phase)
        dphi = np.angle(b) - np.angle(a) - advance
        dphi -= 2.0 * np.pi * np.round(dphi / (2.0 * np.pi))
        phase += advance + dphi
    length = int(round(len(x) / rate))
    return dsp.istft(out, n_fft, hop, length)


def pitch_shift(x, rate, semitones):
    """Shifts the pitch by `semitones` and keeps the length."""
    if semitones == 0:
        return np.asarray(x, dtype=np.float32).copy()
    factor = 2.0 ** (-semitones / 12.0)  # time-stretch rate
    n_fft = 1 << int(round(math.log2(max(256, 0.046 * rate))))
    stretched = phase_vocoder_stretch(np.asarray(x, dtype=np.float32), factor, n_fft, n_fft // 4)
    frac = Fraction(factor).limit_denominator(128)
    shifted = scipy.signal.resample_poly(stretched, frac.numerator, frac.denominator).astype(np.float32)
    if len(shifted) >= len(x):
        return shifted[:len(x)]
    return np.pad(shifted, (0, len(x) - len(shifted)))


def log_envelope(x, rate, f0_hz):
    """Long-term spectral envelope (dB): the mean power of the frames that hold
    at least 5 % of the loudest frame's level, smoothed across frequency over
    about 1.5 harmonic spacings so that single harmonics do not show.
    Returns (freqs, dB)."""
    n_fft = 1 << int(round(math.log2(max(512, 0.093 * rate))))
    hop = n_fft // 2
    spectrum = np.abs(dsp.stft(np.asarray(x, dtype=np.float32), n_fft, hop))
    energy = spectrum.sum(axis=1)
    keep = energy > 0.05 * (energy.max() if energy.size else 0)
    if not np.any(keep):
        keep = np.ones(len(energy), bool)
    power = np.mean(spectrum[keep] ** 2, axis=0)
    freqs = dsp.fft_frequencies(rate, n_fft)
    width = max(3, int(round(max(f0_hz if np.isfinite(f0_hz) else 200.0, 150.0) * 1.5 / (rate / n_fft))))
    smooth = np.convolve(power, np.ones(width) / width, mode="same")
    return freqs, 10.0 * np.log10(smooth + 1e-12)


def envelope_filter(rate, perf_env, target_env, freqs, limit_db, taps=1025):
    """Linear-phase FIR that moves the performance's envelope to the target's,
    limited to +/- limit_db and flat outside 80 Hz .. 12 kHz."""
    gain_db = target_env - perf_env
    gain_db -= np.median(gain_db[(freqs > 200) & (freqs < 5000)]) if np.any((freqs > 200) & (freqs < 5000)) else 0.0
    gain_db = np.clip(gain_db, -limit_db, limit_db)
    fade = np.clip((freqs - 60.0) / 40.0, 0.0, 1.0) * np.clip((14000.0 - freqs) / 2000.0, 0.0, 1.0)
    gain_db *= fade
    gains = 10.0 ** (gain_db / 20.0)
    nyq = rate / 2.0
    f = np.clip(freqs / nyq, 0.0, 1.0)
    f[0], f[-1] = 0.0, 1.0
    return scipy.signal.firwin2(taps, f, gains).astype(np.float32), gain_db


def frame_gate(x, rate, threshold_db, frame_seconds=0.02):
    """Smooth 0..1 gain that mutes the stretches where the performance is
    below the silence threshold (dBFS)."""
    hop = max(1, int(frame_seconds * rate))
    n = len(x)
    frames = int(math.ceil(n / hop))
    padded = np.pad(x, (0, frames * hop - n))
    rms = np.sqrt(np.mean(padded.reshape(frames, hop) ** 2, axis=1) + 1e-20)
    level_db = 20.0 * np.log10(rms)
    open_ = (level_db > threshold_db).astype(np.float32)
    open_ = np.maximum(open_, np.convolve(open_, np.ones(5), mode="same") > 0)  # 40 ms hold
    gain = np.repeat(open_.astype(np.float32), hop)[:n]
    ramp = max(1, int(0.01 * rate))
    return np.convolve(gain, np.ones(ramp) / ramp, mode="same").astype(np.float32)


def pick_excerpt(x, rate, seconds):
    """Start sample of the `seconds` window with the most signal energy."""
    length = int(round(seconds * rate))
    if length >= len(x):
        return 0, len(x)
    hop = max(1, int(0.25 * rate))
    energy = np.cumsum(np.concatenate([[0.0], x.astype(np.float64) ** 2]))
    starts = np.arange(0, len(x) - length + 1, hop)
    sums = energy[starts + length] - energy[starts]
    best = int(starts[int(np.argmax(sums))])
    return best, best + length


def choose_shift(perf_f0, target_f0, auto, requested):
    """Returns (applied octaves, semitone shift, register delta, residual gap)."""
    known = np.isfinite(perf_f0) and np.isfinite(target_f0) and perf_f0 > 0 and target_f0 > 0
    delta = 12.0 * math.log2(target_f0 / perf_f0) if known else 0.0
    if auto:
        if known:
            octaves = min(range(-3, 4), key=lambda a: (abs(delta - 12 * a), abs(a)))
        else:
            octaves = 0
        semis = 12 * octaves
    else:
        semis = int(max(-36, min(36, requested)))
        octaves = int(semis / 12)  # truncated toward zero
    residual = abs(delta - semis) if known else 0.0
    return octaves, semis, delta, residual


def risk_of(residual, known):
    if not known:
        return "unknown"
    if residual < 4.0:
        return "low"
    if residual < 7.0:
        return "medium"
    if residual < 12.0:
        return "high"
    return "extreme"


# ---------------------------------------------------------------------------
# Resume state: finished chunks are kept as .npy files beside the state file
# so a killed full-song render continues where it stopped.


class ResumeStore:
    def __init__(self, path, signature):
        self.path = path
        self.signature = signature
        self.folder = (path + ".chunks") if path else ""
        self.done = set()
        if path and os.path.isfile(path):
            try:
                with open(path, "r", encoding="utf-8") as handle:
                    state = json.load(handle)
                if state.get("signature") == signature and not state.get("complete"):
                    self.done = {int(i) for i in state.get("chunksDone", [])}
            except (OSError, ValueError, TypeError, AttributeError):
                self.done = set()

    def load(self, index):
        if index not in self.done or not self.folder:
            return None
        try:
            return np.load(os.path.join(self.folder, "chunk_%04d.npy" % index))
        except (OSError, ValueError):
            self.done.discard(index)
            return None

    def save(self, index, data, total):
        if not self.path:
            return
        os.makedirs(self.folder, exist_ok=True)
        np.save(os.path.join(self.folder, "chunk_%04d.npy" % index), data.astype(np.float32))
        self.done.add(index)
        dsp.write_json(self.path, {"format": RUNNER_VERSION, "signature": self.signature,
                                   "chunksDone": sorted(self.done), "chunkCount": total, "complete": False})

    def finish(self, total):
        if not self.path:
            return
        dsp.write_json(self.path, {"format": RUNNER_VERSION, "signature": self.signature,
                                   "chunksDone": list(range(total)), "chunkCount": total, "complete": True})
        if os.path.isdir(self.folder):
            for name in os.listdir(self.folder):
                if name.startswith("chunk_") and name.endswith(".npy"):
                    os.remove(os.path.join(self.folder, name))
            try:
                os.rmdir(self.folder)
            except OSError:
                pass


def file_identity(path):
    st = os.stat(path)
    return "%s|%d|%d" % (os.path.abspath(path), st.st_size, int(st.st_mtime))


# ---------------------------------------------------------------------------


class Heartbeat:
    """Prints HEARTBEAT|<device>|<seconds> every `interval` seconds."""

    def __init__(self, device, interval=10.0):
        self.device = device
        self.interval = interval
        self.started = time.monotonic()
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self._run, name="HRL SVC heartbeat", daemon=True)

    def _run(self):
        while not self.stop_event.wait(self.interval):
            dsp.emit("HEARTBEAT|%s|%d" % (self.device, int(time.monotonic() - self.started)))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_event.set()
        self.thread.join(timeout=1.0)
        return False


def run(args):
    started = time.monotonic()
    texts = TEXTS[args.ui_language]
    device = "cpu"  # a DSP reference has no GPU path

    def check_time():
        if args.bridge_max_runtime_seconds > 0 and time.monotonic() - started > args.bridge_max_runtime_seconds:
            raise ServiceError("maximum runtime of %d s exceeded" % int(args.bridge_max_runtime_seconds))

    def progress(pct, text):
        dsp.progress_pipe(pct, text)

    progress(3, texts["load"])
    try:
        perf_audio, rate = dsp.read_audio(args.performance_reference)
    except dsp.AudioReadError as exc:
        raise ServiceError("cannot read the performance reference: %s" % exc)
    channels = perf_audio.shape[1]
    perf_mono = dsp.to_mono(perf_audio)
    start, end = 0, len(perf_mono)
    if args.preview_duration and args.preview_duration > 0:
        start, end = pick_excerpt(perf_mono, rate, args.preview_duration)
    excerpt_audio = perf_audio[start:end]
    perf = perf_mono[start:end]
    if perf.size == 0:
        raise ServiceError("the performance reference holds no audio")

    progress(8, texts["target"])
    try:
        target_audio, target_rate = dsp.read_audio(args.target_voice)
    except dsp.AudioReadError as exc:
        raise ServiceError("cannot read the target voice reference: %s" % exc)
    target = dsp.resample_to(dsp.to_mono(target_audio), target_rate, rate)
    _, target_track, _ = dsp.yin_track(target, rate, 60.0, 1100.0, silence_db=-40.0)
    target_f0 = dsp.median_f0(target_track)

    progress(15, texts["pitch"])
    _, perf_track, _ = dsp.yin_track(perf, rate, 60.0, 1100.0, silence_db=-40.0)
    perf_f0 = dsp.median_f0(perf_track)
    check_time()

    progress(25, texts["device"] % device)
    dsp.emit("DEVICE|%s|DSP reference, requested %s" % (device, args.device))
    known = bool(np.isfinite(perf_f0) and np.isfinite(target_f0))
    octaves, semis, delta, residual = choose_shift(perf_f0, target_f0, args.auto_octave_shift, args.semi_tone_shift)
    risk = risk_of(residual, known)
    selection = {
        "mode": "auto" if args.auto_octave_shift else "manual",
        "appliedOctaves": octaves,
        "semiToneShift": semis,
        "registerDeltaSemitones": round(delta, 3),
        "performanceMedianF0Hz": round(perf_f0, 2) if np.isfinite(perf_f0) else None,
        "targetMedianF0Hz": round(target_f0, 2) if np.isfinite(target_f0) else None,
    }
    dsp.emit("VOICE_OCTAVE_SELECTION|" + json.dumps(selection))
    compatibility = {"risk": risk, "absoluteRegisterDeltaSemitones": round(residual, 3),
                     "registerDeltaSemitones": round(delta, 3), "appliedSemiToneShift": semis}
    dsp.emit("VOICE_REFERENCE_COMPATIBILITY|" + json.dumps(compatibility))
    cross_register = risk in ("high", "extreme")
    if cross_register:
        dsp.emit("CROSS_REGISTER_MODE|residual gap %.1f semitones|envelope transfer limited to 6 dB" % residual)

    progress(28, texts["envelope"])
    freqs, target_env = log_envelope(target, rate, target_f0)
    # the pitch shift moves the performance's envelope by the same factor
    pf, perf_env = log_envelope(perf, rate, perf_f0)
    factor = 2.0 ** (semis / 12.0)
    perf_env_shifted = np.interp(freqs / factor, pf, perf_env, left=perf_env[0], right=perf_env[-1])
    fir, gain_db = envelope_filter(rate, perf_env_shifted, target_env, freqs, 6.0 if cross_register else 12.0)

    chunk_len = max(int(round(max(1.0, args.chunk_seconds) * rate)), 1)
    overlap = int(round(max(0.0, min(args.chunk_overlap_seconds, args.chunk_seconds / 2.0)) * rate))
    step = max(1, chunk_len - overlap)
    total = max(1, int(math.ceil(max(0, len(perf) - overlap) / step)))
    signature = hashlib.sha256("|".join([
        RUNNER_VERSION, file_identity(args.performance_reference), file_identity(args.target_voice),
        str(start), str(end), str(semis), str(chunk_len), str(overlap), str(rate),
    ]).encode("utf-8")).hexdigest()
    store = ResumeStore(os.path.abspath(args.resume_state) if args.resume_state else "", signature)

    converted = np.zeros(len(perf), dtype=np.float32)
    weight = np.zeros(len(perf), dtype=np.float32)
    with Heartbeat(device):
        for i in range(total):
            check_time()
            c0 = i * step
            c1 = min(len(perf), c0 + chunk_len)
            cached = store.load(i)
            if cached is not None and len(cached) == c1 - c0:
                piece = cached
                dsp.emit("CHUNK|%d|%d|resume" % (i + 1, total))
            else:
                # the progress line first: the plug-in shows its own chunk text
                # for the CHUNK line that follows
                progress(30 + int(55 * i / total), texts["chunk"] % (i + 1, total))
                dsp.emit("CHUNK|%d|%d" % (i + 1, total))
                piece = pitch_shift(perf[c0:c1], rate, semis)
                piece = scipy.signal.oaconvolve(piece, fir, mode="same").astype(np.float32)
                store.save(i, piece, total)
                dsp.emit("CHUNK|%d|%d|complete" % (i + 1, total))
            # linear cross-fade over the overlaps
            w = np.ones(c1 - c0, dtype=np.float32)
            if overlap > 0:
                n = min(overlap, len(w))
                ramp = ((np.arange(n) + 0.5) / n).astype(np.float32)
                if i > 0:
                    w[:n] = ramp
                if i < total - 1:
                    w[-n:] *= ramp[::-1]
            converted[c0:c1] += w * piece
            weight[c0:c1] += w
    converted /= np.maximum(weight, 1e-6)

    progress(88, texts["post"])
    raw = converted.copy()
    gate = frame_gate(perf, rate, args.silence_threshold_db)
    out = converted * gate
    mix = float(np.clip(args.source_audio_mix, 0.0, 1.0))
    if mix > 0:
        out = (1.0 - mix) * out + mix * perf
    clarity = float(np.clip(args.generated_consonant_clarity, 0.0, 1.0))
    if clarity > 0 and rate > 10000:
        sos = scipy.signal.butter(4, 4000.0, btype="highpass", fs=rate, output="sos")
        out = out + clarity * scipy.signal.sosfilt(sos, perf).astype(np.float32)
    peak = float(np.max(np.abs(out))) if out.size else 0.0
    if peak > 0.99:
        out *= 0.99 / peak
        raw *= 0.99 / peak

    progress(94, texts["write"])

    def expand(mono):
        return np.repeat(mono[:, None], channels, axis=1)

    if args.raw_output:
        dsp.write_wav(args.raw_output, expand(raw), rate)
    if args.performance_source_output:
        dsp.write_wav(args.performance_source_output, excerpt_audio, rate)
    dsp.write_wav(args.output, expand(out.astype(np.float32)), rate)
    store.finish(total)
    if args.manifest:
        dsp.write_json(args.manifest, {
            "engine": dsp.ENGINE_NAME,
            "runner": RUNNER_VERSION,
            "kind": "dsp-reference",
            "neuralModel": None,
            "note": "DSP reference conversion: pitch shift and spectral-envelope transfer, no AI model.",
            "performanceReference": os.path.abspath(args.performance_reference),
            "targetVoice": os.path.abspath(args.target_voice),
            "outputs": {
                "output": os.path.abspath(args.output),
                "raw": os.path.abspath(args.raw_output) if args.raw_output else None,
                "performanceSource": os.path.abspath(args.performance_source_output) if args.performance_source_output else None,
            },
            "sampleRate": rate,
            "channels": channels,
            "excerpt": {"startSeconds": start / rate, "endSeconds": end / rate,
                        "previewDuration": args.preview_duration or None},
            "octaveSelection": selection,
            "compatibility": compatibility,
            "crossRegisterMode": cross_register,
            "chunks": {"count": total, "seconds": args.chunk_seconds, "overlapSeconds": args.chunk_overlap_seconds},
            "settings": {
                "device": device,
                "requestedDevice": args.device,
                "diffusionSteps": {"value": args.diffusion_steps, "used": False},
                "silenceThresholdDb": args.silence_threshold_db,
                "sourceAudioMix": mix,
                "generatedConsonantClarity": clarity,
                "idleTimeoutSeconds": args.bridge_idle_timeout_seconds,
                "maxRuntimeSeconds": args.bridge_max_runtime_seconds,
                "uiLanguage": args.ui_language,
            },
            "envelopeGainDb": {"maxBoost": round(float(np.max(gain_db)), 2), "maxCut": round(float(np.min(gain_db)), 2)},
            "seconds": round(time.monotonic() - started, 2),
        })
    progress(100, texts["done"])
    return 0


def main(argv=None):
    try:
        args = parse_args(sys.argv[1:] if argv is None else argv)
    except SystemExit as exc:
        if exc.code not in (0, None):
            dsp.emit("DIRECT_SVC_ERROR: invalid arguments (see the usage above)")
        raise
    try:
        return run(args)
    except ServiceError as exc:
        dsp.emit("DIRECT_SVC_ERROR: %s" % exc)
        return 1
    except MemoryError:
        dsp.emit("DIRECT_SVC_ERROR: not enough memory for the voice conversion")
        return 1
    except Exception as exc:  # keep the decisive line last for the plug-in's failure text
        dsp.emit("DIRECT_SVC_ERROR: %s: %s" % (type(exc).__name__, exc))
        return 1


if __name__ == "__main__":
    sys.exit(main())
