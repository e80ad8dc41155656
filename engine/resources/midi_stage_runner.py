# Harlune MIDI stage runner: runs one engine script of the MIDI extraction
# inside the job folder, with every cache and temporary write routed into
# writable folders, a heartbeat while the stage computes, and a cached
# band-onset function for the drum analyser.
import os
import runpy
import sys
import threading
import time

if len(sys.argv) < 2:
    sys.exit("Missing MIDI engine target script")

target = os.path.abspath(sys.argv[1])
job_root = os.path.dirname(os.path.abspath(__file__))
cache_root = os.path.join(os.path.dirname(os.path.dirname(job_root)), "_midi_runtime_cache")
temp_root = os.path.join(job_root, "_midi_tmp")
os.makedirs(cache_root, exist_ok=True)
os.makedirs(temp_root, exist_ok=True)

# The installed engine is read-only while a DAW runs.
os.environ["PYTHONDONTWRITEBYTECODE"] = "1"
os.environ["NUMBA_CACHE_DIR"] = os.path.join(cache_root, "numba")
os.environ["MPLCONFIGDIR"] = os.path.join(cache_root, "matplotlib")
os.environ["XDG_CACHE_HOME"] = os.path.join(cache_root, "xdg")
os.environ["HF_HOME"] = os.path.join(cache_root, "huggingface")
os.environ["TORCH_HOME"] = os.path.join(cache_root, "torch")
os.environ["TMP"] = temp_root
os.environ["TEMP"] = temp_root
if os.name != "nt":
    os.environ["TMPDIR"] = temp_root  # what POSIX tools and tempfile read first
import tempfile
tempfile.tempdir = None

sys.dont_write_bytecode = True
started = time.monotonic()
stop_heartbeat = threading.Event()


class LineWriter:
    """The target's standard output, passed on in whole lines.

    print() writes its text and its line end in two calls, so a heartbeat
    written between them would land inside the target's line and spoil both
    lines for the reader. Whole lines go out under the lock the heartbeat
    also takes; a partial line goes out only when the target flushes it."""

    def __init__(self, stream, lock):
        self._stream = stream
        self._lock = lock
        self._pending = ""

    def write(self, text):
        with self._lock:
            self._pending += text
            end = self._pending.rfind("\n")
            if end >= 0:
                self._stream.write(self._pending[:end + 1])
                self._pending = self._pending[end + 1:]
                self._stream.flush()
        return len(text)

    def flush(self):
        with self._lock:
            if self._pending:
                self._stream.write(self._pending)
                self._pending = ""
            self._stream.flush()

    def emit_line(self, line):
        with self._lock:
            self._stream.write(line + "\n")
            self._stream.flush()

    def __getattr__(self, name):
        return getattr(self._stream, name)


output = LineWriter(sys.stdout, threading.Lock())
sys.stdout = output


def emit(line):
    output.emit_line(line)


def heartbeat():
    name = os.path.basename(target)
    beat = 1
    while True:
        # Deadlines from the start time: no drift, never early.
        while True:
            left = started + 2.0 * beat - time.monotonic()
            if left <= 0:
                break
            if stop_heartbeat.wait(left):
                return
        emit("HEARTBEAT|%d|%s" % (int(time.monotonic() - started), name))
        beat += 1


