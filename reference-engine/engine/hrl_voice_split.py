"""Vocal split of the Harlune reference engine for produced songs.

In most produced songs the voice shares the centre with the kick, the snare
and the bass, so the stereo position alone cannot tell them apart. This
module combines three cues per STFT bin:

1. Position. The power of the centred part is estimated from the smoothed
   2x2 channel covariance C under the model "centre plus one panned source":
   centre power = det(C) / |L - R|^2 (exact for that model, zero for a
   panned source alone, and for independent content per channel it errs
   towards the weaker channel). A multichannel Wiener filter that treats the
   rest of each channel as independent noise then extracts the centre,
   taking more from the channel that holds less of the rest; one refinement
   pass re-estimates the powers from that first estimate. A voice over a wide
   accompaniment thus comes out of whichever channel is cleaner in each bin.
2. The voice's frequency range. When the centre carries bass or kick energy
   (much energy below about 130 Hz against the voice band, over about a
   second), the region below about 220 Hz goes to the instrumental. Above
   about 6 kHz the voice fades out, since drums and cymbals rule there.
3. Repeating or sustained against changing. A first pass over the song
   finds its repetition period: the lag (1 to 32 s) at which the song's
   frames are most alike, where chords and bass line up with the drums, not
   just the bar. For every frame, the frames a whole number of periods away
   whose rhythm section (the energy in 30-250 Hz and 4-12 kHz) looks most
   alike are found; the median of their spectra is what repeats or holds:
   a drum pattern, a bass line with all its harmonics, the chords. The
   voice, which changes, is what rises above that median. A song without a
   clear period gets the frames within 10 s, at least 0.5 s away, instead.
   A fixed window misses patterns longer than itself and, with the drums
   alike every bar, takes frames with other chords. Like 2, this applies
   only while the centre carries a rhythm section, so a voice over a wide
   accompaniment keeps all of its low notes.

Harmonic/percussive median filtering and a comb on a lead-voice pitch track
were measured as further cues: on top of these three they did not make the
vocal stem better on produced mixes, and the median filtering cost a spoken
voice up to 3.6 dB (its partials move too fast for a 93 ms frame to count as
harmonic), so neither is part of the mask.

After that first pass the song is read, processed and written in blocks
of frames with enough context on both sides (magnitudes kept at half
precision, for up to the period search's reach), so memory stays flat with
the song's length and the result equals a one-piece computation.
vocals + instrumental = source.
"""

import os
import tempfile

import numpy as np
import scipy.fft
import scipy.ndimage

import hrl_refdsp as dsp

PARAMS_FORMAT = "harlune-dsp-reference/voice-cues-1"

DEFAULT_PARAMS = {
    "format": PARAMS_FORMAT,
    "n_fft": 4096,
    "hop": 1024,
    "spatial_smooth_frames": 7,
    "spatial_floor": 0.02,
    "spatial_passes": 2,
    "bass_probe_hz": 130.0,
    "voice_band_low_hz": 150.0,
    "voice_band_high_hz": 2000.0,
    "bass_gate_low_db": -6.0,
    "bass_gate_high_db": -2.0,
    "bass_gate_seconds": 1.0,
    "low_cut_hz": 220.0,
    "low_cut_rolloff_octaves": 0.5,
    "high_fade_hz": 6000.0,
    "high_fade_octaves": 1.0,
    "repeat_window_seconds": 10.0,
    "repeat_min_distance_seconds": 0.5,
    "repeat_exponent": 2.0,
    "period_min_seconds": 1.0,
    "period_max_seconds": 32.0,
    "period_min_contrast": 0.02,
    "period_reach_seconds": 24.0,
    "period_tolerance_frames": 2,
    "block_frames": 256,
}

# The background is the median of this many most alike frames (a median of
# five has a fast min/max network, see _median5).
NEIGHBOURS = 5
RHYTHM_BANDS = ((30.0, 250.0, 8), (4000.0, 12000.0, 6))
TINY = 1e-12


