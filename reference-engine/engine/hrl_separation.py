"""Centre-channel spectral-mask separation of the Harlune reference engine,
and the loader of the vocal separator's parameter files.

Lead vocals are usually mixed to the centre: the same signal, in phase, in
both channels. Per STFT bin this module measures how alike the two channels
are (the normalised real cross-spectrum, smoothed over neighbouring bins and
frames, which is 1 for identical channels, 0 for unrelated or one-sided
sources and -1 for anti-phase "side" sources) and turns that into a soft mask
for the mid signal. A second pass turns the first estimate into a Wiener
mask. It cannot tell a centred voice from other centred instruments beyond
the band limits and the harmonic weighting below; the vocal extraction
runner uses hrl_voice_split for that, and this mask remains the basis of the
detail stems (separate.py) and the earlier "dsp-centre-mask-v1" model.
"""

import json
import os

import numpy as np
import scipy.ndimage

import hrl_refdsp as dsp
import hrl_voice_split as voice_split

PARAMS_FORMAT = "harlune-dsp-reference/centre-mask-1"

DEFAULT_PARAMS = {
    "format": PARAMS_FORMAT,
    "n_fft": 4096,
    "hop": 1024,
    "similarity_low": 0.2,
    "similarity_high": 0.7,
    "mask_exponent": 1.5,
    "smooth_frames": 1,
    "smooth_bins": 1,
    "vocal_low_hz": 100.0,
    "vocal_high_hz": 14000.0,
    "band_rolloff_octaves": 0.7,
    "harmonic_weight": 0.5,
    "hpss_kernel_frames": 11,
    "hpss_kernel_bins": 17,
    "refine_smooth_frames": 3,
    "refine_smooth_bins": 3,
    "mono_vocal_low_hz": 150.0,
    "mono_vocal_high_hz": 6000.0,
}


class ModelError(Exception):
    """The parameter file is missing or malformed."""


def model_path(engine_root, model_id):
    """The parameter file the plug-in checks for: the model's own folder first,
    then the shared fallback location."""
    first = os.path.join(engine_root, "vocal_models", model_id, "vocals_mel_band_roformer.ckpt")
    fallback = os.path.join(engine_root, "vocal_models", "vocals_mel_band_roformer.ckpt")
    if os.path.isfile(first) or not os.path.isfile(fallback):
        return first
    return fallback


def _read_document(path):
    try:
        with open(path, "r", encoding="utf-8") as handle:
            data = json.load(handle)
    except FileNotFoundError:
        raise ModelError("separator parameter file is missing: %s" % path)
    except (OSError, ValueError) as exc:
        raise ModelError("separator parameter file is unreadable: %s (%s)" % (path, exc))
    if not isinstance(data, dict) or data.get("format") not in (PARAMS_FORMAT, voice_split.PARAMS_FORMAT):
        raise ModelError("separator parameter file has an unknown format: %s" % path)
    return data


def load_model(path):
    """Loads the vocal separator's parameters (a JSON document stored under
    the checkpoint name the plug-in looks for). The "format" member says
    which separator they drive: this module's centre mask or the voice-cue
    split of hrl_voice_split."""
    data = _read_document(path)
    if data["format"] == voice_split.PARAMS_FORMAT:
        params, problem = voice_split.check_params(data)
        if params is None:
            raise ModelError(problem)
        return params
    return _centre_params(data)


def load_params(path):
    """The centre-mask parameters of a parameter file. The detail-stem split
    always works with the centre mask; for a voice-cue parameter file it
    takes the centre mask's defaults."""
    data = _read_document(path)
    if data["format"] != PARAMS_FORMAT:
        return dict(DEFAULT_PARAMS)
    return _centre_params(data)


def _centre_params(data):
    params = dict(DEFAULT_PARAMS)
    for key, value in data.items():
        if key in DEFAULT_PARAMS and key != "format":
            if not isinstance(value, (int, float)) or isinstance(value, bool):
                raise ModelError("separator parameter %s must be a number" % key)
            params[key] = value
    if params["n_fft"] < 256 or int(params["n_fft"]) & (int(params["n_fft"]) - 1):
        raise ModelError("n_fft must be a power of two of at least 256")
    if not 0 < params["hop"] <= params["n_fft"] // 2:
        raise ModelError("hop must lie between 1 and n_fft/2")
    if params["similarity_high"] <= params["similarity_low"]:
        raise ModelError("similarity_high must be above similarity_low")
    params["n_fft"] = int(params["n_fft"])
    params["hop"] = int(params["hop"])
    return params


