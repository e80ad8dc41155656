"""MIDI stages: drum onsets and tempo, melody, bass and chords from synthetic
material, and the four-stage pipeline run the way the plug-in runs it."""

import os
import shutil

import numpy as np
import pytest
import soundfile as sf

import hrl_refdsp as dsp
import refengine_helpers as h
import refengine_synth as syn


def write_stem(project, name, signal, sr):
    os.makedirs(os.path.join(project, "stems"), exist_ok=True)
    data = np.stack([signal, signal], axis=1)
    sf.write(os.path.join(project, "stems", name + ".wav"), data, sr, subtype="FLOAT")


def assert_smf(path):
    import mido

    with open(path, "rb") as handle:
        head = handle.read(4)
    assert head == b"MThd" and os.path.getsize(path) >= 24, path
    return mido.MidiFile(path)


def notes_of(path):
    _, tracks = dsp.read_midi_notes(path)
    return [n for _, notes in tracks for n in notes]


def note_accuracy(truth, got, onset_tolerance=0.1):
    """Share of true notes matched by a MIDI note of the same pitch that
    starts within the tolerance and covers the note's middle."""
    hits = 0
    for start, dur, pitch in truth:
        mid = start + dur / 2
        hits += any(g[2] == pitch and abs(g[0] - start) <= onset_tolerance and g[0] <= mid <= g[1] for g in got)
    return hits / len(truth)


def check_drums(path, kicks, snares, bpm, hats=None):
    mid = assert_smf(path)
    assert mid.type == 1
    tempo, _ = dsp.read_midi_notes(path)
    assert h.octave_deviation(tempo, bpm) <= 0.02, tempo
    notes = notes_of(path)
    parts = [(36, kicks), (38, snares)] + ([(42, hats)] if hats is not None else [])
    for pitch, truth in parts:
        got = np.array([n[0] for n in notes if n[2] == pitch])
        assert len(got) == len(truth), (pitch, got, truth)
        assert np.max(np.abs(got - np.array(truth))) <= 0.020
    assert all(n[4] == 9 for n in notes)  # General MIDI drum channel


@pytest.mark.parametrize("sr,bpm,direct", [(44100, 100, False), (48000, 128, True)])
def test_drum_onsets_and_tempo(engine, tmp_path, capsys, sr, bpm, direct):
    loop, kicks, snares, hats = syn.drum_loop(sr, bpm, 4, hats=True)
    write_stem(tmp_path, "drums", loop, sr)
    if direct:
        import analyze_midi

        assert analyze_midi.main(["--project", str(tmp_path)]) == 0, capsys.readouterr().out
    else:
        code, lines = engine.run("analyze_midi.py", ["--project", tmp_path])
        assert code == 0, lines
    check_drums(os.path.join(tmp_path, "midi", "drums_type1.mid"), kicks, snares, bpm, hats)


def plucked_bass(notes, sr, total, decay):
    """notes: [(start s, midi pitch)], each sounding until the next one: a
    sharp attack and an exponential decay of time constant `decay` s."""
    out = np.zeros(int(round(total * sr)))
    ends = [s for s, _ in notes[1:]] + [total]
    for (start, pitch), end in zip(notes, ends):
        i0 = int(round(start * sr))
        n = min(int(round((end - start) * sr)), len(out) - i0)
        t = np.arange(n) / sr
        tone = syn.harmonic_tone(np.full(n, syn.midi_to_hz(pitch)), sr, harmonics=6, tilt=1.0)
        out[i0:i0 + n] += tone * np.minimum(1.0, t / 0.003) * np.exp(-t / decay) * _release(n, sr)
    return out


def _release(n, sr, seconds=0.01):
    env = np.ones(n)
    r = min(n, int(seconds * sr))
    env[n - r:] = np.linspace(1.0, 0.0, r)
    return env


