"""A small numpy/scipy stand-in for the few librosa calls the Harlune engine
and the plug-in's MIDI stage runner use. It is not the librosa project: it
implements only these functions, with librosa's argument names, shapes
([bins, frames]) and defaults, so that code written against librosa runs on
an engine that ships nothing but numpy, scipy and soundfile.
"""

import numpy as np
import scipy.fft
import scipy.signal

__version__ = "0.10.0.hrl-reference-shim"

__all__ = ["stft", "istft", "fft_frequencies", "power_to_db", "amplitude_to_db", "db_to_amplitude",
           "frames_to_samples", "frames_to_time", "time_to_frames", "to_mono", "load", "onset", "util"]


def _window(n_fft):
    return scipy.signal.get_window("hann", n_fft, fftbins=True)


def stft(y, *, n_fft=2048, hop_length=None, win_length=None, window="hann", center=True,
         dtype=None, pad_mode="constant", **_ignored):
    """Complex STFT, shape [1 + n_fft/2, frames]; frame t is centred on t * hop_length
    when `center` is set."""
    y = np.asarray(y)
    if y.ndim != 1:
        raise ValueError("this stft accepts mono signals only")
    hop = int(hop_length) if hop_length else n_fft // 4
    n_fft = int(n_fft)
    if win_length is None or int(win_length) == n_fft:
        win = scipy.signal.get_window(window, n_fft, fftbins=True)
    else:
        w = scipy.signal.get_window(window, int(win_length), fftbins=True)
        lpad = (n_fft - len(w)) // 2
        win = np.pad(w, (lpad, n_fft - len(w) - lpad))
    x = y.astype(np.float32 if y.dtype == np.float32 else np.float64)
    if center:
        mode = "constant" if pad_mode == "constant" else pad_mode
        x = np.pad(x, (n_fft // 2, n_fft // 2), mode=mode)
    if len(x) < n_fft:
        x = np.pad(x, (0, n_fft - len(x)))
    frames = 1 + (len(x) - n_fft) // hop
    view = np.lib.stride_tricks.sliding_window_view(x, n_fft)[::hop][:frames]
    out_dtype = dtype or (np.complex64 if x.dtype == np.float32 else np.complex128)
    out = np.empty((n_fft // 2 + 1, frames), dtype=out_dtype)
    block = 1024
    for s in range(0, frames, block):
        out[:, s:s + block] = scipy.fft.rfft(view[s:s + block] * win, axis=1).T
    return out


def istft(stft_matrix, *, hop_length=None, win_length=None, n_fft=None, window="hann",
          center=True, length=None, **_ignored):
    S = np.asarray(stft_matrix)
    n_fft = int(n_fft) if n_fft else 2 * (S.shape[0] - 1)
    hop = int(hop_length) if hop_length else n_fft // 4
    win = scipy.signal.get_window(window, n_fft, fftbins=True)
    frames = S.shape[1]
    total = n_fft + hop * (frames - 1)
    out = np.zeros(total)
    norm = np.zeros(total)
    blocks = scipy.fft.irfft(S.T, n=n_fft, axis=1) * win
    for i in range(frames):
        out[i * hop:i * hop + n_fft] += blocks[i]
        norm[i * hop:i * hop + n_fft] += win * win
    norm[norm < 1e-10] = 1.0
    out /= norm
    if center:
        out = out[n_fft // 2:]
    if length is not None:
        out = out[:length] if len(out) >= length else np.pad(out, (0, length - len(out)))
    elif center:
        out = out[:len(out) - n_fft // 2]
    return out


def fft_frequencies(*, sr=22050, n_fft=2048):
    return np.fft.rfftfreq(int(n_fft), 1.0 / float(sr))


def power_to_db(S, *, ref=1.0, amin=1e-10, top_db=80.0):
    S = np.asarray(S)
    if amin <= 0:
        raise ValueError("amin must be strictly positive")
    magnitude = np.abs(S) if np.iscomplexobj(S) else S
    ref_value = ref(magnitude) if callable(ref) else np.abs(ref)
    log_spec = 10.0 * np.log10(np.maximum(amin, magnitude))
    log_spec -= 10.0 * np.log10(np.maximum(amin, ref_value))
    if top_db is not None:
        if top_db < 0:
            raise ValueError("top_db must be non-negative")
        log_spec = np.maximum(log_spec, log_spec.max() - top_db)
    return log_spec


def amplitude_to_db(S, *, ref=1.0, amin=1e-5, top_db=80.0):
    magnitude = np.abs(np.asarray(S))
    ref_value = ref(magnitude) if callable(ref) else np.abs(ref)
    return power_to_db(np.square(magnitude), ref=ref_value ** 2, amin=amin ** 2, top_db=top_db)


def db_to_amplitude(S_db, *, ref=1.0):
    return ref * np.power(10.0, 0.05 * np.asarray(S_db))


def frames_to_samples(frames, *, hop_length=512, n_fft=None):
    offset = int(n_fft // 2) if n_fft else 0
    return (np.asanyarray(frames) * hop_length + offset).astype(int)


def frames_to_time(frames, *, sr=22050, hop_length=512, n_fft=None):
    return frames_to_samples(frames, hop_length=hop_length, n_fft=n_fft) / float(sr)


def time_to_frames(times, *, sr=22050, hop_length=512, n_fft=None):
    samples = (np.asanyarray(times) * float(sr)).astype(int)
    if n_fft:
        samples = samples - int(n_fft // 2)
    return np.floor(samples // hop_length).astype(int)


def to_mono(y):
    y = np.asarray(y)
    return y if y.ndim == 1 else np.mean(y, axis=0)


def load(path, *, sr=22050, mono=True, offset=0.0, duration=None, dtype=np.float32, **_ignored):
    """Reads audio through soundfile; returns (y, sr) with y as [channels, samples]
    when mono is False, like librosa."""
    import soundfile as sf
    from math import gcd

    data, rate = sf.read(path, dtype="float32", always_2d=True)
    start = int(round(offset * rate))
    stop = None if duration is None else start + int(round(duration * rate))
    y = data[start:stop].T
    if mono:
        y = y.mean(axis=0)
    if sr is not None and int(sr) != int(rate):
        g = gcd(int(sr), int(rate))
        y = scipy.signal.resample_poly(y, int(sr) // g, int(rate) // g, axis=-1)
        rate = int(sr)
    return y.astype(dtype), rate


# imported last: the submodules use the functions above
from . import util  # noqa: E402
from . import onset  # noqa: E402
