"""The trained note-transcription model of the reference engine: Spotify's
Basic Pitch (Apache-2.0), installed from its npm package at install time
into ENGINE_ROOT/note_models/basic-pitch-1.0.1 and evaluated with the
engine's own TF.js graph interpreter (hrl_tfjs_graph).

The model sees 22050 Hz mono audio in windows of 43844 samples that
overlap by 30 frames of 256 samples, and returns per frame (86 a second):
onset and note probabilities for the 88 piano keys and a pitch contour of
264 bins (three per semitone). Notes come from those maps the way the
package's own JavaScript makes them (onset threshold, frame threshold,
minimum note length, inferred onsets, the "melodia" pass for notes without
a clear onset), without pitch bends. Frame times are exact (each window
advances 36164 samples), where the package approximates the drift.

Without the installed files `load_default` returns None and the stages
keep their signal-processing transcription.
"""

import os

import numpy as np

import hrl_tfjs_graph as graph

MODEL_ID = "basic-pitch-1.0.1"
SAMPLE_RATE = 22050
FFT_HOP = 256
WINDOW = SAMPLE_RATE * 2 - FFT_HOP  # 43844 samples
OVERLAP_FRAMES = 30
HALF_OVERLAP = OVERLAP_FRAMES // 2
WINDOW_HOP = WINDOW - OVERLAP_FRAMES * FFT_HOP  # 36164 samples
FRAMES_PER_WINDOW = 172
KEPT_FRAMES = FRAMES_PER_WINDOW - OVERLAP_FRAMES
MIDI_OFFSET = 21
OUTPUTS = ("Identity_2", "Identity_1", "Identity")  # onsets, notes (frames), contours


def model_dir(engine_root):
    return os.path.join(engine_root, "note_models", MODEL_ID)


def load_default(engine_root=None):
    """The installed model, or None when it is not installed or unreadable."""
    root = engine_root or os.path.dirname(os.path.abspath(__file__))
    folder = model_dir(root)
    if not os.path.isfile(os.path.join(folder, "model.json")):
        return None
    try:
        return graph.GraphModel(folder)
    except graph.GraphError:
        return None


def resample_22050(signal, rate):
    import hrl_refdsp as dsp

    return dsp.resample_to(np.asarray(signal, dtype=np.float32), int(rate), SAMPLE_RATE)


