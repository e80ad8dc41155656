"""Tempo and drum MIDI analysis of the Harlune DSP reference engine (MIDI stage 2).

    analyze_midi.py --project FOLDER

Reads FOLDER/stems/drums.wav (written by separate.py), estimates the song's
tempo and writes FOLDER/midi/drums_type1.mid: General MIDI kick (36), snare
(38) and closed hi-hat (42) on channel 10, from onsets in three frequency
bands. The tempo and the events also go to FOLDER/midi_temp/drums_analysis.json
for the later stages, which write the same tempo into every MIDI file.

The tempo comes from the whole mix, rebuilt from the four stems (they add up
to the source), with the plug-in's own method (hrl_tempo), so the MIDI files
carry the tempo the plug-in shows. The drum stem alone is used when the other
stems are missing, and 120 BPM when no section shows a usable beat.

Module-level names other tools rely on: `main`, `band_onsets(signal, sr,
low, high, delta)` and the globals `np` and `librosa` (the engine's small
numpy/scipy stand-in for librosa), so a wrapper may swap `band_onsets` for
its own version.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The engine runs its own threads: one BLAS thread per matrix product keeps
# a multi-threaded BLAS (OpenBLAS) from sharing two busy cores four ways.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import librosa  # noqa: E402  (the engine's own shim module)
import hrl_refdsp as dsp  # noqa: E402
import hrl_tempo  # noqa: E402

HOP = 256
N_FFT = 2048

# (name, GM note, low Hz, high Hz, peak-picking delta)
DRUM_BANDS = (
    ("kick", 36, 30.0, 100.0, 0.07),
    ("snare", 38, 1000.0, 5000.0, 0.07),
    ("hat", 42, 6000.0, 16000.0, 0.07),
)


def band_magnitude(signal, sr, rows, block_frames=1024):
    """Centred Hann STFT magnitude (n_fft N_FFT, hop HOP) of the selected
    frequency rows only, [rows, frames] float32, computed in blocks of frames
    so that no full-song spectrum is held."""
    x = np.pad(np.asarray(signal, dtype=np.float32), (N_FFT // 2, N_FFT // 2))
    if len(x) < N_FFT:
        x = np.pad(x, (0, N_FFT - len(x)))
    frames = 1 + (len(x) - N_FFT) // HOP
    view = np.lib.stride_tricks.sliding_window_view(x, N_FFT)[::HOP][:frames]
    window = dsp.hann(N_FFT).astype(np.float32)
    out = np.empty((int(np.count_nonzero(rows)), frames), dtype=np.float32)
    for start in range(0, frames, block_frames):
        spectrum = np.fft.rfft(view[start:start + block_frames] * window, axis=1)
        out[:, start:start + block_frames] = np.abs(spectrum[:, rows]).T
    return out


def band_envelope(band, block_frames=1024):
    """Onset envelope of a band magnitude [rows, frames]: dB relative to the
    band's peak with a floor 80 dB below it, mean positive rise per frame,
    shifted by one frame plus the STFT centring (librosa's onset_strength of
    the dB spectrogram). Computed a block of frames at a time, since float64
    dB and difference arrays of a whole song's band are several times the
    band itself."""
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
    lead = 1 + N_FFT // (2 * HOP)
    return np.concatenate([np.zeros(lead), env[1:frames - lead + 1]]) if frames > lead else np.zeros(frames)


def band_onsets(signal, sr, low, high, delta):
    """Onsets of one frequency band: spectral flux of the band's dB spectrogram,
    peak-picked. Returns (onset times in seconds, envelope values at them)."""
    freqs = librosa.fft_frequencies(sr=sr, n_fft=N_FFT)
    rows = (freqs >= low) & (freqs < high)
    if not np.any(rows):
        return np.array([]), np.array([])
    env = band_envelope(band_magnitude(signal, sr, rows))
    frames = librosa.onset.onset_detect(onset_envelope=env, sr=sr, hop_length=HOP, pre_max=3, post_max=3,
                                        pre_avg=7, post_avg=7, delta=delta, wait=3, backtrack=False)
    if len(frames) == 0:
        return np.array([]), np.array([])
    return librosa.frames_to_time(frames, sr=sr, hop_length=HOP), env[frames]


def band_features(signal, sr, bands, hop_seconds=0.005, block_frames=2048):
    """Per band and 5 ms frame: linear power, and spectral flatness (geometric
    over arithmetic mean of the magnitudes; near 0.8 for noise such as snare
    wires and hats, low for tones). n_fft 1024, computed in blocks of frames
    so that no full-song spectrum is held."""
    hop = max(1, int(round(hop_seconds * sr)))
    n_fft = 1024
    freqs = dsp.fft_frequencies(sr, n_fft)
    x = np.pad(np.asarray(signal, dtype=np.float32), (n_fft // 2, n_fft // 2 + hop))
    frames = 1 + len(signal) // hop
    view = np.lib.stride_tricks.sliding_window_view(x, n_fft)[::hop][:frames]
    window = dsp.hann(n_fft)
    power = {name: np.zeros(frames) for name, _, _, _, _ in bands}
    flatness = {name: np.zeros(frames) for name, _, _, _, _ in bands}
    rows = {name: (freqs >= low) & (freqs < high) for name, _, low, high, _ in bands}
    for start in range(0, frames, block_frames):
        spectrum = np.abs(np.fft.rfft(view[start:start + block_frames] * window, axis=1)).astype(np.float32)
        for name, sel in rows.items():
            if not np.any(sel):
                continue
            band = spectrum[:, sel]
            end = start + band.shape[0]
            power[name][start:end] = (band.astype(np.float64) ** 2).sum(axis=1)
            flatness[name][start:end] = np.exp(np.mean(np.log(band + 1e-9), axis=1)) / (band.mean(axis=1) + 1e-9)
    return power, flatness, hop / float(sr)


def sub_bass_power(signal, sr, low=30.0, high=60.0, window_seconds=0.093, hop_seconds=0.005, block_frames=4096):
    """Power between `low` and `high` Hz per frame, from a Hann window of
    `window_seconds` centred on each frame, computed on the signal
    decimated to about 1 kHz (cheap, and the band is far below its
    Nyquist). Returns (power, frame seconds)."""
    small, rate = dsp.decimate_for_analysis(signal, sr, 1000.0)
    n_fft = max(8, int(round(window_seconds * rate)))
    hop = max(1, int(round(hop_seconds * rate)))
    freqs = np.fft.rfftfreq(n_fft, 1.0 / rate)
    rows = (freqs >= low) & (freqs < high)
    x = np.pad(np.asarray(small, dtype=np.float32), (n_fft // 2, n_fft // 2 + hop))
    frames = 1 + len(small) // hop
    view = np.lib.stride_tricks.sliding_window_view(x, n_fft)[::hop][:frames]
    window = dsp.hann(n_fft)
    power = np.zeros(frames)
    for start in range(0, frames, block_frames):
        spectrum = np.fft.rfft(view[start:start + block_frames] * window, axis=1)[:, rows]
        power[start:start + len(spectrum)] = (np.abs(spectrum) ** 2).sum(axis=1)
    return power, hop / float(rate)


def onset_rise(power, frame_seconds, t):
    """Increase of band power at an onset: the peak just after it minus the
    level just before it."""
    f = int(round(t / frame_seconds))
    post = power[max(0, f - 2):f + int(0.06 / frame_seconds) + 1]
    pre = power[max(0, f - int(0.06 / frame_seconds)):max(0, f - int(0.015 / frame_seconds))]
    if post.size == 0:
        return 0.0
    return float(post.max() - (pre.mean() if pre.size else 0.0))


def refine_onset(power, frame_seconds, t, share=0.5):
    """Onset time from the band's power envelope: the first frame, going back
    from the local peak, that still holds `share` of the rise from the
    lowest power before the peak (a hit on a held note starts from that
    note's level, not from silence). Independent of the spectral-flux frame
    offsets."""
    f = int(round(t / frame_seconds))
    a = max(0, f - int(0.04 / frame_seconds))
    b = min(len(power), f + int(0.06 / frame_seconds) + 1)
    if b <= a:
        return t
    peak_index = a + int(np.argmax(power[a:b]))
    floor = float(power[a:peak_index + 1].min())
    half = floor + share * (power[peak_index] - floor)
    i = peak_index
    while i > a and power[i - 1] >= half:
        i -= 1
    return i * frame_seconds


def merge_close(times, strengths, gap=0.05):
    """One event per hit: detections closer than `gap` seconds are one hit."""
    merged = []
    for t, s in sorted(zip(times, strengths)):
        if merged and t - merged[-1][0] < gap:
            if s > merged[-1][1]:
                merged[-1] = (merged[-1][0], s)
            continue
        merged.append((t, s))
    return merged


NOISY_BANDS = ("snare", "hat")

# A kick is a burst of sub-bass: its body sinks below 50 Hz and dies within
# a few tens of milliseconds, while a bass note's fundamental mostly lies
# higher (or, lower, keeps sounding) and a plucked note's attack click is
# gone at once. So a low-band onset is a kick when the power between 30 and
# 50 Hz rises by at least KICK_MIN_SUB_RISE of the song's strong sub-bass
# rises (the 90th percentile over the onsets) and 60 ms after its peak
# holds between KICK_MIN_SUB_DECAY and KICK_MAX_SUB_DECAY of it. The sub
# band is measured with a 93 ms window (10.8 Hz bins), which keeps a 65 Hz
# bass note's own power out of it. The low band's decay is no test: a kick
# played on a held bass note decays slowly there. Thresholds from the
# engine's rendered evaluation songs (tuning seeds).
KICK_SUB_BAND = (30.0, 50.0)
KICK_MIN_SUB_RISE = 0.4
KICK_MAX_SUB_DECAY = 0.7
KICK_MIN_SUB_DECAY = 0.02
KICK_DECAY_SECONDS = 0.06
KICK_MIN_RISE = 0.2
# A kick's pitch falls into the sub band, so its sub-bass peaks up to about
# 100 ms after the onset.
KICK_SUB_PEAK_SECONDS = 0.1

# How late each band's refined hit times come out (median onset error on
# the engine's rendered evaluation songs); the written hits are moved
# earlier by it. Moved by 12 ms, the songs' kicks came out from 6.7 ms
# early to 10.5 ms late (median per song, 68 tuning songs), depending on
# how the bass sounds under them; the kick's figure centres that range.
ONSET_LATENCY = {"kick": 0.014, "snare": 0.004, "hat": 0.005}


# Share of the peak power where a hit starts: a kick's body swells for
# tens of milliseconds, so its start is taken low on the rise.
ONSET_SHARE = {"kick": 0.1, "snare": 0.5, "hat": 0.5}
CLOSED_HAT, OPEN_HAT = 42, 46
# An open hat still rings 150 ms after its peak; a closed one is gone.
OPEN_HAT_MIN_DECAY = 0.1


def is_open_hat(power, frame_seconds, t):
    return decay_ratio(power, frame_seconds, t, 0.15) >= OPEN_HAT_MIN_DECAY


def decay_ratio(power, frame_seconds, t, after=0.1, search=0.03):
    """Band power `after` seconds past the hit's peak (the highest power
    within `search` seconds of `t`) over the peak."""
    f = int(round(t / frame_seconds))
    seg = power[f:f + max(1, int(search / frame_seconds))]
    if seg.size == 0:
        return 1.0
    peak_index = f + int(np.argmax(seg))
    later = min(len(power) - 1, peak_index + int(after / frame_seconds))
    return float(power[later] / (power[peak_index] + 1e-20))


SNARE_OVER_KICK = 0.5
SNARE_EXTRA = ("vocals",)
KICK_EXTRA = ("bass",)
# A hat played with a snare raises the hat band further over the snare
# band than the snare's own noise does.
HAT_OVER_SNARE = 2.0


def _keep_own_hits(hits, louder, share, window=0.04):
    """`hits` [(time, level, rise)] without those at a `louder` hit whose
    rise is below `share` of the median rise of the hits away from any."""
    times = np.array([t for t, _, _ in louder])
    if times.size == 0 or not hits:
        return hits
    near = [np.min(np.abs(times - t)) <= window for t, _, _ in hits]
    alone = [v for (t, _, v), n in zip(hits, near) if not n]
    if not alone:
        return hits
    floor = share * float(np.median(alone))
    return [h for h, n in zip(hits, near) if not n or h[2] >= floor]


def _hats_beside_snares(hats, snares, window=0.04):
    """Hats [(time, level, rise)] without those that are only a snare's own
    noise: at a snare, the hat band's rise over the snare band's rise is
    compared with the lowest such ratios of the song (a snare alone), and
    the hat is kept when it is clearly above them."""
    if not hats or not snares:
        return hats
    snare_times = np.array([t for t, _, _ in snares])
    snare_rises = np.array([v for _, _, v in snares])
    ratios = []
    for t, _, v in hats:
        i = int(np.argmin(np.abs(snare_times - t)))
        near = abs(snare_times[i] - t) <= window
        ratios.append(v / max(snare_rises[i], 1e-20) if near else None)
    together = [r for r in ratios if r is not None]
    if not together:
        return hats
    floor = HAT_OVER_SNARE * float(np.percentile(together, 25))
    return [h for h, r in zip(hats, ratios) if r is None or r >= floor]


def kick_mask(times, rises, sub, sub_seconds):
    """Which low-band onsets are kicks (see KICK_SUB_BAND): the band rises
    like the song's strong low-band onsets, and the sub-bass rises as a
    kick's does and dies away."""
    typical = np.percentile(rises, 90)
    sub_rises = np.array([onset_rise(sub, sub_seconds, t) for t in times])
    sub_typical = max(float(np.percentile(sub_rises, 90)), 1e-20)
    decays = np.array([decay_ratio(sub, sub_seconds, t, KICK_DECAY_SECONDS, KICK_SUB_PEAK_SECONDS) for t in times])
    return ((rises >= KICK_MIN_RISE * typical) & (sub_rises >= KICK_MIN_SUB_RISE * sub_typical)
            & (decays >= KICK_MIN_SUB_DECAY) & (decays <= KICK_MAX_SUB_DECAY))


