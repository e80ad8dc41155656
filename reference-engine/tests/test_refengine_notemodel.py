"""The note model: the numpy graph interpreter against TF.js itself, its
operations against plain definitions, the package's note post-processing,
and the install-time fetch with its checksum."""

import json
import os
import shutil
import subprocess
import tarfile

import numpy as np
import pytest

import hrl_notemodel as nm
import hrl_tfjs_graph as graph
import refengine_helpers as h
import refengine_synth as syn

TFJS_DIR = os.path.join(h.HERE, "tfjs")


def installed_model(engine):
    folder = nm.model_dir(engine.root)
    if not os.path.isfile(os.path.join(folder, "model.json")):
        pytest.skip("the note model is not installed (npm or the registry unavailable at install time)")
    return folder


def ensure_tfjs():
    """Installs @tensorflow/tfjs 3.x next to the runner once, exactly as the
    committed lock file pins it (every package checked against its integrity
    hash); the reason when that is not possible."""
    if shutil.which("node") is None or shutil.which("npm") is None:
        return "node or npm is not installed"
    if os.path.isdir(os.path.join(TFJS_DIR, "node_modules", "@tensorflow", "tfjs")):
        return None
    proc = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--silent"], cwd=TFJS_DIR,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    if proc.returncode != 0:
        return "npm could not install @tensorflow/tfjs: " + proc.stdout.decode("utf-8", "replace")[-300:]
    return None