def infer(model, audio, batch=1, workers=None, on_progress=None):
    """Runs the model over 22050 Hz mono audio. Returns (onsets, frames,
    contours, times): [n, 88], [n, 88], [n, 264] and the time in seconds of
    each frame, n = len(audio) * 86.13 / 22050.

    Batches of windows run on `workers` threads (default: up to two, one per
    core; the matrix products and array copies release the interpreter
    lock), at most `workers` batches in flight."""
    audio = np.asarray(audio, dtype=np.float32)
    padded = np.concatenate([np.zeros(OVERLAP_FRAMES * FFT_HOP // 2, dtype=np.float32), audio])
    count = max(1, int(np.ceil(len(padded) / float(WINDOW_HOP))))
    wanted = int(len(audio) * (SAMPLE_RATE // FFT_HOP) / float(SAMPLE_RATE))
    if workers is None:
        workers = max(1, min(2, os.cpu_count() or 1))

    def run_batch(first):
        idx = range(first, min(count, first + batch))
        windows = np.zeros((len(idx), WINDOW, 1), dtype=np.float32)
        for k, w in enumerate(idx):
            chunk = padded[w * WINDOW_HOP:w * WINDOW_HOP + WINDOW]
            windows[k, :len(chunk), 0] = chunk
        outs = model.run({model.input_name: windows}, list(OUTPUTS))
        return [out[:, HALF_OVERLAP:FRAMES_PER_WINDOW - HALF_OVERLAP].reshape(-1, out.shape[2]) for out in outs]

    parts = ([], [], [])
    firsts = list(range(0, count, batch))

    def collect(first, outs):
        for store, out in zip(parts, outs):
            store.append(out)
        if on_progress is not None:
            on_progress(min(count, first + batch) / float(count))

    if workers <= 1 or len(firsts) <= 1:
        for first in firsts:
            collect(first, run_batch(first))
    else:
        from concurrent.futures import ThreadPoolExecutor

        with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="HRL note model") as pool:
            pending = []
            for first in firsts:
                pending.append((first, pool.submit(run_batch, first)))
                if len(pending) >= workers:
                    done_first, future = pending.pop(0)
                    collect(done_first, future.result())
            for done_first, future in pending:
                collect(done_first, future.result())
    onsets, frames, contours = (np.concatenate(p)[:wanted] for p in parts)
    k = np.arange(len(onsets))
    times = ((k // KEPT_FRAMES) * WINDOW_HOP + (k % KEPT_FRAMES) * FFT_HOP) / float(SAMPLE_RATE)
    return onsets, frames, contours, times


def _inferred_onsets(onsets, frames, n_diff=2):
    diffs = []
    for n in range(1, n_diff + 1):
        shifted = np.vstack([np.zeros((n, frames.shape[1]), dtype=frames.dtype), frames])
        diffs.append(shifted[n:] - shifted[:-n])
    diff = np.min(diffs, axis=0)
    diff[diff < 0] = 0
    diff[:n_diff] = 0
    top = diff.max()
    if top > 0:
        diff = diff * (max(onsets.max(), 0.0) / top)
    return np.maximum(onsets, diff)


def notes_from_maps(onsets, frames, times, onset_thresh=0.5, frame_thresh=0.3, min_note_len=11,
                    infer_onsets=True, melodia=True, energy_tolerance=11, min_pitch=None, max_pitch=None):
    """Note events [(start s, end s, MIDI pitch, amplitude)] from the model's
    onset and note maps, following the package's outputToNotesPoly."""
    onsets = np.array(onsets, dtype=np.float32)
    frames = np.array(frames, dtype=np.float32)
    n_frames = len(frames)
    if n_frames < 3:
        return []
    if max_pitch is not None:
        onsets[:, max(0, max_pitch + 1 - MIDI_OFFSET):] = 0
        frames[:, max(0, max_pitch + 1 - MIDI_OFFSET):] = 0
    if min_pitch is not None:
        onsets[:, :max(0, min_pitch - MIDI_OFFSET)] = 0
        frames[:, :max(0, min_pitch - MIDI_OFFSET)] = 0
    inferred = _inferred_onsets(onsets, frames) if infer_onsets else onsets
    # strict local maxima in time (argrelmax, order 1; edges compare with their one neighbour)
    peak = np.ones_like(inferred, dtype=bool)
    peak[1:] &= inferred[1:] > inferred[:-1]
    peak[:-1] &= inferred[:-1] > inferred[1:]
    starts, pitches = np.nonzero(peak & (inferred > onset_thresh))
    order = np.lexsort((pitches, starts))[::-1]  # the package walks them latest first
    remaining = frames.copy()
    top = frames.shape[1] - 1
    notes = []
    for s, p in zip(starts[order], pitches[order]):
        if s >= n_frames - 1:
            continue
        i = s + 1
        k = 0
        while i < n_frames - 1 and k < energy_tolerance:
            k = k + 1 if remaining[i, p] < frame_thresh else 0
            i += 1
        i -= k
        if i - s <= min_note_len:
            continue
        remaining[s:i, p] = 0
        if p < top:
            remaining[s:i, p + 1] = 0
        if p > 0:
            remaining[s:i, p - 1] = 0
        notes.append((s, i, p, float(frames[s:i, p].mean())))
    if melodia:
        # The package repeatedly takes the global maximum of the energy left;
        # energy is only ever zeroed, so walking the candidates from the
        # largest down and skipping zeroed cells visits the same cells.
        cand_t, cand_p = np.nonzero(remaining > frame_thresh)
        values = remaining[cand_t, cand_p]
        for idx in np.argsort(-values, kind="stable"):
            i_mid, p = int(cand_t[idx]), int(cand_p[idx])
            if remaining[i_mid, p] <= frame_thresh:
                continue
            remaining[i_mid, p] = 0
            i, k = i_mid + 1, 0
            while i < n_frames - 1 and k < energy_tolerance:
                k = k + 1 if remaining[i, p] < frame_thresh else 0
                remaining[i, max(0, p - 1):p + 2] = 0
                i += 1
            i_end = i - 1 - k
            i, k = i_mid - 1, 0
            while i > 0 and k < energy_tolerance:
                k = k + 1 if remaining[i, p] < frame_thresh else 0
                remaining[i, max(0, p - 1):p + 2] = 0
                i -= 1
            i_start = i + 1 + k
            if i_end - i_start <= min_note_len:
                continue
            notes.append((i_start, i_end, p, float(frames[i_start:i_end, p].mean())))
    step = times[1] - times[0] if len(times) > 1 else FFT_HOP / float(SAMPLE_RATE)

    def at(frame):
        return float(times[frame]) if frame < len(times) else float(times[-1] + (frame - len(times) + 1) * step)

    out = [(at(s), at(e), int(p) + MIDI_OFFSET, a) for s, e, p, a in notes]
    out.sort()
    return out


def model_notes(model, signal, rate, **kwargs):
    """Notes of a mono signal at any rate, with the package's thresholds."""
    onsets, frames, _, times = infer(model, resample_22050(signal, rate))
    return notes_from_maps(onsets, frames, times, **kwargs)


def lowest_line(notes, min_gap=0.0):
    """One note at a time: where notes overlap, the lowest one is kept and a
    higher note that starts while it sounds is dropped."""
    kept = []
    for note in sorted(notes, key=lambda n: (n[0], n[2])):
        if kept and note[0] < kept[-1][1] - min_gap:
            if note[2] < kept[-1][2]:
                prev = kept[-1]
                if note[0] - prev[0] < 0.05:
                    kept[-1] = note
                else:
                    kept[-1] = (prev[0], note[0], prev[2], prev[3])
                    kept.append(note)
            continue
        kept.append(note)
    return kept