def classify_events(candidates, power, flatness, frame_seconds, sub=None, timing=None):
    """Keeps the onsets whose band really rises (drops decay ripples and
    cross-talk from louder drums in other bands), asks kicks for a burst of
    sub-bass (drops bass notes), snare and hat hits to be noise-like (drops
    plucked and struck tones), and refines their times. A hat at the
    moment of a snare is kept only when the hat band rises like a hat of
    its own, not just by the snare's own high end. Each band is judged
    against its own hits, so quiet hats are not measured against the kick.
    `sub` is (power, frame seconds) of the kick source's sub-bass
    (sub_bass_power); without it the kick band's own power stands in.
    `timing` may give a band another power envelope to time its hits on
    (refine_onset) than the one they are found and judged on."""
    timing = timing or {}
    events = {}
    rises = {name: np.array([onset_rise(power[name], frame_seconds, t) for t in times])
             for name, (times, _) in candidates.items()}
    for name, (times, _) in candidates.items():
        r = rises[name]
        if r.size == 0 or r.max() <= 0:
            events[name] = []
            continue
        if name == "kick":
            keep = kick_mask(times, r, *(sub if sub is not None else (power[name], frame_seconds)))
        else:
            keep = r >= 0.3 * np.percentile(r, 90)
        for i, t in enumerate(times):
            if not keep[i] or name == "kick":
                continue
            if name in NOISY_BANDS:
                f = int(round(t / frame_seconds))
                seg = flatness[name][f:f + max(1, int(0.04 / frame_seconds))]
                if seg.size == 0 or np.median(seg) < 0.5:
                    keep[i] = False
        peak = float(r.max())
        clock = timing.get(name, power[name])
        kept = [(refine_onset(clock, frame_seconds, t, ONSET_SHARE[name]), float(min(1.0, np.sqrt(max(v, 0.0) / peak))), v)
                for t, v, k in zip(times, r, keep) if k]
        merged = merge_close([t for t, _, _ in kept], list(range(len(kept))))
        events[name] = [(t, kept[i][1], kept[i][2]) for t, i in merged]
    # A kick's beater click reaches the snare band and a snare's wires the
    # hat band: a hit that coincides with a louder drum's hit is kept only
    # when its own band rises like that band's hits on their own.
    events["snare"] = _keep_own_hits(events.get("snare", []), events.get("kick", []), SNARE_OVER_KICK)
    events["hat"] = _hats_beside_snares(events.get("hat", []), events.get("snare", []))
    return {name: [(max(0.0, t - ONSET_LATENCY.get(name, 0.0)), lv) for t, lv, _ in ev]
            for name, ev in events.items()}


