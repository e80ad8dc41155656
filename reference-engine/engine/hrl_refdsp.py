"""Shared DSP helpers of the Harlune reference engine.

This engine is a plain signal-processing reference: it contains no neural
network and loads no AI model. Every script of the engine imports this module
from the engine root (the scripts put their own folder on sys.path first).
"""

import json
import math
import os
import struct
import sys
import tempfile

import numpy as np
import scipy.fft
import scipy.ndimage
import scipy.signal
import soundfile as sf

ENGINE_NAME = "Harlune DSP reference engine"


class AudioReadError(Exception):
    """Raised when an input file cannot be decoded as audio."""


# ---------------------------------------------------------------------------
# Output lines


# A host that reads engine output with juce::ChildProcess gets it only in full
# 4096-byte blocks (or at the end), so a short status line would wait for the
# next 4 KB. With HRL_ENGINE_OUTPUT_PADDING=1 every status line is followed by
# a blank line of one block that pushes it through at once (hosts ignore blank
# lines). Harlune's own runner reads output as it arrives, so it is off by
# default.
PIPE_READ_BLOCK = 4096


def _padding_wanted():
    if os.environ.get("HRL_ENGINE_OUTPUT_PADDING", "0").strip() != "1":
        return False
    try:
        return not sys.stdout.isatty()
    except (AttributeError, ValueError):
        return True


def emit(line):
    """Prints one protocol line and flushes, so the host sees it at once."""
    text = line + "\n"
    if not line.startswith(("ERROR", "DIRECT_SVC_ERROR")) and _padding_wanted():
        text += " " * PIPE_READ_BLOCK + "\n"
    sys.stdout.write(text)
    sys.stdout.flush()


def progress_pipe(percent, text):
    """PROGRESS|n|Text_with_underscores (the separator form of the protocol)."""
    emit("PROGRESS|%d|%s" % (int(percent), text.replace("|", "/").replace(" ", "_")))


def progress_colon(percent, text):
    """PROGRESS:n:text (the colon form accepted by the MIDI pipeline)."""
    emit("PROGRESS:%d:%s" % (int(percent), text.replace(":", " ")))


# ---------------------------------------------------------------------------
# Audio files


def open_audio(path):
    """Opens an audio file for reading in blocks (a soundfile.SoundFile),
    with the same errors as read_audio."""
    try:
        return sf.SoundFile(os.fspath(path))
    except Exception as exc:
        if not os.path.isfile(os.fspath(path)):
            raise AudioReadError("file not found: %s" % path)
        raise AudioReadError("cannot decode %s: %s" % (path, str(exc).strip()))


def read_audio(path):
    """Returns (float32 array [samples, channels], sample rate).

    soundfile (libsndfile) decodes WAV, FLAC, OGG and MP3. The MP3 decoder
    honours the encoder's gapless information, so the sample count is the
    decoded length of the original track.
    """
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise AudioReadError("file not found: %s" % path)
    try:
        data, rate = sf.read(path, dtype="float32", always_2d=True)
    except Exception as exc:  # libsndfile reports every decode failure as RuntimeError/LibsndfileError
        raise AudioReadError("cannot decode %s: %s" % (path, str(exc).strip()))
    if data.shape[0] == 0 or data.shape[1] == 0:
        raise AudioReadError("no audio samples in %s" % path)
    if not np.all(np.isfinite(data)):
        data = np.nan_to_num(data, nan=0.0, posinf=0.0, neginf=0.0)
    return np.ascontiguousarray(data), int(rate)


# KSDATAFORMAT_SUBTYPE_IEEE_FLOAT without its first two bytes (the format tag)
_IEEE_FLOAT_GUID_TAIL = bytes.fromhex("000000001000800000aa00389b71")