def check_params(data):
    """Validated parameters from a parameter document of this format.
    Returns the parameters, or the text of the first problem."""
    params = dict(DEFAULT_PARAMS)
    for key, value in data.items():
        if key in DEFAULT_PARAMS and key != "format":
            if not isinstance(value, (int, float)) or isinstance(value, bool):
                return None, "separator parameter %s must be a number" % key
            params[key] = value
    n_fft = params["n_fft"]
    if n_fft < 256 or int(n_fft) != n_fft or int(n_fft) & (int(n_fft) - 1):
        return None, "n_fft must be a power of two of at least 256"
    if int(n_fft) % params["hop"] or not 0 < params["hop"] <= n_fft // 2:
        return None, "hop must divide n_fft and lie between 1 and n_fft/2"
    if params["block_frames"] * params["hop"] < n_fft or params["spatial_smooth_frames"] < 1 \
            or params["spatial_passes"] < 1:
        return None, "block_frames * hop must reach n_fft; spatial_smooth_frames and spatial_passes at least 1"
    if params["bass_gate_high_db"] <= params["bass_gate_low_db"]:
        return None, "bass_gate_high_db must be above bass_gate_low_db"
    if not 0 < params["period_min_seconds"] < params["period_max_seconds"] or params["period_tolerance_frames"] < 0:
        return None, "period_min_seconds must lie between 0 and period_max_seconds; period_tolerance_frames >= 0"
    for key in ("n_fft", "hop", "spatial_smooth_frames", "spatial_passes", "block_frames", "period_tolerance_frames"):
        params[key] = int(params[key])
    return params, ""


def _median5(a, b, c, d, e):
    """Element-wise median of five arrays with eight min/max operations."""
    f = np.maximum(np.minimum(a, b), np.minimum(c, d))
    g = np.minimum(np.maximum(a, b), np.maximum(c, d))
    return np.maximum(np.minimum(e, f), np.minimum(np.maximum(e, f), g))


def _smooth(a, size):
    """Mean over `size` (odd) neighbouring frames, edges repeated. Sums of
    shifted rows: much faster than a filter along the strided time axis."""
    if size <= 1:
        return a
    r = size // 2
    padded = np.concatenate([np.repeat(a[:1], r, axis=0), a, np.repeat(a[-1:], r, axis=0)])
    out = padded[:len(a)].copy()
    for k in range(1, size):
        out += padded[k:k + len(a)]
    out *= 1.0 / size
    return out


def _power(z):
    return np.square(z.real) + np.square(z.imag)


def centre_estimate(left, right, smooth, floor_share, passes):
    """Multichannel Wiener estimate of the centred part, [frames, bins].

    Smoothing runs along time only (over `smooth` frames), so a block needs
    (smooth // 2) * passes frames of context on each side."""
    pl = _smooth(_power(left), smooth)
    pr = _smooth(_power(right), smooth)
    cross = left * np.conj(right)
    cr = _smooth(np.ascontiguousarray(cross.real), smooth)
    ci = _smooth(np.ascontiguousarray(cross.imag), smooth)
    del cross
    floor = floor_share * 0.5 * (pl + pr) + TINY
    a = pl + floor
    b = pr + floor
    # centre + one panned source: C = pc [1 1; 1 1] + s g g^T, which gives
    # pc = det(C) / (C11 + C22 - 2 Re C12); the floor keeps a lone centre defined
    pc = (a * b - cr * cr - ci * ci) / np.maximum(a + b - 2.0 * cr, TINY)
    np.clip(pc, 0.0, np.minimum(pl, pr), out=pc)
    del cr, ci
    rest_l = np.maximum(a - pc, floor)
    rest_r = np.maximum(b - pc, floor)
    del a, b, pl, pr
    for _ in range(1, passes):
        den = rest_l * rest_r + pc * (rest_l + rest_r)
        c = (pc * rest_r / den) * left + (pc * rest_l / den) * right
        posterior = pc * rest_l * rest_r / den
        del den
        pc = _smooth(_power(c), smooth) + posterior
        rest_l = _smooth(_power(left - c), smooth) + posterior + floor
        rest_r = _smooth(_power(right - c), smooth) + posterior + floor
        del c, posterior
    den = rest_l * rest_r + pc * (rest_l + rest_r)
    return ((pc * rest_r / den) * left + (pc * rest_l / den) * right).astype(np.complex64)