DEFAULT_BPM = 120.0
MIX_STEMS = ("vocals", "bass", "other")


def mix_reader(project, drums, rate):
    """A section reader of the mono mix (drums plus the other three stems),
    or None when a stem is missing or does not match the drum stem."""
    import soundfile as sf

    paths = [os.path.join(project, "stems", name + ".wav") for name in MIX_STEMS]
    if not all(os.path.isfile(path) for path in paths):
        return None
    try:
        for path in paths:
            info = sf.info(path)
            if info.samplerate != rate or info.frames != len(drums):
                return None
    except (OSError, RuntimeError):
        return None

    def read(first, count):
        mono = drums[first:first + count].astype(np.float64)
        for path in paths:
            data, _ = sf.read(path, start=first, frames=count, dtype="float32", always_2d=True)
            mono[:len(data)] += data.mean(axis=1)
        return mono.astype(np.float32)

    return read


def estimate_tempo(project, drums, rate):
    """(bpm, confidence, what it was measured on): the song's tempo from the
    mix, else from the drum stem, else 120 BPM with confidence 0."""
    result, source = None, "mix"
    reader = mix_reader(project, drums, rate)
    if reader is not None:
        try:
            result = hrl_tempo.estimate_tempo(len(drums), rate, reader)
        except (OSError, RuntimeError):  # a stem that cannot be read after all
            result = None
    if result is None:
        result, source = hrl_tempo.estimate_signal_tempo(drums, rate), "drums"
    if result is None:
        return DEFAULT_BPM, 0.0, "default"
    return result["bpm"], result["confidence"], source