def test_interpreter_matches_tfjs_on_a_clip(engine, tmp_path):
    folder = installed_model(engine)
    reason = ensure_tfjs()
    if reason:
        pytest.skip(reason)
    # two windows of tones with harmonics, a glide and noise
    sr = nm.SAMPLE_RATE
    t = np.arange(2 * nm.WINDOW) / sr
    clip = 0.3 * np.sin(2 * np.pi * 220 * t) + 0.2 * np.sin(2 * np.pi * 330 * t * (1 + 0.1 * t))
    clip += 0.05 * np.random.default_rng(1).standard_normal(len(t))
    windows = clip.astype(np.float32).reshape(2, nm.WINDOW, 1)
    windows.tofile(str(tmp_path / "in.f32"))
    names = ["Identity", "Identity_1", "Identity_2"]
    proc = subprocess.run(["node", os.path.join(TFJS_DIR, "run_graph.js"), folder, str(tmp_path / "in.f32"), "2",
                           str(nm.WINDOW), str(tmp_path / "out_")] + names, cwd=TFJS_DIR,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    assert proc.returncode == 0, proc.stdout.decode("utf-8", "replace")[-2000:]
    ours = graph.GraphModel(folder).run({"input_2": windows}, names)
    for name, mine in zip(names, ours):
        shape = json.loads((tmp_path / ("out_%s.shape" % name)).read_text())
        theirs = np.fromfile(str(tmp_path / ("out_%s.f32" % name)), dtype=np.float32).reshape(shape)
        assert mine.shape == theirs.shape, name
        assert float(np.max(np.abs(mine - theirs))) <= 1e-4, name


def naive_conv(x, w, strides, padding, dilations):
    n, hgt, wid, c = x.shape
    kh, kw, _, co = w.shape
    sh, sw = strides[1:3]
    dh, dw = dilations[1:3]
    if padding == "SAME":
        oh, ow = -(-hgt // sh), -(-wid // sw)
        ph = max((oh - 1) * sh + (kh - 1) * dh + 1 - hgt, 0)
        pw = max((ow - 1) * sw + (kw - 1) * dw + 1 - wid, 0)
        x = np.pad(x, ((0, 0), (ph // 2, ph - ph // 2), (pw // 2, pw - pw // 2), (0, 0)))
    else:
        oh, ow = (hgt - (kh - 1) * dh - 1) // sh + 1, (wid - (kw - 1) * dw - 1) // sw + 1
    out = np.zeros((n, oh, ow, co))
    for i in range(oh):
        for j in range(ow):
            patch = x[:, i * sh:i * sh + (kh - 1) * dh + 1:dh, j * sw:j * sw + (kw - 1) * dw + 1:dw, :]
            out[:, i, j, :] = np.tensordot(patch, w, axes=([1, 2, 3], [0, 1, 2]))
    return out


@pytest.mark.parametrize("shape,kernel,strides,padding,dilations", [
    ((2, 5, 9, 3), (3, 3, 3, 4), [1, 1, 1, 1], "SAME", [1, 1, 1, 1]),
    ((1, 1, 300, 1), (1, 32, 1, 6), [1, 1, 16, 1], "VALID", [1, 1, 1, 1]),
    ((1, 7, 8, 2), (2, 3, 2, 3), [1, 2, 3, 1], "SAME", [1, 1, 2, 1]),
    # few output channels: neighbouring output columns computed together,
    # the last group cut short, patches taken a few rows at a time
    ((1, 40, 121, 8), (3, 9, 8, 8), [1, 1, 1, 1], "SAME", [1, 1, 1, 1]),
    # wide filters: through FFTs along the width
    ((1, 40, 121, 8), (3, 39, 8, 8), [1, 1, 1, 1], "SAME", [1, 1, 1, 1]),
    ((2, 11, 60, 3), (3, 20, 3, 5), [1, 2, 1, 1], "SAME", [1, 2, 1, 1]),
    ((1, 6, 50, 2), (2, 17, 2, 3), [1, 1, 1, 1], "VALID", [1, 1, 1, 1]),
    ((2, 9, 100, 8), (5, 5, 8, 16), [1, 1, 3, 1], "SAME", [1, 1, 1, 1]),
    # one channel in and out: the taps summed one after another
    ((2, 1, 999, 1), (1, 256, 1, 1), [1, 1, 2, 1], "VALID", [1, 1, 1, 1]),
    ((1, 5, 301, 1), (1, 9, 1, 1), [1, 2, 3, 1], "VALID", [1, 1, 2, 1]),
    # many output channels on a large map: the row-by-row path
    ((1, 60, 200, 16), (3, 9, 16, 64), [1, 1, 1, 1], "SAME", [1, 1, 1, 1]),
])
def test_convolution_matches_its_definition(monkeypatch, shape, kernel, strides, padding, dilations):
    monkeypatch.setattr(graph, "_PATCH_BYTES", 1 << 18)
    rng = np.random.default_rng(3)
    x = rng.standard_normal(shape).astype(np.float32)
    w = rng.standard_normal(kernel).astype(np.float32)
    got = graph._conv2d(x, w, strides, padding, dilations)
    want = naive_conv(x.astype(np.float64), w.astype(np.float64), strides, padding, dilations)
    assert got.shape == want.shape
    assert np.max(np.abs(got - want)) < 1e-3


def test_strided_slice_masks_follow_tensorflow():
    x = np.arange(2 * 3 * 4).reshape(2, 3, 4)
    node = {"attr": {"begin_mask": {"i": "1"}, "end_mask": {"i": "0"}, "shrink_axis_mask": {"i": "2"},
                     "new_axis_mask": {"i": "4"}, "ellipsis_mask": {"i": "0"}}}
    got = graph._strided_slice(x, [1, 2, 0], [2, 3, 0], [1, 1, 1], node)
    np.testing.assert_array_equal(got, x[:2, 2, None])
    node = {"attr": {"begin_mask": {"i": "0"}, "end_mask": {"i": "0"}, "ellipsis_mask": {"i": "1"},
                     "shrink_axis_mask": {"i": "0"}, "new_axis_mask": {"i": "0"}}}
    got = graph._strided_slice(x, [0, 1], [0, 3], [1, 1], node)
    np.testing.assert_array_equal(got, x[..., 1:3])


def test_unsupported_operations_and_short_weights_fail_at_load(tmp_path):
    doc = {"modelTopology": {"node": [{"name": "x", "op": "Placeholder"},
                                      {"name": "y", "op": "Erf", "input": ["x"]}]},
           "weightsManifest": [{"paths": ["w.bin"], "weights": []}]}
    (tmp_path / "model.json").write_text(json.dumps(doc))
    (tmp_path / "w.bin").write_bytes(b"")
    with pytest.raises(graph.GraphError, match="Erf"):
        graph.GraphModel(str(tmp_path))
    doc["modelTopology"]["node"] = [{"name": "c", "op": "Const"}]
    doc["weightsManifest"][0]["weights"] = [{"name": "c", "shape": [4], "dtype": "float32"}]
    (tmp_path / "model.json").write_text(json.dumps(doc))
    (tmp_path / "w.bin").write_bytes(b"\0" * 8)
    with pytest.raises(graph.GraphError, match="too short"):
        graph.GraphModel(str(tmp_path))


def test_notes_from_maps_keeps_repeats_apart_and_finds_notes_without_onsets():
    frames_count = 200
    times = np.arange(frames_count) * nm.FFT_HOP / float(nm.SAMPLE_RATE)
    onsets = np.zeros((frames_count, 88), dtype=np.float32)
    frames = np.zeros((frames_count, 88), dtype=np.float32)
    c4 = 60 - nm.MIDI_OFFSET
    # the same pitch twice with no gap: two onsets, one unbroken frame run
    frames[10:90, c4] = 0.9
    onsets[10, c4] = onsets[50, c4] = 0.9
    # a held note the onset map missed: found by its energy alone
    frames[100:160, c4 + 7] = 0.8
    # too short to be a note
    frames[170:175, c4 + 3] = 0.9
    onsets[170, c4 + 3] = 0.9
    notes = nm.notes_from_maps(onsets, frames, times, infer_onsets=False)
    got = sorted((round(s / times[1]), round(e / times[1]), p) for s, e, p, _ in notes)
    # the package ends a note found by its energy one frame before its last
    assert got == [(10, 50, 60), (50, 90, 60), (100, 159, 67)]


def test_lowest_line_and_melody_line_are_one_voice():
    import hrl_notelines as lines

    chord = [(0.0, 1.0, 40, 0.8), (0.0, 1.0, 52, 0.9), (0.5, 1.5, 47, 0.7), (1.0, 2.0, 40, 0.8)]
    low = nm.lowest_line(chord)
    assert [n[2] for n in low] == [40, 40]
    sung = [(0.0, 0.5, 67, 0.9), (0.02, 0.5, 55, 0.2), (0.5, 1.0, 81, 0.9), (1.0, 1.5, 69, 0.9)]
    line = lines.melody_line(sung)
    assert [n[2] for n in line] == [67, 69, 69]  # the octave slip is folded back


def pack_package(folder, tmp_path, damage=False):
    """A package tarball laid out like the npm one, optionally with a damaged weight file."""
    tgz = tmp_path / ("pkg-damaged.tgz" if damage else "pkg.tgz")
    with tarfile.open(str(tgz), "w:gz") as tar:
        for name in ("model.json", "group1-shard1of1.bin", "LICENSE"):
            src = os.path.join(folder, name)
            if damage and name == "group1-shard1of1.bin":
                data = bytearray(open(src, "rb").read())
                data[100] ^= 1
                src = str(tmp_path / name)
                open(src, "wb").write(bytes(data))
            tar.add(src, arcname="package/" + ("LICENSE" if name == "LICENSE" else "model/" + name))
    return str(tgz)


def test_bass_starts_snap_to_the_attack():
    """The model hears a plucked note's start late; the start moves to the
    attack, within 10 ms, and a start with no attack near it
    stays where it is."""
    import hrl_notelines as lines

    sr = 22050
    # the notes sound in a mix: a held chord and a little noise under them
    rng = np.random.default_rng(1)
    out = 0.2 * syn.chord_pad([(0.0, 3.0, [0, 4, 7])], sr, 3.0) + 0.003 * rng.standard_normal(sr * 3)
    attacks = [0.5, 1.1, 1.55, 2.0]
    for at, pitch in zip(attacks, (40, 45, 43, 40)):
        i0 = int(at * sr)
        t = np.arange(int(0.4 * sr)) / sr
        out[i0:i0 + len(t)] += syn.harmonic_tone(np.full(len(t), syn.midi_to_hz(pitch)), sr, harmonics=6) * np.minimum(1.0, t / 0.01) * np.exp(-t / 0.3)
    notes = [(at + 0.03, at + 0.35, 40, 0.5) for at in attacks] + [(2.7, 2.9, 40, 0.5)]
    flux, seconds = lines.onset_flux(out.astype(np.float32), sr)
    got = lines.snap_onsets(notes, flux, seconds)
    assert [n[1:] for n in got] == [n[1:] for n in notes]
    assert np.max(np.abs(np.array([n[0] for n in got[:4]]) - attacks)) <= 0.010, got
    assert got[4][0] == 2.7


@pytest.mark.parametrize("behind,moved", [
    # a bass whose tone swells after its attack: every note off the drums' hits
    # comes 25 ms (+-4) behind the hit before it, and those notes move back
    (lambda rng, n: 0.025 + rng.uniform(-0.004, 0.004, n), True),
    # a picked bass that swells a little faster: 18 ms (+-4) behind
    (lambda rng, n: 0.018 + rng.uniform(-0.004, 0.004, n), True),
    # a bass placed at random against the hits: lags spread evenly over the
    # reach, nothing moves
    (lambda rng, n: rng.permutation(np.linspace(0.007, 0.045, n)), False),
    # tight but only a little late: under the lag that counts as a swell
    (lambda rng, n: 0.010 + rng.uniform(-0.003, 0.003, n), False),
    # a synth bass on time whose few late notes spread from 8 to 22 ms
    # (median 15 ms, but a quarter of them 11.5 ms or less): nothing moves
    (lambda rng, n: rng.permutation(np.linspace(0.008, 0.022, n)), False),
])
def test_bass_notes_behind_the_drums_move_back_only_when_consistently_late(behind, moved):
    import hrl_notelines as lines

    rng = np.random.default_rng(4)
    hits = np.arange(0.0, 12.0, 0.25)  # eighths at 120 BPM
    on_hit = [(t, t + 0.2, 40, 0.5) for t in hits[::4]]
    off = hits[2::4]
    lags = behind(rng, len(off))
    off_hit = [(t + d, t + 0.2, 43, 0.5) for t, d in zip(off, lags)]
    lonely = [(12.4, 12.6, 45, 0.5)]  # no hit within reach: moves with the rest
    notes = sorted(on_hit + off_hit + lonely)
    lag = lines.swell_lag(notes, hits)
    got = lines.pull_off_hit(notes, hits, lag)
    assert [n[1:] for n in got] == [n[1:] for n in notes]
    starts = {n[1]: n[0] for n in got}
    assert all(starts[n[1]] == n[0] for n in on_hit)
    if moved:
        assert abs(lag - float(np.median(lags))) < 1e-9
        assert np.max(np.abs([starts[n[1]] - t for n, t in zip(off_hit, off)])) <= 0.005
        assert abs(starts[12.6] - (12.4 - lag)) < 1e-9
    else:
        assert lag == 0.0 and got == notes


def test_install_checks_the_model_and_falls_back_to_dsp(engine, tmp_path):
    folder = installed_model(engine)
    root = str(tmp_path / "engine")
    env = {"HRL_NOTE_MODEL_PACKAGE": pack_package(folder, tmp_path, damage=True)}
    code, out = h.install(root, env)
    assert code == 0, out
    assert "fail their SHA-256 check" in out
    assert not os.path.exists(nm.model_dir(root))
    manifest = json.load(open(os.path.join(root, "engine_manifest.json")))
    assert manifest["components"]["noteTranscriptionModel"] == "none"
    env = {"HRL_NOTE_MODEL_PACKAGE": pack_package(folder, tmp_path)}
    code, out = h.install(root, env)
    assert code == 0, out
    manifest = json.load(open(os.path.join(root, "engine_manifest.json")))
    assert manifest["components"]["noteTranscriptionModel"] == nm.MODEL_ID
    for name in ("model.json", "group1-shard1of1.bin", "LICENSE"):
        assert os.path.isfile(os.path.join(nm.model_dir(root), name))


class WindowEcho:
    """Stands in for the model: every output frame carries its window's number
    (from the ramp's first sample) and the frame index; earlier windows
    answer later."""
    input_name = "input_2"

    def run(self, feed, outputs):
        import time

        windows = feed[self.input_name]
        time.sleep(0.02 * (windows[0, 0, 0] < 2 * nm.WINDOW_HOP))
        number = np.round((windows[:, 0, 0] + nm.HALF_OVERLAP * nm.FFT_HOP) / nm.WINDOW_HOP)[:, None, None]
        frame = np.arange(nm.FRAMES_PER_WINDOW, dtype=np.float32)[None, :, None]
        return [np.broadcast_to(number * 1000 + frame, (len(windows), nm.FRAMES_PER_WINDOW, width)).copy()
                for width in (88, 88, 264)]


@pytest.mark.parametrize("batch,workers", [(1, 2), (2, 2), (3, 1)])
def test_windows_come_back_in_order_whatever_the_threads(batch, workers):
    audio = np.arange(5 * nm.WINDOW_HOP, dtype=np.float32)
    want = nm.infer(WindowEcho(), audio, batch=1, workers=1)
    got = nm.infer(WindowEcho(), audio, batch=batch, workers=workers)
    for a, b in zip(want, got):
        np.testing.assert_array_equal(a, b)
    assert len(want[0]) == int(len(audio) * 86 / nm.SAMPLE_RATE)
    # the kept frames of each window in turn
    k = np.arange(len(want[0]))
    want_values = (k // nm.KEPT_FRAMES) * 1000 + nm.HALF_OVERLAP + k % nm.KEPT_FRAMES
    np.testing.assert_array_equal(want[0][:, 0], want_values)