@pytest.mark.parametrize("decay", [0.3, 0.8])
def test_bass_notes_are_not_kicks(tmp_path, capsys, decay):
    """The kick is looked for in drums plus bass: the onsets of a bass line
    on every eighth note (C2 to A2, 65 to 110 Hz), plucked short or held,
    are not kicks, and a kick played with a held bass note still is."""
    import analyze_midi

    sr, bpm = 44100, 100
    loop, kicks, snares = syn.drum_loop(sr, bpm, 4)
    eighth = 30.0 / bpm
    line = [(0.1 + i * eighth, (36, 43, 40, 45, 38, 36, 41, 43)[i % 8]) for i in range(32)]
    bass = plucked_bass(line, sr, len(loop) / sr, decay)
    write_stem(tmp_path, "drums", loop, sr)
    write_stem(tmp_path, "bass", 0.4 * bass / np.max(np.abs(bass)), sr)
    assert analyze_midi.main(["--project", str(tmp_path)]) == 0, capsys.readouterr().out
    got = np.array([n[0] for n in notes_of(os.path.join(tmp_path, "midi", "drums_type1.mid")) if n[2] == 36])
    assert len(got) == len(kicks), (got, kicks)
    assert np.max(np.abs(got - np.array(kicks))) <= 0.020, (got, kicks)


@pytest.mark.parametrize("engine_has_envelope", [True, False])
def test_drum_stage_under_the_plugin_stage_runner(engine, job, engine_has_envelope):
    """The plug-in's wrapper swaps band_onsets for its cached version, which
    uses the analyser's onset envelope or, with an engine that has none, its
    own; the result must stay as accurate."""
    midi_job = job / "midi_extraction"
    midi_job.mkdir()
    runner = h.copy_stage_runner(midi_job)
    if runner is None:
        pytest.skip("this checkout has no MIDI stage runner")
    script = engine.script("analyze_midi.py")
    if not engine_has_envelope:
        # an engine whose analyser has no band_envelope: its scripts beside
        # a copy of the analyser without it
        older = job / "older_engine"
        shutil.copytree(engine.root, older, ignore=lambda folder, names: [
            n for n in names if not (n.endswith(".py") or n == "librosa" or os.path.basename(folder) == "librosa")])
        script = str(older / "analyze_midi.py")
        with open(engine.script("analyze_midi.py"), encoding="utf-8") as handle:
            text = handle.read()
        with open(script, "w", encoding="utf-8") as handle:
            handle.write(text.replace("def band_envelope(", "def _band_envelope(").replace(
                "band_envelope(band_magnitude(", "_band_envelope(band_magnitude("))
    loop, kicks, snares, hats = syn.drum_loop(44100, 110, 4, hats=True)
    write_stem(midi_job, "drums", loop, 44100)
    code, lines = engine.run(runner, [script, "--project", midi_job])
    assert code == 0, lines
    assert "PROGRESS:1:Private MIDI runtime started" in lines
    check_drums(os.path.join(midi_job, "midi", "drums_type1.mid"), kicks, snares, 110, hats)