def rhythm_features(mag, freqs):
    """Per-frame shape of the rhythm-section bands: log band means, centred
    and normalised per frame, so that a dot product is their likeness."""
    nyquist = freqs[-1]
    cols = []
    for low, high, count in RHYTHM_BANDS:
        high = min(high, nyquist)
        if high <= low * 1.5:
            continue
        idx = np.searchsorted(freqs, np.geomspace(low, high, count + 1))
        for i in range(count):
            cols.append(mag[:, idx[i]:max(idx[i] + 1, idx[i + 1])].mean(axis=1))
    feats = np.log(np.stack(cols, axis=1) + 1e-4).astype(np.float32)
    feats -= feats.mean(axis=1, keepdims=True)
    feats /= np.linalg.norm(feats, axis=1, keepdims=True) + 1e-9
    return feats


def repeating_background(mag, feats, rows, window, min_distance, chunk=128):
    """Median spectrum of the NEIGHBOURS frames most alike in rhythm for each
    frame in `rows` (indices into mag/feats), searched within `window` frames
    and at least `min_distance` away. Rows with too few candidates get no
    background (zeros)."""
    frames, bins = mag.shape
    out = np.zeros((len(rows), bins), dtype=np.float32)
    for s in range(0, len(rows), chunk):
        r = rows[s:s + chunk]
        lo = max(0, int(r[0]) - window)
        hi = min(frames, int(r[-1]) + window + 1)
        sim = feats[r] @ feats[lo:hi].T
        dist = np.abs(r[:, None] - np.arange(lo, hi)[None, :])
        sim[(dist < min_distance) | (dist > window)] = -np.inf
        if sim.shape[1] < NEIGHBOURS:
            continue
        pick = np.argpartition(-sim, NEIGHBOURS - 1, axis=1)[:, :NEIGHBOURS]
        ok = np.all(np.isfinite(np.take_along_axis(sim, pick, axis=1)), axis=1)
        pick += lo
        med = _median5(*(mag[pick[:, j]].astype(np.float32) for j in range(NEIGHBOURS)))
        med[~ok] = 0.0
        out[s:s + len(r)] = med
    return out


PROFILE_FFT = 1024
PROFILE_BANDS = 36
# the running median that the likeness of each lag is compared with
PERIOD_LOCAL_SECONDS = 0.7