def make_cached_band_onsets(librosa, np, engine_envelope=None):
    # engine_envelope: the analyser's own onset envelope of a band's
    # magnitude rows, when its engine has one for this STFT; the copy below
    # serves the engines that do not (the runner ships with the plug-in and
    # meets every installed engine version).
    hop, n_fft = 256, 2048
    block_frames = 1024
    cache = {}

    def magnitude(y):
        # The stock analyser's centred STFT magnitude, computed in blocks of
        # frames (an uncentred STFT of each block's stretch of the padded
        # signal) and kept as float32: a full-song complex spectrum would be
        # several hundred MB.
        x = np.pad(np.asarray(y, dtype=np.float32), (n_fft // 2, n_fft // 2))
        if len(x) < n_fft:
            x = np.pad(x, (0, n_fft - len(x)))
        frames = 1 + (len(x) - n_fft) // hop
        out = np.empty((n_fft // 2 + 1, frames), dtype=np.float32)
        for s in range(0, frames, block_frames):
            count = min(block_frames, frames - s)
            piece = x[s * hop:(s + count - 1) * hop + n_fft]
            out[:, s:s + count] = np.abs(librosa.stft(piece, n_fft=n_fft, hop_length=hop, center=False))
        return out

    def band_envelope(S, rows):
        # The stock onset envelope of the band (dB relative to its peak, floor
        # 80 dB below it; mean positive rise per frame, shifted by the lag plus
        # the STFT centring as librosa's onset_strength does), computed a block
        # of frames at a time: whole-band dB and difference arrays in float64
        # would take several times the cached spectrum.
        first = np.flatnonzero(rows)[0]
        band = S[first:first + int(np.count_nonzero(rows))]
        frames = band.shape[1]
        peak = max(float(band[:, s:s + block_frames].max()) for s in range(0, frames, block_frames)) + 1e-8
        floor = float(librosa.amplitude_to_db(np.array([peak]), ref=peak, top_db=None)[0]) - 80.0
        env = np.zeros(frames)
        previous = None
        for s in range(0, frames, block_frames):
            db = librosa.amplitude_to_db(band[:, s:s + block_frames] + 1e-8, ref=peak, top_db=None)
            db = np.maximum(np.asarray(db, dtype=np.float64), floor)
            joined = db if previous is None else np.concatenate([previous, db], axis=1)
            rise = np.maximum(0.0, joined[:, 1:] - joined[:, :-1]).mean(axis=0)
            start = s + 1 if previous is None else s
            env[start:start + len(rise)] = rise
            previous = db[:, -1:]
        lead = 1 + n_fft // (2 * hop)
        return np.concatenate([np.zeros(lead), env[1:frames - lead + 1]]) if frames > lead else np.zeros(frames)

    def band_onsets(y, sr, low, high, delta):
        key = (id(y), int(sr))
        entry = cache.get(key)
        if entry is None or entry[0] is not y:
            # One entry, holding the signal itself: its id cannot be reused
            # by another array while cached, and a song's spectrogram is
            # large enough that older ones must not pile up.
            cache.clear()
            entry = (y, magnitude(y), librosa.fft_frequencies(sr=int(sr), n_fft=n_fft))
            cache[key] = entry
        S, freqs = entry[1], entry[2]
        rows = (freqs >= low) & (freqs < high)
        if not np.any(rows):
            return np.array([]), np.array([])  # a band above Nyquist has no rows to reference
        if engine_envelope is not None:
            first = np.flatnonzero(rows)[0]
            env = engine_envelope(S[first:first + int(np.count_nonzero(rows))])
        else:
            env = band_envelope(S, rows)
        frames = librosa.onset.onset_detect(onset_envelope=env, sr=sr, hop_length=hop,
                                            pre_max=3, post_max=3, pre_avg=7, post_avg=7,
                                            delta=delta, wait=3, backtrack=False)
        if len(frames) == 0:
            return np.array([]), np.array([])
        return librosa.frames_to_time(frames, sr=sr, hop_length=hop), env[frames]

    return band_onsets


threading.Thread(target=heartbeat, name="HRL MIDI heartbeat", daemon=True).start()
try:
    emit("PROGRESS:1:Private MIDI runtime started")
    sys.argv = [target] + sys.argv[2:]
    # Started directly, a script finds its own folder first on the path.
    sys.path.insert(0, os.path.dirname(target))
    namespace = runpy.run_path(target, run_name="hrl_midi_engine")
    main = namespace.get("main")
    if main is None:
        sys.exit("MIDI engine script has no main(): " + target)
    if os.path.basename(target).lower() == "analyze_midi.py":
        g = main.__globals__
        same_stft = g.get("N_FFT") == 2048 and g.get("HOP") == 256
        envelope = g.get("band_envelope") if same_stft else None
        g["band_onsets"] = make_cached_band_onsets(g["librosa"], g["np"], envelope if callable(envelope) else None)
    result = main()
    if result is not None and result != 0:
        sys.exit(int(result))
finally:
    stop_heartbeat.set()
    output.flush()
