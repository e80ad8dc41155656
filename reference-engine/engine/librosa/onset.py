"""librosa.onset.onset_strength and onset_detect, spectral-flux style."""

import numpy as np

from . import util as _util


def onset_strength(*, y=None, sr=22050, S=None, lag=1, max_size=1, ref=None, detrend=False,
                   center=True, feature=None, aggregate=None, n_fft=2048, hop_length=512, **_ignored):
    """Mean positive first difference of a (log) spectrogram along time.

    With `S` given it is used as it is (expected in dB, shape [bins, frames]).
    With only `y`, a log-power spectrogram is computed first. The result is
    shifted by lag + n_fft // (2 * hop_length) frames when `center` is set, as
    librosa does, and trimmed to the number of input frames.
    """
    from . import stft, power_to_db

    if S is None:
        if y is None:
            raise ValueError("either y or S must be given")
        S = power_to_db(np.abs(stft(np.asarray(y), n_fft=n_fft, hop_length=hop_length)) ** 2)
    S = np.atleast_2d(np.asarray(S, dtype=np.float64))
    lag = int(lag)
    if S.shape[-1] <= lag:
        return np.zeros(S.shape[-1])
    if ref is None:
        if int(max_size) <= 1:
            ref = S
        else:
            import scipy.ndimage

            ref = scipy.ndimage.maximum_filter1d(S, int(max_size), axis=-2)
    env = np.maximum(0.0, S[..., lag:] - ref[..., :-lag])
    env = (aggregate or np.mean)(env, axis=-2)
    pad = lag + (n_fft // (2 * hop_length) if center else 0)
    env = np.pad(env, (int(pad), 0), mode="constant")
    if detrend:
        import scipy.signal

        env = scipy.signal.lfilter([1.0, -1.0], [1.0, -0.99], env, axis=-1)
    if center:
        env = env[: S.shape[-1]]
    return env


def onset_detect(*, y=None, sr=22050, onset_envelope=None, hop_length=512, backtrack=False,
                 energy=None, units="frames", normalize=True, **kwargs):
    """Peak-picks the onset envelope. Peak-picking parameters (pre_max, post_max,
    pre_avg, post_avg, delta, wait) are in frames, as in librosa."""
    if onset_envelope is None:
        if y is None:
            raise ValueError("either y or onset_envelope must be given")
        onset_envelope = onset_strength(y=y, sr=sr, hop_length=hop_length)
    env = np.asarray(onset_envelope, dtype=np.float64).copy()
    if env.size == 0 or not np.any(env):
        onsets = np.array([], dtype=int)
    else:
        if normalize:
            env = env - env.min()
            top = env.max()
            if top > 0:
                env = env / top
        kwargs.setdefault("pre_max", 0.03 * sr // hop_length)
        kwargs.setdefault("post_max", 0.00 * sr // hop_length + 1)
        kwargs.setdefault("pre_avg", 0.10 * sr // hop_length)
        kwargs.setdefault("post_avg", 0.10 * sr // hop_length + 1)
        kwargs.setdefault("wait", 0.03 * sr // hop_length)
        kwargs.setdefault("delta", 0.07)
        onsets = _util.peak_pick(env, **kwargs)
        if backtrack:
            src = env if energy is None else np.asarray(energy)
            minima = np.flatnonzero((src[1:-1] <= src[:-2]) & (src[1:-1] < src[2:])) + 1
            minima = np.concatenate([[0], minima])
            idx = np.searchsorted(minima, onsets, side="right") - 1
            onsets = minima[np.clip(idx, 0, None)]
    if units == "frames":
        return onsets
    from . import frames_to_samples, frames_to_time

    if units == "samples":
        return frames_to_samples(onsets, hop_length=hop_length)
    if units == "time":
        return frames_to_time(onsets, sr=sr, hop_length=hop_length)
    raise ValueError("invalid units: %s" % units)