def song_profile(handle, hop, read_frames=1 << 18):
    """Per-frame shape of the whole song's spectrum for finding its
    repetition period: log energies in PROFILE_BANDS bands from 40 Hz to
    11 kHz of the channels' sum, centred and normalised per frame. Frame i is
    centred on sample i * hop, like the split's own frames. Reads the file
    once from the start and leaves it at the start again."""
    rate = handle.samplerate
    half = PROFILE_FFT // 2
    window = dsp.hann(PROFILE_FFT).astype(np.float32)
    freqs = dsp.fft_frequencies(rate, PROFILE_FFT)
    edges = np.searchsorted(freqs, np.geomspace(40.0, min(11000.0, 0.45 * rate), PROFILE_BANDS + 1))
    for i in range(1, len(edges)):  # at least one bin per band
        edges[i] = max(edges[i], edges[i - 1] + 1)
    handle.seek(0)
    buf = np.zeros(half, dtype=np.float32)
    rows = []
    done = False
    while not done:
        try:
            block = handle.read(read_frames, dtype="float32", always_2d=True)
        except Exception as exc:  # libsndfile reports decode failures as RuntimeError/LibsndfileError
            raise dsp.AudioReadError("cannot decode %s: %s" % (handle.name, str(exc).strip()))
        done = len(block) < read_frames
        mono = block[:, 0].copy()
        for ch in range(1, block.shape[1]):
            mono += block[:, ch]
        if not np.all(np.isfinite(mono)):
            mono = np.nan_to_num(mono, nan=0.0, posinf=0.0, neginf=0.0)
        buf = np.concatenate([buf, mono] + ([np.zeros(half, dtype=np.float32)] if done else []))
        count = (len(buf) - PROFILE_FFT) // hop + 1 if len(buf) >= PROFILE_FFT else 0
        if count > 0:
            view = np.lib.stride_tricks.sliding_window_view(buf, PROFILE_FFT)[::hop][:count]
            power = _power(scipy.fft.rfft(view * window, axis=1)[:, :edges[-1]])
            bands = np.add.reduceat(power, edges[:-1], axis=1) / (edges[1:] - edges[:-1]).astype(np.float32)
            rows.append(np.log(bands + 1e-6, dtype=np.float32))
            buf = buf[count * hop:]
    handle.seek(0)
    if not rows:
        return np.zeros((0, PROFILE_BANDS), dtype=np.float32)
    feats = np.concatenate(rows)
    feats -= feats.mean(axis=1, keepdims=True)
    feats /= np.linalg.norm(feats, axis=1, keepdims=True) + 1e-9
    return feats