class FloatWavWriter:
    """Writes 32-bit float WAV as blocks arrive, with the header that readers
    expect of a float file: for one or two channels WAVE_FORMAT_IEEE_FLOAT
    with the format chunk's size field (cbSize 0) and a fact chunk; for more
    channels WAVE_FORMAT_EXTENSIBLE (no speaker positions claimed), which
    is the only way a WAV file describes more than two channels. libsndfile
    leaves cbSize out of its float files, which some tools (sox) warn about.
    Sizes are filled in by `close`."""

    def __init__(self, path, rate, channels):
        self.channels = int(channels)
        self.frames = 0
        block_align = 4 * self.channels
        if self.channels <= 2:
            fmt = struct.pack("<HHIIHHH", 3, self.channels, int(rate), int(rate) * block_align, block_align, 32, 0)
        else:
            fmt = struct.pack("<HHIIHHHHIH", 0xFFFE, self.channels, int(rate), int(rate) * block_align,
                              block_align, 32, 22, 32, 0, 3) + _IEEE_FLOAT_GUID_TAIL
        header = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
        self.fact_at = 4 + 4 + len(header) + 8
        header += b"fact" + struct.pack("<II", 4, 0)
        self.data_at = 4 + 4 + len(header) + 4
        header += b"data" + struct.pack("<I", 0)
        self.handle = open(os.fspath(path), "wb")
        self.handle.write(b"RIFF" + struct.pack("<I", 0) + header)

    def write(self, block):
        data = np.ascontiguousarray(np.asarray(block, dtype="<f4").reshape(-1, self.channels))
        if (self.data_at + 4 + (self.frames + len(data)) * 4 * self.channels) >= (1 << 32):
            raise OSError("the stem would exceed the 4 GB a WAV file can hold")
        self.handle.write(memoryview(data).cast("B"))
        self.frames += len(data)

    def close(self):
        if self.handle is None:
            return
        size = self.frames * 4 * self.channels
        self.handle.seek(4)
        self.handle.write(struct.pack("<I", self.data_at - 4 + size))
        self.handle.seek(self.fact_at)
        self.handle.write(struct.pack("<I", self.frames))
        self.handle.seek(self.data_at)
        self.handle.write(struct.pack("<I", size))
        self.handle.close()
        self.handle = None


def apply_umask(path):
    """Gives a file made by tempfile.mkstemp (always 0600) the mode a plain
    open() would have given it under the user's umask, before it is renamed
    into place."""
    mask = os.umask(0o022)
    os.umask(mask)
    os.chmod(path, 0o666 & ~mask)