def load_drum_signal(project):
    stems = os.path.join(project, "stems")
    path = os.path.join(stems, "drums.wav")
    audio, rate = dsp.read_audio(path)
    return dsp.to_mono(audio), rate


def load_with(project, drums, rate, names, block=1 << 20):
    """The drum stem plus the named stems, mono, or the drum stem alone when
    one is missing or does not match. The stems are read a block at a time,
    so no whole stereo stem is held beside the mono sums."""
    import soundfile as sf

    paths = [os.path.join(project, "stems", name + ".wav") for name in names]
    try:
        for path in paths:
            info = sf.info(path)
            if info.samplerate != rate or info.frames != len(drums):
                return drums
    except (OSError, RuntimeError):
        return drums
    total = drums.astype(np.float32).copy()
    try:
        for path in paths:
            with sf.SoundFile(path) as handle:
                at = 0
                while at < len(total):
                    data = handle.read(block, dtype="float32", always_2d=True)
                    if len(data) == 0:
                        break
                    data = np.nan_to_num(data, nan=0.0, posinf=0.0, neginf=0.0)
                    total[at:at + len(data)] += data.mean(axis=1, dtype=np.float32)[:len(total) - at]
                    at += len(data)
    except (OSError, RuntimeError):
        return drums
    return total


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Harlune DSP reference tempo and drum MIDI analysis")
    parser.add_argument("--project", required=True)
    return parser.parse_args(argv)