def repetition_period(feats, min_lag, max_lag, min_contrast, local):
    """The song's repetition period in frames (fractional) and how clearly it
    stands out, or (None, contrast).

    The mean likeness of frames one lag apart peaks at the beat, the bar and
    the length of the repeating pattern, and most at the pattern and its
    multiples, where chords and bass line up as well as the drums. Against a
    running median over `local` lags (which takes out the slow fall of
    likeness with distance) the peaks stand out, and the pattern's length
    rises above a bar that only the drums repeat. The period is the
    shortest lag whose rise comes close to the highest (a multiple of the
    pattern rises as high), which must reach `min_contrast`. (Scoring a lag
    by its multiples as well was measured: a section repeated later in the
    song then makes a long, wrong lag win.)"""
    n = len(feats)
    reach = n // 2
    max_lag = min(int(max_lag), reach)
    min_lag = max(2, int(min_lag))
    if max_lag <= min_lag + 2:
        return None, 0.0
    size = scipy.fft.next_fast_len(2 * n)
    # the sum over bands of each band's autocorrelation, one inverse transform
    power = np.zeros(size // 2 + 1, dtype=np.float64)
    for k in range(feats.shape[1]):
        power += _power(scipy.fft.rfft(feats[:, k], n=size))
    auto = scipy.fft.irfft(power, n=size)[:reach + 2]
    auto /= n - np.arange(len(auto))
    rise = auto - scipy.ndimage.median_filter(auto, size=int(local) | 1, mode="nearest")
    # a period between two frames splits its peak over both
    rise = scipy.ndimage.maximum_filter1d(rise, 3, mode="nearest")
    lags = np.arange(min_lag, max_lag + 1)
    score = rise[lags]
    contrast = float(np.max(score))
    if contrast < min_contrast:
        return None, contrast
    peaks = [i for i in range(1, len(score) - 1) if score[i] >= score[i - 1] and score[i] >= score[i + 1]]
    close = [i for i in peaks if score[i] >= 0.85 * contrast] or [int(np.argmax(score))]
    i = int(lags[close[0]])
    # the peak's own frame, then parabolic refinement to a fraction of a frame
    i = max(1, min(reach, i - 1 + int(np.argmax(auto[i - 1:i + 2]))))
    y0, y1, y2 = auto[i - 1], auto[i], auto[i + 1]
    den = y0 - 2.0 * y1 + y2
    shift = 0.5 * (y0 - y2) / den if den < 0 else 0.0
    return i + float(np.clip(shift, -0.5, 0.5)), contrast


def periodic_background(gather, rows, offsets, lo, hi):
    """Like repeating_background, but the candidates are only the frames
    `offsets` away (whole periods of the song's pattern, give or take a few
    frames) within [lo, hi); the NEIGHBOURS most alike in rhythm give the
    median. `gather(key, frames)` returns rows of "feats" or "mag" by frame
    index, so that no window of the song is copied. (The likeness of the
    whole spectrum's shape picks worse: the voice weighs in too much.)"""
    cand = rows[:, None] + offsets[None, :]
    valid = (cand >= lo) & (cand < hi)
    cand = np.clip(cand, lo, hi - 1)
    sim = np.einsum("rf,rcf->rc", gather("feats", rows), gather("feats", cand))
    sim[~valid] = -np.inf
    if sim.shape[1] < NEIGHBOURS:
        return None
    order = np.argpartition(-sim, NEIGHBOURS - 1, axis=1)[:, :NEIGHBOURS]
    ok = np.all(np.isfinite(np.take_along_axis(sim, order, axis=1)), axis=1)
    pick = np.take_along_axis(cand, order, axis=1)
    med = _median5(*(gather("mag", pick[:, j]).astype(np.float32) for j in range(NEIGHBOURS)))
    med[~ok] = 0.0
    return med


class _Source:
    """Reads a sound file front to back and hands out sample ranges at or
    after the oldest sample still kept; zeros outside the song, like the
    STFT's padding."""

    def __init__(self, handle):
        self.handle = handle
        self.channels = handle.channels
        self.buf = np.zeros((0, self.channels), dtype=np.float32)
        self.start = 0
        self.length = None  # known once the end has been read

    def read_to(self, stop):
        end = self.start + len(self.buf)
        if self.length is not None or end >= stop:
            return
        try:
            block = self.handle.read(max(stop - end, 1 << 18), dtype="float32", always_2d=True)
        except Exception as exc:  # libsndfile reports decode failures as RuntimeError/LibsndfileError
            raise dsp.AudioReadError("cannot decode %s: %s" % (self.handle.name, str(exc).strip()))
        if not np.all(np.isfinite(block)):
            block = np.nan_to_num(block, nan=0.0, posinf=0.0, neginf=0.0)
        if len(block):
            self.buf = np.concatenate([self.buf, block]) if len(self.buf) else block
        if end + len(block) < stop:
            self.length = end + len(block)

    def get(self, a, b):
        self.read_to(b)
        out = np.zeros((b - a, self.channels), dtype=np.float32)
        lo = max(a, self.start)
        hi = min(b, self.start + len(self.buf))
        if hi > lo:
            out[lo - a:hi - a] = self.buf[lo - self.start:hi - self.start]
        return out

    def release(self, before):
        drop = min(max(0, before - self.start), len(self.buf))
        if drop:
            self.buf = self.buf[drop:].copy()
            self.start += drop


class VoiceSplitter:
    """Streams one song through the cues above. `run` calls `emit(vocals,
    instrumental)` with consecutive [samples, channels] blocks."""

    def __init__(self, handle, params, on_progress=None):
        self.p = params
        self.src = _Source(handle)
        self.rate = handle.samplerate
        self.channels = handle.channels
        self.expected = max(0, int(handle.frames)) if handle.frames else 0
        self.on_progress = on_progress
        n_fft, hop = params["n_fft"], params["hop"]
        self.n_fft, self.hop = n_fft, hop
        self.window = dsp.hann(n_fft)
        freqs = dsp.fft_frequencies(self.rate, n_fft)
        # Above the end of the high fade the voice gets nothing, so the bins
        # there are never analysed (about half of them at 44.1 kHz).
        top_hz = max(params["high_fade_hz"] * 2.0 ** params["high_fade_octaves"], RHYTHM_BANDS[-1][1])
        self.top = int(min(len(freqs), np.searchsorted(freqs, top_hz) + 1))
        self.freqs = freqs[:self.top]
        per_second = self.rate / float(hop)
        self.repeat_window = max(1, int(round(params["repeat_window_seconds"] * per_second)))
        self.min_distance = max(1, int(round(params["repeat_min_distance_seconds"] * per_second)))
        self.gate = max(1, int(round(params["bass_gate_seconds"] * per_second))) | 1
        # The song's own repetition period decides where alike frames are
        # looked for; without a clear one, everywhere within the window.
        self.period, self.period_contrast = repetition_period(
            song_profile(handle, hop), params["period_min_seconds"] * per_second,
            params["period_max_seconds"] * per_second, params["period_min_contrast"],
            int(round(PERIOD_LOCAL_SECONDS * per_second)))
        self.offsets = None
        reach = self.repeat_window
        if self.period is not None:
            periods = max(1, int(params["period_reach_seconds"] * per_second / self.period))
            tol = params["period_tolerance_frames"]
            centres = [int(round(sign * k * self.period)) for k in range(1, periods + 1) for sign in (-1, 1)]
            self.offsets = np.array(sorted(c + d for c in centres for d in range(-tol, tol + 1)), dtype=np.int64)
            reach = int(np.max(np.abs(self.offsets)))
        self.context = max(reach, self.gate // 2 + 1)
        self.halo = (params["spatial_smooth_frames"] // 2) * params["spatial_passes"] if self.channels > 1 else 0
        f = self.freqs
        self.high_fade = _band_weight(f, 0.0, params["high_fade_hz"], params["high_fade_octaves"])
        self.low_cut = _band_weight(f, params["low_cut_hz"], None, params["low_cut_rolloff_octaves"])
        self.probe = (f >= 25.0) & (f < params["bass_probe_hz"])
        self.voice_band = (f >= params["voice_band_low_hz"]) & (f < params["voice_band_high_hz"])
        # analysed frames waiting for their gains: list of dicts with start frame
        self.blocks = []
        self.analysed = 0
        self.acc_start = -(n_fft // 2)
        self.acc = np.zeros((0, self.channels), dtype=np.float32)
        self.acc_norm = np.zeros(0, dtype=np.float32)
        self.emitted = 0

    # -- frames ------------------------------------------------------------

    def frame_limit(self, upto):
        """min(upto, number of frames), reading far enough to know."""
        self.src.read_to(upto * self.hop + 1)
        if self.src.length is None:
            return upto
        return min(upto, 1 + self.src.length // self.hop)

    def stft(self, channel, a, b):
        """Frames [a, b) of one channel up to the top analysed bin, identical
        to dsp.stft's frames."""
        half = self.n_fft // 2
        seg = self.src.get(a * self.hop - half, (b - 1) * self.hop + half)[:, channel]
        view = np.lib.stride_tricks.sliding_window_view(seg, self.n_fft)[::self.hop]
        return scipy.fft.rfft(view * self.window, axis=1)[:, :self.top]

    # -- stage 1: centre estimate and the per-frame cue inputs --------------

    def analyse_next(self):
        a = self.analysed
        b = self.frame_limit(a + self.p["block_frames"])
        if b <= a:
            return False
        ha, hb = max(0, a - self.halo), self.frame_limit(b + self.halo)
        if self.channels == 1:
            centre = self.stft(0, a, b)
        else:
            centre = centre_estimate(self.stft(0, ha, hb), self.stft(1, ha, hb), self.p["spatial_smooth_frames"],
                                     self.p["spatial_floor"], self.p["spatial_passes"])[a - ha:b - ha]
        mag = np.abs(centre)
        power = mag * mag
        ratio = power[:, self.probe].sum(axis=1) / (power[:, self.voice_band].sum(axis=1) + TINY)
        # Magnitudes are kept for as long as later frames may pick them as
        # alike (a minute and more), so they are kept at half precision;
        # the centre itself only until its own frames are written.
        self.blocks.append({"start": a, "count": b - a, "centre": centre, "mag": mag.astype(np.float16),
                            "feats": rhythm_features(mag, self.freqs), "ratio": ratio})
        self.analysed = b
        return True

    # -- stage 2: gains for frames [a, b) and the output ---------------------

    def window_of(self, key, lo, hi):
        """Frames [lo, hi) of one analysed quantity, across blocks."""
        parts = []
        for blk in self.blocks:
            s, e = blk["start"], blk["start"] + blk["count"]
            if s < hi and e > lo:
                parts.append(blk[key][max(lo, s) - s:min(hi, e) - s])
        return parts[0] if len(parts) == 1 else np.concatenate(parts)

    def gather(self, key, frames):
        """Rows of one analysed quantity at the given frame indices (any
        shape, all within the kept blocks)."""
        flat = frames.ravel()
        first = self.blocks[0][key]
        out = np.empty((len(flat),) + first.shape[1:], dtype=first.dtype)
        for blk in self.blocks:
            inside = (flat >= blk["start"]) & (flat < blk["start"] + blk["count"])
            if np.any(inside):
                out[inside] = blk[key][flat[inside] - blk["start"]]
        return out.reshape(frames.shape + first.shape[1:])

    def gains(self, a, b):
        lo = max(0, a - self.context)
        hi = min(self.analysed, b + self.context)
        ratio = _smooth(self.window_of("ratio", lo, hi), self.gate)
        level = 10.0 * np.log10(ratio + TINY)
        gate = np.clip((level - self.p["bass_gate_low_db"]) / (self.p["bass_gate_high_db"] - self.p["bass_gate_low_db"]),
                       0.0, 1.0)[a - lo:b - lo, None].astype(np.float32)
        own = np.abs(self.window_of("centre", a, b))
        background = None
        if self.offsets is not None:
            background = periodic_background(self.gather, np.arange(a, b), self.offsets, lo, hi)
        if background is None:
            mag = self.window_of("mag", lo, hi)
            background = repeating_background(mag, self.window_of("feats", lo, hi), np.arange(a - lo, b - lo),
                                              self.repeat_window, self.min_distance)
        np.minimum(background, own, out=background)
        share = background / np.maximum(own, TINY)
        # what rises above the repeating background: 1 - (background / level)^p
        keep = 1.0 - share ** self.p["repeat_exponent"]
        gain = self.high_fade[None, :] * (1.0 - gate * (1.0 - self.low_cut[None, :]))
        gain *= 1.0 - gate * (1.0 - keep)
        return gain.astype(np.float32)

    def finish_frames(self, a, b, emit):
        gain = self.gains(a, b)
        centre = self.window_of("centre", a, b)
        spectra = [centre * gain]
        for ch in range(2, self.channels):
            spectra.append(self.stft(ch, a, b) * gain)
        n_fft, hop = self.n_fft, self.hop
        total = (b - a - 1) * hop + n_fft
        offset = a * hop - n_fft // 2 - self.acc_start
        need = offset + total
        if len(self.acc) < need:
            grow = need - len(self.acc)
            self.acc = np.concatenate([self.acc, np.zeros((grow, self.channels), dtype=np.float32)])
            self.acc_norm = np.concatenate([self.acc_norm, np.zeros(grow, dtype=np.float32)])
        # the centre estimate goes to the first two channels (or the only
        # one); further channels carry their own masked spectra
        targets = [[0, 1] if self.channels > 1 else [0]] + [[ch] for ch in range(2, self.channels)]
        for spectrum, channels in zip(spectra, targets):
            frames = scipy.fft.irfft(spectrum, n=n_fft, axis=1).astype(np.float32)
            frames *= self.window
            summed = dsp._overlap_add(frames, hop, total)
            for ch in channels:
                self.acc[offset:offset + total, ch] += summed
        squares = np.broadcast_to(self.window * self.window, (b - a, n_fft))
        self.acc_norm[offset:offset + total] += dsp._overlap_add(squares, hop, total)
        # samples before frame b's first sample are complete
        done = b * hop - n_fft // 2
        if self.src.length is not None and b >= 1 + self.src.length // hop:
            done = self.src.length
        self.flush(done, emit)

    def flush(self, upto, emit):
        count = upto - self.acc_start
        if count <= 0:
            return
        num = self.acc[:count]
        norm = self.acc_norm[:count].copy()
        norm[norm < 1e-6] = 1.0
        vocals = num / norm[:, None]
        first = max(0, self.emitted - self.acc_start)
        vocals = vocals[first:]
        if len(vocals):
            source = self.src.get(self.emitted, self.emitted + len(vocals))
            emit(vocals, source - vocals)
            self.emitted += len(vocals)
            self.src.release(self.emitted)
        self.acc = self.acc[count:].copy()
        self.acc_norm = self.acc_norm[count:].copy()
        self.acc_start = upto

    def run(self, emit):
        a = 0
        while True:
            b_goal = a + self.p["block_frames"]
            while self.analysed < self.frame_limit(b_goal + self.context) and self.analyse_next():
                pass
            b = min(b_goal, self.analysed)
            if b <= a:
                break
            self.finish_frames(a, b, emit)
            a = b
            # analysed blocks that no later frame looks back to are dropped
            self.blocks = [blk for blk in self.blocks if blk["start"] + blk["count"] > a - self.context]
            for blk in self.blocks:
                if blk["start"] + blk["count"] <= a:
                    blk["centre"] = None
            if self.on_progress and self.expected:
                self.on_progress(min(1.0, a * self.hop / float(self.expected)))
        if self.emitted == 0:
            raise dsp.AudioReadError("no audio samples in %s" % self.src.handle.name)
        return self.emitted


def _band_weight(freqs, low, high, rolloff_octaves):
    """1 inside [low, high] (either may be None/0 for open), raised-cosine
    fades of `rolloff_octaves` outside."""
    w = np.ones_like(freqs, dtype=np.float32)
    r = max(rolloff_octaves, 1e-3)
    f = np.maximum(freqs, 1e-3)
    if low:
        below = np.log2(f / low) < 0
        w[below] = 0.5 + 0.5 * np.cos(np.pi * np.clip(-np.log2(f[below] / low) / r, 0, 1))
    if high:
        above = np.log2(f / high) > 0
        w[above] = 0.5 + 0.5 * np.cos(np.pi * np.clip(np.log2(f[above] / high) / r, 0, 1))
    return w


def split_file(source, vocals_path, instrumental_path, params, on_progress=None):
    """Separates `source` into two 32-bit float WAV stems (the header of
    dsp.FloatWavWriter) with the source's rate, channel count and sample
    count. The stems appear under their final
    names only when complete. Returns (rate, channels, samples)."""
    handle = dsp.open_audio(source)
    temps = []
    try:
        with handle:
            outs = []
            for path in (vocals_path, instrumental_path):
                folder = os.path.dirname(os.path.abspath(path))
                os.makedirs(folder, exist_ok=True)
                fd, tmp = tempfile.mkstemp(prefix=".tmp_", suffix=".wav", dir=folder)
                os.close(fd)
                temps.append(tmp)
                outs.append(dsp.FloatWavWriter(tmp, handle.samplerate, handle.channels))
            try:
                splitter = VoiceSplitter(handle, params, on_progress)

                def emit(vocals, instrumental):
                    outs[0].write(vocals)
                    outs[1].write(instrumental)

                samples = splitter.run(emit)
            finally:
                for out in outs:
                    out.close()
        for tmp, path in zip(temps, (vocals_path, instrumental_path)):
            os.replace(tmp, path)
        return handle.samplerate, handle.channels, samples
    finally:
        for tmp in temps:
            if os.path.exists(tmp):
                os.remove(tmp)