def test_melody_bass_and_chords(engine, tmp_path):
    sr = 44100
    melody = syn.default_melody(count=20, note_len=0.35)
    write_stem(tmp_path, "vocals", syn.sung_melody(melody, sr), sr)
    bass_line = [(0.2 + i * 0.5, 0.5, 36 + p) for i, p in enumerate([0, 0, 5, 7, 3, 10, 0, 7, 5, 5, 2, 0])]
    write_stem(tmp_path, "bass", syn.sung_melody(bass_line, sr, vibrato_cents=0, harmonics=6, formant_hz=None), sr)
    names, sets, _ = dsp.triad_templates()
    progression = ["C", "Am", "F", "G", "A", "Dm", "E", "Bbm"]
    chords = [(i * 1.0, 1.0, list(sets[names.index(n.replace("Bb", "A#"))])) for i, n in enumerate(progression)]
    write_stem(tmp_path, "other", 0.3 * syn.chord_pad(chords, sr, len(chords) + 0.3), sr)
    code, lines = engine.run("analyze_tonal.py", ["--project", tmp_path, "--bass", "--vocals", "--chords"])
    assert code == 0, lines
    midi = os.path.join(tmp_path, "midi")
    for name in ("bass.mid", "vocal_melody.mid", "chords.mid"):
        assert_smf(os.path.join(midi, name))
    assert note_accuracy(melody, notes_of(os.path.join(midi, "vocal_melody.mid"))) >= 0.9
    assert note_accuracy(bass_line, notes_of(os.path.join(midi, "bass.mid"))) >= 0.9
    got = notes_of(os.path.join(midi, "chords.mid"))
    right = 0
    for start, dur, pcs in chords:
        sounding = {n[2] % 12 for n in got if n[0] <= start + dur / 2 < n[1]}
        right += sounding == set(pcs)
    assert right / len(chords) >= 0.9


def test_only_requested_parts_are_written(tmp_path, capsys):
    import analyze_tonal

    sr = 22050
    write_stem(tmp_path, "vocals", syn.sung_melody(syn.default_melody(count=4), sr), sr)
    assert analyze_tonal.main(["--project", str(tmp_path), "--vocals"]) == 0, capsys.readouterr().out
    assert sorted(os.listdir(os.path.join(tmp_path, "midi"))) == ["vocal_melody.mid"]


def song(sr, seconds, bpm):
    """Centre voice over wide accompaniment with a centred drum loop.
    Returns (mix, melody notes, kick times, snare times)."""
    mix, _, _ = syn.vocal_mix(sr, seconds, "wide")
    drums, kicks, snares = syn.drum_loop(sr, bpm, int(seconds * bpm / 240))
    n = min(len(mix), len(drums))
    out = mix[:n].copy()
    out += 0.8 * drums[:n, None]
    melody = syn.default_melody(count=int((seconds - 0.4) / 0.4))
    return out, melody, kicks, snares


def test_four_stages_like_the_plugin(engine, job):
    """separate.py runs as a copy inside the MIDI job folder, every stage under
    the plug-in's stage runner when this checkout has it."""
    sr, bpm = 44100, 120
    source = job.parent / "song.wav"
    mix, melody, kicks, snares = song(sr, 8.0, bpm)
    sf.write(source, mix, sr)
    midi_job = job / "midi_extraction"
    midi_job.mkdir()
    runner = h.copy_stage_runner(midi_job)
    helper = midi_job / "_midi_separate_runtime.py"
    shutil.copyfile(engine.script("separate.py"), helper)
    stages = [
        (str(helper), ["--source", source, "--output", midi_job, "--quality", "Hoch", "--device", "auto",
                       "--stem-mode", "detail"]),
        (engine.script("analyze_midi.py"), ["--project", midi_job]),
        (engine.script("analyze_tonal.py"), ["--project", midi_job, "--bass", "--vocals", "--chords"]),
        (engine.script("midi_multi_engine.py"), ["--project", midi_job]),
    ]
    for script, args in stages:
        if runner:
            code, lines = engine.run(runner, [script] + args)
        else:
            code, lines = engine.run(script, args)
        assert code == 0, (script, lines)
        assert any(l.startswith(("PROGRESS:", "PROGRESS|")) for l in lines)
    for stem in ("vocals", "drums", "bass", "other"):
        assert sf.info(os.path.join(midi_job, "stems", stem + ".wav")).frames == sf.info(str(source)).frames
    midi = os.path.join(midi_job, "midi")
    for name in ("drums_type1.mid", "bass.mid", "vocal_melody.mid", "chords.mid"):
        assert_smf(os.path.join(midi, name))
    complete = assert_smf(os.path.join(midi, "complete_type1.mid"))
    assert complete.type == 1
    names = [t.name for t in complete.tracks]
    assert names[1:] == ["Drums", "Bass", "Vocal Melody", "Chords"]
    # the parts survive separation from the mix
    check_drums(os.path.join(midi, "drums_type1.mid"), kicks, snares, bpm)
    assert note_accuracy(melody, notes_of(os.path.join(midi, "vocal_melody.mid"))) >= 0.9
    tempos = [dsp.read_midi_notes(os.path.join(midi, name))[0] for name in
              ("drums_type1.mid", "bass.mid", "vocal_melody.mid", "chords.mid", "complete_type1.mid")]
    assert max(tempos) - min(tempos) < 1e-3, tempos  # one tempo for all five files
    tempo, tracks = dsp.read_midi_notes(os.path.join(midi, "complete_type1.mid"))
    assert h.octave_deviation(tempo, bpm) <= 0.02, tempo
    assert [len(notes) for _, notes in tracks] == [len(notes_of(os.path.join(midi, name))) for name in
                                                   ("drums_type1.mid", "bass.mid", "vocal_melody.mid", "chords.mid")]