def write_wav(path, data, rate, subtype="FLOAT"):
    """Writes a WAV through a temporary file in the same folder and renames it,
    so a killed run never leaves a half-written file under the final name."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    data = np.asarray(data, dtype=np.float32)
    fd, tmp = tempfile.mkstemp(prefix=".tmp_", suffix=".wav", dir=folder)
    os.close(fd)
    try:
        if subtype == "FLOAT":
            writer = FloatWavWriter(tmp, rate, 1 if data.ndim == 1 else data.shape[1])
            try:
                writer.write(data)
            finally:
                writer.close()
        else:
            sf.write(tmp, data, int(rate), subtype=subtype, format="WAV")
        apply_umask(tmp)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def write_json(path, obj):
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".tmp_", suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as handle:
        json.dump(obj, handle, indent=2, ensure_ascii=False)
        handle.write("\n")
    apply_umask(tmp)
    os.replace(tmp, path)


def to_mono(data):
    data = np.asarray(data, dtype=np.float32)
    if data.ndim == 1:
        return data
    if data.shape[1] == 2:
        # the same float32 values as the mean, without its slow reduction
        # over a two-element axis (a tenth of a second per stereo song)
        return (data[:, 0] + data[:, 1]) / np.float32(2)
    return np.ascontiguousarray(data.mean(axis=1, dtype=np.float32))


def resample_to(signal, rate, target_rate):
    """Polyphase resampling of a 1-D or [samples, channels] signal."""
    if int(rate) == int(target_rate):
        return np.asarray(signal, dtype=np.float32)
    g = math.gcd(int(rate), int(target_rate))
    up, down = int(target_rate) // g, int(rate) // g
    out = scipy.signal.resample_poly(np.asarray(signal, dtype=np.float32), up, down, axis=0)
    return out.astype(np.float32)


def decimate_for_analysis(signal, rate, min_rate):
    """Integer-factor downsampling so that analysis runs at about min_rate or above."""
    factor = max(1, int(rate // min_rate))
    if factor == 1:
        return np.asarray(signal, dtype=np.float32), rate
    out = scipy.signal.resample_poly(np.asarray(signal, dtype=np.float32), 1, factor, axis=0)
    return out.astype(np.float32), rate / factor


# ---------------------------------------------------------------------------
# Short-time Fourier transform, time-major ([frames, bins]) and block-wise so
# that a whole song never needs more than one complex64 matrix per channel.


def hann(n):
    return scipy.signal.get_window("hann", n, fftbins=True).astype(np.float32)


def stft(signal, n_fft, hop, block_frames=512):
    """Centred STFT (zero padding of n_fft/2 at both ends). Returns complex64
    [frames, n_fft/2 + 1]; frame t is centred on sample t * hop."""
    x = np.asarray(signal, dtype=np.float32)
    pad = n_fft // 2
    padded = np.pad(x, (pad, pad + hop))
    frames = 1 + len(x) // hop
    window = hann(n_fft)
    view = np.lib.stride_tricks.sliding_window_view(padded, n_fft)[::hop][:frames]
    out = np.empty((frames, n_fft // 2 + 1), dtype=np.complex64)
    for start in range(0, frames, block_frames):
        block = view[start:start + block_frames] * window
        out[start:start + block_frames] = scipy.fft.rfft(block, axis=1)
    return out


_norm_cache = {}


def _overlap_add(blocks, hop, total):
    """Sums frames [frames, n_fft] placed every `hop` samples. With hop dividing
    n_fft, the frames of one residue class (i mod n_fft/hop) never overlap, so
    each class is added as one contiguous slice."""
    frames, n_fft = blocks.shape
    out = np.zeros(total + n_fft, dtype=np.float32)
    if n_fft % hop:
        for i in range(frames):
            out[i * hop:i * hop + n_fft] += blocks[i]
        return out[:total]
    groups = n_fft // hop
    for r in range(groups):
        part = blocks[r::groups]
        if part.shape[0] == 0:
            continue
        start = r * hop
        out[start:start + part.size] += part.reshape(-1)
    return out[:total]


def istft(spectrum, n_fft, hop, length, block_frames=2048):
    """Weighted overlap-add inverse of `stft`, trimmed to `length` samples."""
    frames = spectrum.shape[0]
    window = hann(n_fft)
    pad = n_fft // 2
    total = (frames - 1) * hop + n_fft
    out = np.zeros(total, dtype=np.float32)
    for start in range(0, frames, block_frames):
        block = scipy.fft.irfft(spectrum[start:start + block_frames], n=n_fft, axis=1).astype(np.float32)
        block *= window
        # blocks overlap their neighbours by n_fft - hop samples
        seg_total = (block.shape[0] - 1) * hop + n_fft
        pos = start * hop
        out[pos:pos + seg_total] += _overlap_add(block, hop, seg_total)
    key = (n_fft, hop, frames)
    norm = _norm_cache.get(key)
    if norm is None:
        wsq = np.tile(window * window, (frames, 1))
        norm = _overlap_add(wsq, hop, total)
        norm[norm < 1e-6] = 1.0
        _norm_cache.clear()
        _norm_cache[key] = norm
    out /= norm
    result = out[pad:pad + length]
    if len(result) < length:
        result = np.pad(result, (0, length - len(result)))
    return result


def fft_frequencies(rate, n_fft):
    return np.linspace(0.0, float(rate) / 2.0, n_fft // 2 + 1)


# ---------------------------------------------------------------------------
# Pitch tracking (YIN: cumulative mean normalised difference function)


def yin_track(signal, rate, fmin, fmax, hop_seconds=0.01, threshold=0.15,
              silence_db=-45.0, analysis_rate=11025.0, block_frames=1024):
    """Returns (times, f0 Hz with NaN where unvoiced, frame rms)."""
    x = np.asarray(signal, dtype=np.float32)
    if x.ndim > 1:
        x = to_mono(x)
    x, sr = decimate_for_analysis(x, rate, max(analysis_rate, 4.0 * fmax))
    tau_max = int(math.ceil(sr / fmin))
    tau_min = max(2, int(math.floor(sr / fmax)))
    width = max(2 * tau_max, int(0.025 * sr))
    hop = max(1, int(round(hop_seconds * sr)))
    span = width + tau_max + 1
    # Frame t starts at t*hop - width/2 so the analysis window is centred on t*hop.
    padded = np.pad(x, (width // 2, span + hop))
    frames = 1 + len(x) // hop
    view = np.lib.stride_tricks.sliding_window_view(padded, span)[::hop][:frames]
    nfft = 1 << int(math.ceil(math.log2(span + width)))
    f0 = np.full(frames, np.nan, dtype=np.float64)
    rms = np.zeros(frames, dtype=np.float64)
    taus = np.arange(tau_max + 1)
    for start in range(0, frames, block_frames):
        blk = view[start:start + block_frames].astype(np.float64)
        head = blk[:, :width]
        rms[start:start + blk.shape[0]] = np.sqrt(np.mean(head * head, axis=1))
        # d(tau) = sum x_j^2 + sum x_{j+tau}^2 - 2 sum x_j x_{j+tau}, j < width
        fh = scipy.fft.rfft(head, n=nfft, axis=1)
        fb = scipy.fft.rfft(blk, n=nfft, axis=1)
        acf = scipy.fft.irfft(np.conj(fh) * fb, n=nfft, axis=1)[:, :tau_max + 1]
        sq = np.cumsum(np.pad(blk * blk, ((0, 0), (1, 0))), axis=1)
        e0 = sq[:, width][:, None]
        etau = sq[:, taus + width] - sq[:, taus]
        diff = np.maximum(e0 + etau - 2.0 * acf, 0.0)
        cum = np.cumsum(diff[:, 1:], axis=1)
        cmnd = np.ones_like(diff)
        cmnd[:, 1:] = diff[:, 1:] * taus[1:] / np.maximum(cum, 1e-12)
        search = cmnd[:, tau_min:tau_max]
        below = search < threshold
        has = below.any(axis=1)
        first = np.argmax(below, axis=1)
        # walk down to the local minimum after the first threshold crossing
        idx = first.copy()
        rows = np.arange(search.shape[0])
        for _ in range(tau_max):
            nxt = np.minimum(idx + 1, search.shape[1] - 1)
            move = has & (search[rows, nxt] < search[rows, idx]) & (nxt != idx)
            if not move.any():
                break
            idx = np.where(move, nxt, idx)
        tau = idx + tau_min
        # parabolic interpolation around the minimum
        left = cmnd[rows, np.maximum(tau - 1, 1)]
        mid = cmnd[rows, tau]
        right = cmnd[rows, np.minimum(tau + 1, tau_max)]
        denom = left - 2.0 * mid + right
        shift = np.where(np.abs(denom) > 1e-12, 0.5 * (left - right) / np.where(np.abs(denom) > 1e-12, denom, 1.0), 0.0)
        shift = np.clip(shift, -1.0, 1.0)
        est = sr / (tau + shift)
        est[~has] = np.nan
        f0[start:start + blk.shape[0]] = est
    peak = np.max(rms) if rms.size else 0.0
    if peak <= 0:
        f0[:] = np.nan
    else:
        floor = peak * (10.0 ** (silence_db / 20.0))
        f0[rms < floor] = np.nan
    f0[(f0 < fmin) | (f0 > fmax)] = np.nan
    times = np.arange(frames) * hop / sr
    return times, f0, rms


def median_f0(f0):
    voiced = f0[np.isfinite(f0)]
    if voiced.size == 0:
        return float("nan")
    return float(np.median(voiced))


def hz_to_midi(f):
    return 69.0 + 12.0 * np.log2(np.asarray(f, dtype=np.float64) / 440.0)


def notes_from_f0(times, f0, rms, min_note=0.08, max_gap=0.04, split_semitones=0.7,
                  min_midi=0, max_midi=127):
    """Turns an f0 track into notes (start, end, midi pitch, velocity).

    A note holds while the pitch stays within `split_semitones` of the note's
    running median; a change that lasts 30 ms, an unvoiced gap longer than
    `max_gap` or a deep level dip (a re-articulation) starts a new note.
    Notes shorter than `min_note` are dropped.
    """
    if len(times) < 2:
        return []
    hop = float(times[1] - times[0])
    midi = np.full(len(f0), np.nan)
    ok = np.isfinite(f0)
    midi[ok] = hz_to_midi(f0[ok])
    # smooth isolated octave slips with a short median over voiced frames
    sm = midi.copy()
    if ok.sum() >= 5:
        filled = np.where(ok, midi, 0.0)
        med = scipy.ndimage.median_filter(filled, size=5, mode="nearest")
        sm = np.where(ok, med, np.nan)
        bad = ok & (np.abs(sm - midi) > 3.0)
        sm[bad] = midi[bad]
    notes = []
    confirm = max(2, int(round(0.03 / hop)))
    gap_frames = max(1, int(round(max_gap / hop)))
    peak = float(np.max(rms)) if len(rms) else 1.0

    def close(note):
        start, end_index = note["start"], note["last"]
        if (end_index - start + 1) * hop + 1e-9 < min_note:
            return
        pitch = int(round(float(np.median(note["pitches"]))))
        if pitch < min_midi or pitch > max_midi:
            return
        level = float(np.mean(rms[start:end_index + 1])) / peak if peak > 0 else 0.0
        velocity = int(np.clip(40 + 87 * math.sqrt(max(level, 0.0)), 1, 127))
        notes.append((start * hop, (end_index + 1) * hop, pitch, velocity))

    def new_note(i, v):
        return {"start": i, "pitches": [v], "peak": float(rms[i]), "last": i, "dip": False, "centre": v}

    cur = None
    n = len(sm)
    for i in range(n):
        v = sm[i]
        if not np.isfinite(v):
            if cur is not None:
                # a deep level dip inside a note is a re-articulation: the next
                # voiced frame starts a new note even at the same pitch
                if rms[i] < 0.4 * cur["peak"]:
                    cur["dip"] = True
                if i - cur["last"] > gap_frames:
                    close(cur)
                    cur = None
            continue
        if cur is not None and cur["dip"]:
            close(cur)
            cur = None
        if cur is None:
            cur = new_note(i, v)
            continue
        if abs(v - cur["centre"]) > split_semitones:
            ahead = sm[i:i + confirm]
            if len(ahead) == confirm and np.all(np.isfinite(ahead)) \
                    and np.all(np.abs(ahead - cur["centre"]) > split_semitones) and np.ptp(ahead) < 2 * split_semitones:
                close(cur)
                cur = new_note(i, v)
            continue
        cur["pitches"].append(v)
        cur["peak"] = max(cur["peak"], float(rms[i]))
        cur["last"] = i
        count = len(cur["pitches"])
        if count <= 25 or count % 8 == 0:
            # a running median over the last 25 frames; refreshed every 8 frames
            # once the note is long, since it is the costly part
            cur["centre"] = float(np.median(cur["pitches"][-25:]))
    if cur is not None:
        close(cur)
    return _join_interrupted(notes, rms, hop)


def _join_interrupted(notes, rms, hop, max_gap=0.06):
    """Joins two notes of the same pitch that a short disturbance split (a drum
    hit leaking into the stem, a consonant): the gap is short and the level
    does not dip in it. A real repeated note has a dip between its attacks."""
    if not notes:
        return notes
    joined = [notes[0]]
    for start, end, pitch, vel in notes[1:]:
        p_start, p_end, p_pitch, p_vel = joined[-1]
        if pitch == p_pitch and start - p_end <= max_gap:
            a = int(p_start / hop)
            b = int(end / hop)
            g0, g1 = int(p_end / hop) - 1, int(start / hop) + 2
            level = float(np.median(rms[a:b])) if b > a else 0.0
            gap = rms[max(0, g0):max(g0 + 1, g1)]
            if gap.size and level > 0 and float(gap.min()) >= 0.5 * level:
                joined[-1] = (p_start, end, pitch, max(p_vel, vel))
                continue
        joined.append((start, end, pitch, vel))
    return joined


# ---------------------------------------------------------------------------
# Chroma and chords

PITCH_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def chroma_frames(signal, rate, hop_seconds=0.1, fmin=55.0, fmax=2000.0):
    """Returns (times, chroma [frames, 12], frame energy)."""
    x = to_mono(signal) if np.asarray(signal).ndim > 1 else np.asarray(signal, dtype=np.float32)
    x, sr = decimate_for_analysis(x, rate, 8000.0)
    n_fft = 1 << int(math.ceil(math.log2(sr * 0.37)))
    hop = max(1, int(round(hop_seconds * sr)))
    spectrum = np.abs(stft(x, n_fft, hop))
    freqs = fft_frequencies(sr, n_fft)
    band = (freqs >= fmin) & (freqs <= fmax)
    midi = hz_to_midi(freqs[band])
    pc = np.mod(np.round(midi), 12).astype(int)
    # weight bins by closeness to an equal-tempered pitch
    weight = np.clip(1.0 - 2.0 * np.abs(midi - np.round(midi)), 0.0, 1.0)
    mag = spectrum[:, band] * weight[None, :]
    chroma = np.zeros((spectrum.shape[0], 12), dtype=np.float64)
    for k in range(12):
        sel = pc == k
        if sel.any():
            chroma[:, k] = np.sqrt(np.sum(mag[:, sel] ** 2, axis=1))
    energy = np.sqrt(np.sum(spectrum[:, band] ** 2, axis=1))
    times = np.arange(spectrum.shape[0]) * hop / sr
    return times, chroma, energy


def triad_templates():
    """24 templates: index r = major triad on root r, 12 + r = minor triad."""
    names, sets, mats = [], [], []
    for quality, third in (("", 4), ("m", 3)):
        for root in range(12):
            pcs = (root, (root + third) % 12, (root + 7) % 12)
            t = np.zeros(12)
            t[list(pcs)] = 1.0
            t[root] += 0.25  # roots usually sound strongest
            mats.append(t / np.linalg.norm(t))
            names.append(PITCH_NAMES[root] + quality)
            sets.append(pcs)
    return names, sets, np.array(mats)


def detect_chords(signal, rate, min_chord=0.45, smooth_seconds=0.7, silence_db=-40.0):
    """Returns a list of (start, end, chord index) with chord index into triad_templates()."""
    times, chroma, energy = chroma_frames(signal, rate)
    if len(times) == 0:
        return []
    hop = float(times[1] - times[0]) if len(times) > 1 else 0.1
    win = max(1, int(round(smooth_seconds / hop)))
    chroma = scipy.ndimage.uniform_filter1d(chroma, size=win, axis=0, mode="nearest")
    norms = np.linalg.norm(chroma, axis=1)
    names, _, mats = triad_templates()
    scores = (chroma / np.maximum(norms, 1e-12)[:, None]) @ mats.T
    best = np.argmax(scores, axis=1)
    peak = float(np.max(energy)) if energy.size else 0.0
    silent = energy < peak * (10.0 ** (silence_db / 20.0)) if peak > 0 else np.ones(len(energy), bool)
    best = np.where(silent, -1, best)
    # majority vote over a short window removes single-frame flicker
    half = max(1, win // 2)
    voted = best.copy()
    for i in range(len(best)):
        seg = best[max(0, i - half):i + half + 1]
        vals, counts = np.unique(seg, return_counts=True)
        voted[i] = vals[np.argmax(counts)]
    segments = []
    start = 0
    for i in range(1, len(voted) + 1):
        if i == len(voted) or voted[i] != voted[start]:
            if voted[start] >= 0:
                segments.append([times[start], times[i - 1] + hop, int(voted[start])])
            start = i
    # drop very short segments by merging them into the previous chord
    merged = []
    for seg in segments:
        if seg[1] - seg[0] < min_chord and merged and abs(merged[-1][1] - seg[0]) < 1e-6:
            merged[-1][1] = seg[1]
            continue
        if merged and merged[-1][2] == seg[2] and abs(merged[-1][1] - seg[0]) < 1e-6:
            merged[-1][1] = seg[1]
            continue
        merged.append(seg)
    return [tuple(s) for s in merged if s[1] - s[0] >= min_chord * 0.5]


# ---------------------------------------------------------------------------
# Standard MIDI files


PPQ = 480


def seconds_to_ticks(seconds, bpm):
    return int(round(seconds * bpm / 60.0 * PPQ))


def write_midi(path, bpm, parts):
    """Writes a type 1 Standard MIDI File: a tempo track followed by one track
    per part. `parts` is a list of dicts with name, channel, program (or None)
    and notes [(start s, end s, pitch, velocity)], optional markers [(time s, text)]."""
    import mido

    mid = mido.MidiFile(type=1, ticks_per_beat=PPQ)
    meta = mido.MidiTrack()
    meta.append(mido.MetaMessage("track_name", name="Harlune reference tempo", time=0))
    meta.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(bpm), time=0))
    meta.append(mido.MetaMessage("time_signature", numerator=4, denominator=4, time=0))
    meta.append(mido.MetaMessage("end_of_track", time=0))
    mid.tracks.append(meta)
    for part in parts:
        track = mido.MidiTrack()
        track.append(mido.MetaMessage("track_name", name=part["name"], time=0))
        channel = int(part["channel"])
        events = []
        if part.get("program") is not None:
            events.append((0, 0, mido.Message("program_change", channel=channel, program=int(part["program"]))))
        for when, text in part.get("markers", []):
            events.append((seconds_to_ticks(when, bpm), 1, mido.MetaMessage("marker", text=text)))
        # A note that starts while the same pitch still sounds ends the
        # earlier one there, so repeated notes stay apart in every reader.
        notes = sorted((seconds_to_ticks(s, bpm), seconds_to_ticks(e, bpm), int(np.clip(p, 0, 127)), v)
                       for s, e, p, v in part["notes"])
        next_start = {}
        trimmed = []
        for on, off, pitch, vel in reversed(notes):
            limit = next_start.get(pitch)
            if limit is not None and off > limit:
                off = limit
            if limit is not None and on >= limit:
                continue  # a duplicate of the next note on this pitch
            next_start[pitch] = on
            trimmed.append((on, off, pitch, vel))
        for on, off, pitch, vel in reversed(trimmed):
            off = max(on + 1, off)
            events.append((on, 3, mido.Message("note_on", channel=channel, note=pitch, velocity=int(np.clip(vel, 1, 127)))))
            events.append((off, 2, mido.Message("note_off", channel=channel, note=pitch, velocity=0)))
        events.sort(key=lambda e: (e[0], e[1]))
        now = 0
        for tick, _, msg in events:
            track.append(msg.copy(time=tick - now))
            now = tick
        track.append(mido.MetaMessage("end_of_track", time=0))
        mid.tracks.append(track)
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".tmp_", suffix=".mid", dir=folder)
    os.close(fd)
    try:
        mid.save(tmp)
        apply_umask(tmp)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def read_midi_notes(path):
    """Returns (bpm, [(track name, [(start s, end s, pitch, velocity, channel)])])."""
    import mido

    mid = mido.MidiFile(path)
    tempo = 500000
    for msg in mid.tracks[0]:
        if msg.type == "set_tempo":
            tempo = msg.tempo
            break
    bpm = mido.tempo2bpm(tempo)
    tracks = []
    for track in mid.tracks[1:]:
        name = ""
        now = 0
        active = {}
        notes = []
        for msg in track:
            now += msg.time
            if msg.type == "track_name":
                name = msg.name
            elif msg.type == "note_on" and msg.velocity > 0:
                active[(msg.channel, msg.note)] = (now, msg.velocity)
            elif msg.type in ("note_off", "note_on"):
                key = (msg.channel, msg.note)
                if key in active:
                    start, vel = active.pop(key)
                    notes.append((mido.tick2second(start, mid.ticks_per_beat, tempo),
                                  mido.tick2second(now, mid.ticks_per_beat, tempo), msg.note, vel, msg.channel))
        tracks.append((name, notes))
    return bpm, tracks
