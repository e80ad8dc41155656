"""Song tempo for the Harlune reference engine's MIDI files.

The same method as the plug-in's own tempo display, so that the tempo written
into the MIDI files agrees with the tempo the user sees:

1. up to four sections of at most 20 s, spread over the song;
2. per section a spectral-flux onset curve (log-magnitude rises up to about
   12 kHz), an adaptive threshold, and a lag search that combines the
   curve's autocorrelation, how well a regular pulse grid fits the picked
   onsets, and how well the onset intervals fit whole multiples of the lag;
3. an octave-aware consensus across the sections: every section tempo and
   its half and double are hypotheses, the best-supported one is the
   reference, and the sections are folded onto it by octaves.

An autocorrelation that adds in each lag's multiples and leans towards
120 BPM lets a lag of one and a half beats win whenever even eighths make
every multiple of half a beat correlate, and so gives 2/3 of the tempo. This
search adds no multiples, prefers 78..178 BPM only mildly, and asks the
onsets to fit the pulse grid and the onset intervals to fit the lag.

The widths of the consensus scale with the tempo (a few tenths of a BPM
mean more at 80 BPM than at 200), so fast songs fold as readily as slow ones.
"""

import math

import numpy as np
import scipy.fft

LOWEST_BPM = 55.0
HIGHEST_BPM = 220.0
OCTAVE_FACTORS = (0.5, 1.0, 2.0)
# A section whose lag search ends on the 220 BPM edge is searched again up
# to this tempo (see analyse_section).
WIDE_HIGHEST_BPM = 300.0


def _round_half_away(value):
    return int(math.floor(abs(value) + 0.5)) * (1 if value >= 0 else -1)


def in_tempo_range(bpm):
    return LOWEST_BPM <= bpm <= HIGHEST_BPM