def test_missing_inputs_fail_with_a_readable_last_line(tmp_path, capsys):
    import analyze_midi
    import analyze_tonal
    import midi_multi_engine

    for module, prefix in ((analyze_midi, "ERROR: Cannot read the drum stem"),
                           (analyze_tonal, "ERROR: Cannot read a detail stem"),
                           (midi_multi_engine, "ERROR: Cannot merge the MIDI parts")):
        assert module.main(["--project", str(tmp_path)]) != 0
        assert capsys.readouterr().out.splitlines()[-1].startswith(prefix)


def test_files_follow_the_umask_and_repeated_notes_stay_apart(tmp_path):
    old = os.umask(0o027)
    try:
        midi = tmp_path / "repeat.mid"
        # the same pitch again before the first note ends, and once more right after
        dsp.write_midi(str(midi), 120.0, [{"name": "Bass", "channel": 1, "program": 33,
                                           "notes": [(0.0, 0.6, 40, 90), (0.5, 1.0, 40, 90), (1.0, 1.5, 40, 90)]}])
        wav = tmp_path / "stem.wav"
        dsp.write_wav(str(wav), np.zeros((10, 2), dtype=np.float32), 44100)
    finally:
        os.umask(old)
    for path in (midi, wav):
        assert (os.stat(path).st_mode & 0o777) == 0o640, path
    starts = [round(n[0], 3) for n in notes_of(str(midi))]
    assert starts == [0.0, 0.5, 1.0]


@pytest.mark.parametrize("frames", [3, 6, 64, 65, 300])
def test_blockwise_band_onsets_match_the_whole_spectrum(frames):
    """The drum bands are measured a block of frames at a time; the onset
    envelope and the magnitudes must equal those of the whole-song STFT."""
    import analyze_midi
    import librosa

    rng = np.random.default_rng(frames)
    band = (rng.random((40, frames)) ** 4).astype(np.float32)
    band[:, ::7] *= 20
    want = librosa.onset.onset_strength(S=librosa.amplitude_to_db(band + 1e-8, ref=np.max), sr=44100,
                                        hop_length=analyze_midi.HOP)
    got = analyze_midi.band_envelope(band, block_frames=64)
    assert got.shape == want.shape
    assert np.max(np.abs(got - want)) < 1e-9

    signal = rng.standard_normal(analyze_midi.HOP * frames).astype(np.float32)
    freqs = librosa.fft_frequencies(sr=44100, n_fft=analyze_midi.N_FFT)
    rows = (freqs >= 1000) & (freqs < 5000)
    whole = np.abs(librosa.stft(signal, n_fft=analyze_midi.N_FFT, hop_length=analyze_midi.HOP))[rows]
    blocks = analyze_midi.band_magnitude(signal, 44100, rows, block_frames=64)
    assert blocks.shape == whole.shape
    assert np.max(np.abs(blocks - whole)) < 1e-3 * whole.max()
