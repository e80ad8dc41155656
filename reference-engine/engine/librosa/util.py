"""librosa.util.peak_pick with librosa's semantics (frame units)."""

import numpy as np
import scipy.ndimage


def peak_pick(x, *, pre_max, post_max, pre_avg, post_avg, delta, wait):
    x = np.asarray(x, dtype=np.float64)
    if x.ndim != 1:
        raise ValueError("input array must be one-dimensional")
    if x.size == 0:
        return np.array([], dtype=int)
    pre_max, post_max = int(np.ceil(pre_max)), int(np.ceil(post_max))
    pre_avg, post_avg = int(np.ceil(pre_avg)), int(np.ceil(post_avg))
    wait = int(np.ceil(wait))
    max_length = max(1, pre_max + post_max)
    max_origin = int(np.ceil(0.5 * (pre_max - post_max)))
    mov_max = scipy.ndimage.maximum_filter1d(x, max_length, mode="constant", origin=max_origin, cval=x.min())
    avg_length = max(1, pre_avg + post_avg)
    avg_origin = int(np.ceil(0.5 * (pre_avg - post_avg)))
    mov_avg = scipy.ndimage.uniform_filter1d(x, avg_length, mode="nearest", origin=avg_origin)
    # the moving average is truncated (not padded) at both ends
    n = 0
    while n - pre_avg < 0 and n < x.shape[0]:
        mov_avg[n] = np.mean(x[max(0, n - pre_avg):n + post_avg])
        n += 1
    n = max(0, x.shape[0] - post_avg)
    while n < x.shape[0]:
        mov_avg[n] = np.mean(x[max(0, n - pre_avg):n + post_avg])
        n += 1
    detections = x * (x == mov_max)
    detections = detections * (detections >= (mov_avg + delta))
    peaks = []
    last = -np.inf
    for i in np.nonzero(detections)[0]:
        if i > last + wait:
            peaks.append(i)
            last = i
    return np.array(peaks, dtype=int)