class FrameSettings:
    """Frame size, hop and lag range for one sample rate. The lag search
    covers 55 BPM up to `highest_bpm`."""

    def __init__(self, rate, highest_bpm=HIGHEST_BPM):
        high = rate > 64000.0
        self.fft_size = 4096 if high else 2048
        self.hop = 512 if high else 256
        self.frame_rate = rate / self.hop
        self.frames_per_minute = 60.0 * self.frame_rate
        top = math.floor(self.fft_size * 12000.0 / rate) if rate > 0 else 0.0
        self.highest_bin = 8 if top < 8 else int(min(top, self.fft_size // 2))
        self.threshold_half_width = max(2, _round_half_away(self.frame_rate * 0.45))
        self.min_lag = max(2, int(math.floor(self.frames_per_minute / highest_bpm)))
        self.max_lag_for_range = int(math.ceil(self.frames_per_minute / LOWEST_BPM))

    def max_lag(self, curve_length):
        return min(self.max_lag_for_range, curve_length // 3)


def plan_sections(length, rate):
    """(start sample, sample count) of the sections examined: one for a short
    song, otherwise four spread over it."""
    if length <= 0 or rate <= 0:
        return []
    duration = length / float(rate)
    window = 10.0 if duration < 10.0 else min(duration, 20.0)
    if duration <= window + 2.0:
        starts = [0.0]
    else:
        starts = [min(max(f * (duration - window), 0.0), duration - window) for f in (0.06, 0.31, 0.56, 0.81)]
    sections = []
    for start in starts:
        first = _round_half_away(start * rate)
        sections.append((first, _round_half_away(min(window * rate, length - first))))
    return sections


def onset_curve(mono, rate, settings, block_frames=1024):
    """Spectral flux of the frames that lie wholly inside the signal (no
    padding): per frame the sum of log-magnitude rises over bins 2..B, higher
    bins weighted a little more."""
    f, hop, top = settings.fft_size, settings.hop, settings.highest_bin
    x = np.asarray(mono, dtype=np.float32)
    if len(x) < f:
        return np.zeros(0)
    frames = 1 + (len(x) - f) // hop
    view = np.lib.stride_tricks.sliding_window_view(x, f)[::hop][:frames]
    # symmetric Hann, as the plug-in's framework window
    window = (0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(f) / (f - 1))).astype(np.float32)
    weight = 0.75 + 0.25 * np.sqrt(np.arange(2, top + 1) / float(top))
    levels = np.empty((frames, top - 1), dtype=np.float32)
    for start in range(0, frames, block_frames):
        spectrum = scipy.fft.rfft(view[start:start + block_frames] * window, axis=1)
        levels[start:start + block_frames] = np.log1p(np.abs(spectrum[:, 2:top + 1]).astype(np.float32))
    previous = np.vstack([np.zeros((1, top - 1), dtype=np.float32), levels[:-1]])
    rises = np.maximum(levels - previous, 0.0).astype(np.float64)
    return rises @ weight


def threshold_curve(curve, half_width):
    """What rises above 0.82 of the local mean, normalised to peak 1; empty
    when nothing does."""
    c = np.asarray(curve, dtype=np.float64)
    n = len(c)
    prefix = np.concatenate([[0.0], np.cumsum(c)])
    i = np.arange(n)
    lo = np.where(i > half_width, i - half_width, 0)
    hi = np.minimum(i + half_width + 1, n)
    local_mean = (prefix[hi] - prefix[lo]) / (hi - lo)
    strength = np.maximum(0.0, c - 0.82 * local_mean)
    peak = strength.max() if n else 0.0
    if peak <= 1e-10:
        return np.zeros(0)
    return strength / peak


def pick_onsets(e, frame_rate):
    """Distinct peaks of the curve above mean + 0.45 sd, strongest first,
    at least 0.2 s apart; returned in time order."""
    e = np.asarray(e, dtype=np.float64)
    n = len(e)
    if n < 4:
        return np.zeros(0, dtype=int)
    threshold = max(e.mean() + 0.45 * e.std(), 0.08)
    mid = e[1:-1]
    peaks = np.flatnonzero((mid >= e[:-2]) & (mid > e[2:]) & (mid >= threshold)) + 1
    order = peaks[np.argsort(-e[peaks], kind="stable")]
    spacing = max(2, _round_half_away(frame_rate * 0.2))
    taken = np.zeros(n, dtype=bool)
    accepted = []
    for p in order:
        if taken[max(0, p - spacing + 1):p + spacing].any():
            continue
        taken[p] = True
        accepted.append(p)
    return np.array(sorted(accepted), dtype=int)


def autocorrelation(e, lag):
    n = len(e)
    if lag + 8 >= n:
        return 0.0
    a, b = e[:n - lag], e[lag:]
    root = math.sqrt(float(np.dot(a, a)) * float(np.dot(b, b)))
    return 0.0 if root <= 1e-12 else float(np.dot(a, b)) / root


class _GridHits:
    """Per tolerance, which frames have an onset within that many frames."""

    def __init__(self, onsets, n):
        counts = np.zeros(n + 1, dtype=np.int64)
        np.add.at(counts, np.asarray(onsets, dtype=int) + 1, 1)
        self.cumulative = np.cumsum(counts)
        self.n = n
        self.cache = {}

    def near(self, tolerance):
        hit = self.cache.get(tolerance)
        if hit is None:
            p = np.arange(self.n)
            lo = np.clip(p - tolerance, 0, self.n)
            hi = np.clip(p + tolerance + 1, 0, self.n)
            hit = (self.cumulative[hi] - self.cumulative[lo]) > 0
            self.cache[tolerance] = hit
        return hit


def pulse_grid_score(e, onsets, lag, hits=None):
    """Best F-measure over all phases of a pulse with period `lag` frames:
    precision is the onset weight near a grid point, recall the share of grid
    points with an onset near them; 0..1."""
    onsets = np.asarray(onsets, dtype=int)
    if lag <= 0 or len(onsets) < 4:
        return 0.0
    weights = e[onsets]
    total = float(weights.sum())
    if total <= 1e-9:
        return 0.0
    n = len(e)
    tolerance = max(1, _round_half_away(0.12 * lag))
    # precision: onset weight per residue, summed over a circular window of
    # the tolerance around each phase
    per_residue = np.bincount(onsets % lag, weights=weights, minlength=lag)
    ring = np.concatenate([per_residue[-tolerance:], per_residue, per_residue[:tolerance]])
    cumulative = np.concatenate([[0.0], np.cumsum(ring)])
    near_weight = cumulative[2 * tolerance + 1:2 * tolerance + 1 + lag] - cumulative[:lag]
    precision = near_weight / total
    # recall: the grid points of phase p are the frames below n congruent to p
    if hits is None:
        hits = _GridHits(onsets, n)
    near = hits.near(tolerance)
    residues = np.arange(n) % lag
    points = np.bincount(residues, minlength=lag).astype(np.float64)
    found = np.bincount(residues, weights=near.astype(np.float64), minlength=lag)
    recall = np.where(points > 0, found / np.maximum(points, 1.0), 0.0)
    total_pr = precision + recall
    f = np.where(total_pr > 1e-9, 2.0 * precision * recall / np.where(total_pr > 1e-9, total_pr, 1.0), 0.0)
    return float(f.max())


def inter_onset_scores(onsets, lags):
    """Per lag: the mean fit of consecutive onset intervals to 1..4 times the
    lag, longer multiples counting a little less."""
    lags = np.asarray(lags, dtype=np.float64)
    if len(onsets) < 4:
        return np.zeros(len(lags))
    intervals = np.diff(np.asarray(onsets, dtype=np.float64))
    ratio = intervals[None, :] / lags[:, None]
    best = np.zeros_like(ratio)
    for m in range(1, 5):
        z = (ratio - m) / 0.12
        best = np.maximum(best, np.exp(-0.5 * z * z) / (1.0 + 0.15 * (m - 1)))
    return best.mean(axis=1)


def tempo_prior(bpm):
    """A mild preference for common tempos."""
    if 78.0 <= bpm <= 178.0:
        return 1.025
    if 72.0 <= bpm <= 185.0:
        return 1.0
    if 62.0 <= bpm <= 205.0:
        return 0.975
    return 0.94


def estimate_from_onset_strength(e, settings):
    """(bpm, confidence) of one section's thresholded onset curve, or None."""
    e = np.asarray(e, dtype=np.float64)
    n = len(e)
    min_lag, max_lag = settings.min_lag, settings.max_lag(n)
    if not max_lag > min_lag + 4:
        return None
    onsets = pick_onsets(e, settings.frame_rate)
    lags = np.arange(min_lag, max_lag + 1)
    hits = _GridHits(onsets, n) if len(onsets) >= 4 else None
    intervals = inter_onset_scores(onsets, lags)
    score = np.zeros(max_lag + 1)
    for lag, q in zip(lags, intervals):
        combined = 0.42 * autocorrelation(e, lag) + 0.25 * pulse_grid_score(e, onsets, lag, hits) + 0.33 * q
        score[lag] = combined * tempo_prior(settings.frames_per_minute / lag)
    best = min_lag + int(np.argmax(score[min_lag:max_lag + 1]))
    best_score = score[best]
    if not (min_lag < best < max_lag and best_score > 0.0):
        return None
    a, b, c = score[best - 1], best_score, score[best + 1]
    curvature = a - 2.0 * b + c
    offset = min(0.5, max(-0.5, (a - c) * 0.5 / curvature)) if abs(curvature) > 1e-12 else 0.0
    far = np.abs(lags - best) > 3
    second = float(score[lags[far]].max()) if far.any() else 0.0
    distinct = min(1.0, max(0.0, (best_score - second) / best_score * 2.2)) if best_score > 1e-9 else 0.0
    confidence = min(1.0, max(0.0, 0.68 * best_score + 0.12 + 0.2 * distinct))
    return settings.frames_per_minute / (best + offset), confidence


def section_onset_strength(mono, rate, settings):
    """The thresholded onset curve of one section, or None when the section
    is too short or has no onsets."""
    if rate <= 0 or len(mono) < 4 * settings.fft_size:
        return None
    curve = onset_curve(mono, rate, settings)
    if len(curve) < 128:
        return None
    strength = threshold_curve(curve, settings.threshold_half_width)
    return strength if strength.size else None


def analyse_section(mono, rate):
    """(bpm, confidence) of one section of a mono signal, or None.

    When the lag search finds nothing inside 55..220 BPM, typically because
    even eighths at 105..115 BPM put the strongest pulse right at the 220 BPM
    edge, the search is repeated up to WIDE_HIGHEST_BPM and a faster result
    is halved back into range."""
    settings = FrameSettings(rate)
    strength = section_onset_strength(mono, rate, settings)
    if strength is None:
        return None
    candidate = estimate_from_onset_strength(strength, settings)
    if candidate is None:
        candidate = estimate_from_onset_strength(strength, FrameSettings(rate, WIDE_HIGHEST_BPM))
        if candidate is not None:
            bpm, confidence = candidate
            while bpm > HIGHEST_BPM:
                bpm *= 0.5
            candidate = (bpm, confidence)
    return candidate


def _octave_weight(bpm, factor):
    """Halving a very fast tempo into 80..120 is slightly preferred, other
    octave moves are slightly penalised."""
    if factor == 1.0:
        return 1.0
    if factor == 0.5 and bpm >= 180.0 and 80.0 <= bpm * 0.5 <= 120.0:
        return 1.02
    return 0.94


def consensus(candidates):
    """Octave-aware consensus of (bpm, confidence) section candidates.
    Returns a dict with bpm, confidence, spreadBpm, variable and
    sectionCount, or None when there is nothing to agree on."""
    candidates = [(float(b), float(c)) for b, c in candidates]
    if not candidates:
        return None
    hypotheses = [b * v for b, _ in candidates for v in OCTAVE_FACTORS if in_tempo_range(b * v)]

    def nearest_variant(bpm, target):
        found = None
        for v in OCTAVE_FACTORS:
            tempo = bpm * v
            if in_tempo_range(tempo) and (found is None or abs(tempo - target) < found[1]):
                found = (tempo, abs(tempo - target), _octave_weight(bpm, v))
        return found

    reference, reference_value = 0.0, -1.0
    for h in hypotheses:
        width = 1.35 * h / 120.0
        total = 0.0
        for bpm, confidence in candidates:
            found = nearest_variant(bpm, h)
            if found is not None:
                z = found[1] / width
                total += max(confidence, 0.15) * found[2] * math.exp(-0.5 * z * z)
        value = tempo_prior(h) * total
        if value > reference_value:
            reference, reference_value = h, value

    tolerance = max(0.012 * reference, 1.2)
    width = 1.75 * reference / 120.0
    weight_sum = weighted_tempo = confidence_sum = 0.0
    agreeing = 0
    any_folded = False
    folded = []
    for bpm, confidence in candidates:
        tempo, weight, distance = bpm, 1.0, abs(bpm - reference)
        for v in OCTAVE_FACTORS:
            variant = bpm * v
            if in_tempo_range(variant) and abs(variant - reference) < distance:
                tempo, weight, distance = variant, _octave_weight(bpm, v), abs(variant - reference)
        z = distance / width
        w = max(confidence, 0.12) * weight * math.exp(-0.5 * z * z)
        any_folded = any_folded or abs(tempo - bpm) > max(0.1 * bpm, 1.0)
        agreeing += distance <= tolerance
        weight_sum += w
        weighted_tempo += w * tempo
        confidence_sum += confidence
        folded.append((tempo, w))
    if weight_sum <= 1e-9:
        return None
    bpm = weighted_tempo / weight_sum
    spread = math.sqrt(sum(w * (t - bpm) ** 2 for t, w in folded) / weight_sum)
    count = float(len(candidates))
    agreement = agreeing / count
    confidence = min(1.0, max(0.0, 0.68 * confidence_sum / count + 0.32 * agreement))
    if any_folded:
        confidence = min(0.88 * confidence, 0.78)
    return {"bpm": bpm, "confidence": confidence, "spreadBpm": spread,
            "variable": spread > 0.75 or agreement < 0.66, "sectionCount": len(candidates)}


def estimate_tempo(length, rate, read_section):
    """The consensus tempo of a song of `length` samples (see consensus), or
    None when no section gives a usable tempo or the result lies outside
    55..220 BPM. `read_section(first, count)` returns the mono samples of
    one section, so only the sections need to be read."""
    candidates = []
    for first, count in plan_sections(length, rate):
        candidate = analyse_section(np.asarray(read_section(first, count), dtype=np.float32), rate)
        if candidate is not None and in_tempo_range(candidate[0]) and candidate[1] > 0.05:
            candidates.append(candidate)
    result = consensus(candidates)
    if result is None or not in_tempo_range(result["bpm"]):
        return None
    return result


def estimate_signal_tempo(mono, rate):
    """estimate_tempo of a mono signal held in memory."""
    mono = np.asarray(mono, dtype=np.float32)
    return estimate_tempo(len(mono), rate, lambda first, count: mono[first:first + count])
