"""The tempo written into the MIDI files is the song's: grooves from 80 to
200 BPM with straight or swung eighths and triplet fills, agreement with the
plug-in's own tempo display (also on plain eighth-note grooves around
112 BPM, whose eighth-note pulse lies just above 220 BPM), and the
octave-aware consensus."""

import json
import os
import subprocess

import numpy as np
import pytest
import soundfile as sf

import hrl_refdsp as dsp
import hrl_tempo
import refengine_helpers as h
import refengine_synth as syn

SR = 44100
SECONDS = 24.0  # long enough for four overlapping sections


def write_stems(project, stems):
    folder = os.path.join(project, "stems")
    os.makedirs(folder, exist_ok=True)
    length = len(stems["drums"])
    for name in ("vocals", "drums", "bass", "other"):
        sf.write(os.path.join(folder, name + ".wav"), stems.get(name, np.zeros(length, np.float32)), SR,
                 subtype="FLOAT")


def drum_stage_tempo(project, capsys):
    import analyze_midi

    assert analyze_midi.main(["--project", str(project)]) == 0, capsys.readouterr().out
    tempo, _ = dsp.read_midi_notes(os.path.join(project, "midi", "drums_type1.mid"))
    return tempo


@pytest.mark.parametrize("swing", [False, True], ids=["straight", "swung"])
@pytest.mark.parametrize("bpm", [80, 97, 112, 126, 138, 152, 166, 180, 200])
def test_midi_tempo_is_the_songs_or_an_octave_of_it(tmp_path, capsys, bpm, swing):
    stems = syn.groove_stems(SR, bpm, SECONDS, swing=swing, fills=True, seed=bpm)
    write_stems(tmp_path, stems)
    tempo = drum_stage_tempo(tmp_path, capsys)
    ratio = tempo / bpm
    assert h.octave_deviation(tempo, bpm) <= 0.04, "MIDI tempo %.2f for a %d BPM song (ratio %.3f)" % (
        tempo, bpm, ratio)


def test_a_silent_song_gets_the_midi_default_tempo(tmp_path, capsys):
    write_stems(tmp_path, {"drums": np.zeros(int(12 * SR), np.float32)})
    assert drum_stage_tempo(tmp_path, capsys) == pytest.approx(120.0, abs=0.01)
    assert "TEMPO|120.00|confidence 0.00|default" in capsys.readouterr().out


@pytest.mark.parametrize("candidates,expected", [
    # octaves fold onto the best-supported tempo
    ([(90.0, 0.9), (180.0, 0.9), (91.0, 0.9)], 90.3),
    # fast sections are halved into the common 80..120 range
    ([(100.0, 0.7), (200.0, 0.8), (201.0, 0.8)], 100.2),
])
def test_consensus_folds_octaves_onto_one_tempo(candidates, expected):
    result = hrl_tempo.consensus(candidates)
    assert result["bpm"] == pytest.approx(expected, abs=0.3)
    assert not result["variable"]
    assert result["sectionCount"] == len(candidates)
    assert hrl_tempo.consensus([]) is None


def plugin_tempo(cli, song):
    proc = subprocess.run([cli, "bpm", str(song), "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    return json.loads(proc.stdout.decode("utf-8"))


@pytest.mark.parametrize("bpm,swing,separate", [(97, False, True), (138, True, False), (174, False, False),
                                                (200, True, True)])
def test_confident_plugin_tempo_is_the_midi_tempo(engine, tmp_path, capsys, bpm, swing, separate):
    cli = os.environ.get("HARLUNE_CLI", "")
    if not cli or not os.access(cli, os.X_OK):
        pytest.skip("HARLUNE_CLI does not name the built harlune tool (run through CTest)")
    stems = syn.groove_stems(SR, bpm, SECONDS, swing=swing, fills=True, seed=bpm + 1)
    mix = stems["drums"] + stems["bass"] + stems["other"]
    song = tmp_path / "song.wav"
    sf.write(song, np.stack([mix, mix], axis=1), SR, subtype="PCM_16")
    shown = plugin_tempo(cli, song)
    if shown["state"] != "detected" or shown["confidence"] < 0.62:
        pytest.skip("the plug-in is not confident on this song: %s" % shown["text"])
    project = tmp_path / "midi_extraction"
    if separate:
        # through the engine's own separation, as the plug-in runs it
        code, lines = engine.run("separate.py", ["--source", song, "--output", project, "--stem-mode", "detail"])
        assert code == 0, lines
    else:
        pcm, _ = sf.read(song, dtype="float32")
        write_stems(project, {"drums": pcm[:, 0]})
    tempo = drum_stage_tempo(project, capsys)
    assert h.octave_deviation(tempo, shown["bpm"]) <= 0.01, (tempo, shown)


@pytest.mark.parametrize("swing", [False, True], ids=["straight", "swung"])
@pytest.mark.parametrize("bpm", list(range(100, 126, 2)))
def test_plugin_and_midi_tempo_agree_on_eighth_note_grooves(tmp_path, capsys, bpm, swing):
    cli = os.environ.get("HARLUNE_CLI", "")
    if not cli or not os.access(cli, os.X_OK):
        pytest.skip("HARLUNE_CLI does not name the built harlune tool (run through CTest)")
    drums = syn.eighth_groove(SR, bpm, 30.0 + bpm % 10, swing=swing)
    song = tmp_path / "song.wav"
    sf.write(song, np.stack([drums, drums], axis=1), SR, subtype="PCM_16")
    shown = plugin_tempo(cli, song)
    assert shown["state"] == "detected", shown
    assert shown["bpm"] == pytest.approx(bpm, rel=0.02), shown
    pcm, _ = sf.read(song, dtype="float32")
    project = tmp_path / "midi_extraction"
    write_stems(project, {"drums": pcm[:, 0]})
    tempo = drum_stage_tempo(project, capsys)
    # the MIDI file keeps two decimals
    assert tempo == pytest.approx(shown["bpm"], abs=0.02), (tempo, shown)