def run(project):
    started = time.monotonic()
    dsp.progress_pipe(5, "Reading drum stem")
    signal, sr = load_drum_signal(project)
    dsp.progress_pipe(15, "Estimating tempo")
    bpm, confidence, tempo_source = estimate_tempo(project, signal, sr)
    dsp.emit("TEMPO|%.2f|confidence %.2f|%s" % (bpm, confidence, tempo_source))
    # The kick's tonal body often ends up in the bass stem, so kicks are
    # looked for in drums plus bass; the voice split takes part of a centred
    # snare's noise into the vocal stem, so snares are looked for with it
    # added back.
    instrumental = load_with(project, signal, sr, KICK_EXTRA)
    with_voice = load_with(project, signal, sr, SNARE_EXTRA)
    # The band features first: a wrapper's band_onsets may keep a song's
    # spectrum cached after the last band.
    dsp.progress_pipe(25, "Measuring drum bands")
    power, flatness, frame_seconds = band_features(signal, sr, DRUM_BANDS)
    kick_power, _, _ = band_features(instrumental, sr, DRUM_BANDS[:1])
    power["kick"] = kick_power["kick"]
    sub = sub_bass_power(instrumental, sr, *KICK_SUB_BAND)
    snare_power, snare_flatness, _ = band_features(with_voice, sr, DRUM_BANDS[1:2])
    # Snares are found with the voice added back but timed on the drum stem
    # alone: a sung note that starts with the snare and swells after it
    # (or a bright centred instrument the voice split took along) lifts the
    # band's peak tens of milliseconds past the hit, and the hit's time is
    # taken from that peak.
    timing = {"snare": power["snare"]}
    power["snare"], flatness["snare"] = snare_power["snare"], snare_flatness["snare"]
    candidates = {}
    nyquist = sr / 2.0
    for i, (name, _, low, high, delta) in enumerate(DRUM_BANDS):
        dsp.progress_pipe(30 + 15 * i, "Detecting %s onsets" % name)
        source = instrumental if name == "kick" else with_voice if name == "snare" else signal
        # module-level lookup on purpose: a wrapper may have replaced band_onsets
        times, strengths = band_onsets(source, sr, low, min(high, nyquist * 0.98), delta)
        candidates[name] = (np.asarray(times, dtype=float), np.asarray(strengths, dtype=float))
    dsp.progress_pipe(78, "Classifying drum hits")
    events = classify_events(candidates, power, flatness, frame_seconds, sub, timing)
    notes = []
    for name, note, _, _, _ in DRUM_BANDS:
        for t, level in events.get(name, []):
            if name == "hat" and is_open_hat(power["hat"], frame_seconds, t + ONSET_LATENCY["hat"]):
                note = OPEN_HAT
            elif name == "hat":
                note = CLOSED_HAT
            notes.append((t, t + 0.08, note, int(np.clip(50 + 77 * level, 1, 127))))
    notes.sort()
    midi_dir = os.path.join(project, "midi")
    dsp.progress_pipe(90, "Writing drum MIDI")
    dsp.write_midi(os.path.join(midi_dir, "drums_type1.mid"), bpm,
                   [{"name": "Drums", "channel": 9, "program": None, "notes": notes}])
    dsp.write_json(os.path.join(project, "midi_temp", "drums_analysis.json"), {
        "bpm": bpm,
        "tempoConfidence": confidence,
        "tempoSource": tempo_source,
        "sampleRate": sr,
        "events": {name: [t for t, _ in ev] for name, ev in events.items()},
    })
    dsp.progress_pipe(100, "Drum MIDI ready")
    dsp.emit("DRUMS|%d kick|%d snare|%d hat|%.1f s" % (
        len(events.get("kick", [])), len(events.get("snare", [])), len(events.get("hat", [])), time.monotonic() - started))
    return 0


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    project = os.path.abspath(args.project)
    try:
        return run(project)
    except dsp.AudioReadError as exc:
        dsp.emit("ERROR: Cannot read the drum stem (run separate.py first): %s" % exc)
        return 2


if __name__ == "__main__":
    sys.exit(main())