def band_weight(freqs, low, high, rolloff_octaves):
    """1 inside [low, high], raised-cosine fades of `rolloff_octaves` outside."""
    w = np.ones_like(freqs, dtype=np.float32)
    with np.errstate(divide="ignore"):
        oct_low = np.log2(np.maximum(freqs, 1e-3) / low)
        oct_high = np.log2(np.maximum(freqs, 1e-3) / high)
    r = max(rolloff_octaves, 1e-3)
    lowpart = oct_low < 0
    w[lowpart] = 0.5 + 0.5 * np.cos(np.pi * np.clip(-oct_low[lowpart] / r, 0, 1))
    highpart = oct_high > 0
    w[highpart] = 0.5 + 0.5 * np.cos(np.pi * np.clip(oct_high[highpart] / r, 0, 1))
    return w


def hpss_masks(magnitude, kernel_frames, kernel_bins, pool=4, max_bin=None):
    """Soft harmonic and percussive masks by median filtering (time-major).

    Median filters over a whole song are the slowest step of the engine, so
    they run on a copy pooled over `pool` neighbouring bins and only up to
    `max_bin`; above it the harmonic mask is 1 (no weighting)."""
    frames, bins = magnitude.shape
    top = bins if max_bin is None else min(bins, int(max_bin))
    usable = (top // pool) * pool
    pooled = magnitude[:, :usable].reshape(frames, usable // pool, pool).mean(axis=2, dtype=np.float32)
    kf = max(1, int(kernel_frames))
    kb = max(1, int(round(kernel_bins / pool)) | 1)
    harm = scipy.ndimage.median_filter(pooled, size=(kf, 1), mode="reflect")
    perc = scipy.ndimage.median_filter(pooled, size=(1, kb), mode="reflect")
    h2 = harm * harm
    p2 = perc * perc
    hm = h2 / (h2 + p2 + 1e-12)
    harmonic = np.ones((frames, bins), dtype=np.float32)
    harmonic[:, :usable] = np.repeat(hm, pool, axis=1)
    return harmonic, 1.0 - harmonic


def _bin_of(freqs, hz):
    return int(np.searchsorted(freqs, hz))


def _box3(a, axis):
    """Mean over 3 neighbours along an axis (edges repeat), in the input dtype."""
    out = a.copy()
    lo = [slice(None)] * a.ndim
    hi = [slice(None)] * a.ndim
    mid = [slice(None)] * a.ndim
    lo[axis], mid[axis], hi[axis] = slice(0, -2), slice(1, -1), slice(2, None)
    out[tuple(mid)] += a[tuple(lo)]
    out[tuple(mid)] += a[tuple(hi)]
    out[tuple(mid)] *= 1.0 / 3.0
    return out


def _smooth(a, frames, bins):
    if frames <= 1 and bins <= 1:
        return a
    if frames == 3 and bins == 3 and min(a.shape) >= 3:
        return _box3(_box3(a, 0), 1)
    return scipy.ndimage.uniform_filter(a, size=(int(frames), int(bins)), mode="nearest")


def centre_mask(left, right, freqs, params, passes=2, harmonic=None):
    """Soft mask in [0, 1] for the centre (mid) signal, [frames, bins]."""
    sf, sb = params["smooth_frames"], params["smooth_bins"]
    pl = np.square(left.real) + np.square(left.imag)
    pr = np.square(right.real) + np.square(right.imag)
    mid = left + right
    mid *= 0.5
    pm = np.square(mid.real) + np.square(mid.imag)
    # Re(L R*) = |M|^2 - |S|^2 with M = (L+R)/2, S = (L-R)/2, and
    # |M|^2 + |S|^2 = (|L|^2 + |R|^2) / 2: no complex product needed.
    cross = 2.0 * pm - 0.5 * (pl + pr)
    sim = 2.0 * _smooth(cross, sf, sb) / (_smooth(pl, sf, sb) + _smooth(pr, sf, sb) + 1e-12)
    del cross
    lo, hi = params["similarity_low"], params["similarity_high"]
    mask = np.clip((sim - lo) / (hi - lo), 0.0, 1.0)
    del sim
    if params["mask_exponent"] != 1.0:
        mask **= params["mask_exponent"]
    mask *= band_weight(freqs, params["vocal_low_hz"], params["vocal_high_hz"], params["band_rolloff_octaves"])[None, :]
    if harmonic is not None and params["harmonic_weight"] > 0:
        hw = params["harmonic_weight"]
        mask *= (1.0 - hw) + hw * harmonic
    half = 0.5 * (pl + pr)
    del pl, pr
    rf, rb = params["refine_smooth_frames"], params["refine_smooth_bins"]
    for _ in range(1, max(1, int(passes))):
        # Wiener refinement: the first estimate v = mask * mid gives the power of
        # the voice and of what is left in each channel; their smoothed ratio is
        # a cleaner mask. With v = m M:  (|L - v|^2 + |R - v|^2) / 2
        # = (|L|^2 + |R|^2) / 2 - 2 m |M|^2 + m^2 |M|^2.
        pv = mask * mask * pm
        pa = half - 2.0 * mask * pm + pv
        pv = _smooth(pv, rf, rb)
        pa = _smooth(np.maximum(pa, 0.0), rf, rb)
        mask = pv / (pv + pa + 1e-12)
    return mask.astype(np.float32), mid


def compute_masks(left, right, freqs, params, passes=2, with_hpss=False, block_frames=1024, on_block=None):
    """Masks for a whole song, computed over blocks of frames so that the
    temporaries stay small. Each block is extended by a halo wider than the
    median and smoothing kernels, so the result equals a one-piece
    computation. `right` is None for a mono source.

    Returns (vocal mask, harmonic mask or None, percussive mask or None)."""
    frames = left.shape[0]
    halo = int(params["hpss_kernel_frames"]) // 2 + int(params["refine_smooth_frames"]) + 2
    max_bin = _bin_of(freqs, 11000.0)
    vocal = np.empty(left.shape, dtype=np.float32)
    harmonic = np.empty(left.shape, dtype=np.float32) if with_hpss else None
    percussive = np.empty(left.shape, dtype=np.float32) if with_hpss else None
    mono_band = band_weight(freqs, params["mono_vocal_low_hz"], params["mono_vocal_high_hz"],
                            params["band_rolloff_octaves"])[None, :]
    for start in range(0, frames, block_frames):
        a = max(0, start - halo)
        end = min(frames, start + block_frames)
        b = min(frames, end + halo)
        keep = slice(start - a, end - a)
        lb = left[a:b]
        if right is None:
            mag = np.abs(lb)
        else:
            rb = right[a:b]
            mid = lb + rb
            mid *= 0.5
            mag = np.abs(mid)
            del mid
        need_hpss = with_hpss or right is None or params["harmonic_weight"] > 0
        harm = perc = None
        if need_hpss:
            harm, perc = hpss_masks(mag, params["hpss_kernel_frames"], params["hpss_kernel_bins"], max_bin=max_bin)
        del mag
        if right is None:
            vm = harm * mono_band
        else:
            vm, _ = centre_mask(lb, rb, freqs, params, passes=passes,
                                harmonic=harm if params["harmonic_weight"] > 0 else None)
        vocal[start:end] = vm[keep]
        if with_hpss:
            harmonic[start:end] = harm[keep]
            percussive[start:end] = perc[keep]
        if on_block:
            on_block(end / float(frames))
    return vocal, harmonic, percussive


def separate_vocals(audio, rate, params, passes=2, on_progress=None):
    """Splits [samples, channels] audio into (vocals, instrumental) of the same
    shape. instrumental = audio - vocals, so the two always sum to the source."""
    def report(pct, text):
        if on_progress:
            on_progress(pct, text)

    n_fft, hop = params["n_fft"], params["hop"]
    samples, channels = audio.shape
    freqs = dsp.fft_frequencies(rate, n_fft)
    vocals = np.zeros_like(audio, dtype=np.float32)
    report(10, "Analysing left channel" if channels > 1 else "Analysing mono source")
    left = dsp.stft(audio[:, 0], n_fft, hop)
    right = None
    if channels > 1:
        report(20, "Analysing right channel")
        right = dsp.stft(audio[:, 1], n_fft, hop)
    report(30, "Centre channel mask" if channels > 1 else "Harmonic weighting")
    progress_marks = iter([40, 50, 60])
    next_mark = [next(progress_marks)]

    def on_block(fraction):
        # one progress line at each third of the masking work
        while next_mark[0] is not None and 30 + 30 * fraction >= next_mark[0]:
            report(next_mark[0], "Centre channel mask" if channels > 1 else "Harmonic weighting")
            next_mark[0] = next(progress_marks, None)

    mask, _, _ = compute_masks(left, right, freqs, params, passes=passes, on_block=on_block)
    report(70, "Resynthesising vocals")
    if right is None:
        left *= mask
        vocals[:, 0] = dsp.istft(left, n_fft, hop, samples)
    else:
        # the vocal spectrum mask * (L + R) / 2, built in the left buffer
        left += right
        del right
        left *= 0.5 * mask
        centre = dsp.istft(left, n_fft, hop, samples)
        del left
        for ch in range(channels):
            vocals[:, ch] = centre if ch < 2 else 0.0
        for ch in range(2, channels):
            extra = dsp.stft(audio[:, ch], n_fft, hop)
            extra *= mask
            vocals[:, ch] = dsp.istft(extra, n_fft, hop, samples)
    instrumental = audio.astype(np.float32) - vocals
    return vocals, instrumental
