"""The engine's librosa stand-in behaves like librosa for the calls the drum
analyser and the plug-in's stage runner make."""

import numpy as np
import pytest

import librosa  # the shim, from the engine folder


def test_stft_shape_frequencies_and_db_scale():
    sr = 22050
    y = np.sin(2 * np.pi * 1000.0 * np.arange(sr) / sr).astype(np.float32)
    S = np.abs(librosa.stft(y, n_fft=2048, hop_length=256))
    assert S.shape == (1025, 1 + len(y) // 256)
    freqs = librosa.fft_frequencies(sr=sr, n_fft=2048)
    assert freqs.shape == (1025,) and freqs[-1] == pytest.approx(sr / 2)
    assert freqs[np.argmax(S[:, S.shape[1] // 2])] == pytest.approx(1000.0, abs=sr / 2048)
    db = librosa.amplitude_to_db(S + 1e-8, ref=np.max)
    assert db.max() == pytest.approx(0.0, abs=1e-6)
    assert db.min() >= -80.0 - 1e-6  # top_db clamp


def test_onsets_of_a_click_train_land_on_the_clicks():
    sr, hop = 44100, 256
    y = np.zeros(sr * 3, dtype=np.float32)
    clicks = [0.5, 1.0, 1.5, 2.0, 2.5]
    rng = np.random.default_rng(1)
    for t in clicks:
        i = int(t * sr)
        y[i:i + 2000] += rng.standard_normal(2000).astype(np.float32) * np.exp(-np.arange(2000) / 300.0).astype(np.float32)
    S = np.abs(librosa.stft(y, n_fft=2048, hop_length=hop))
    db = librosa.amplitude_to_db(S + 1e-8, ref=np.max)
    env = librosa.onset.onset_strength(S=db, sr=sr, hop_length=hop)
    assert env.shape == (S.shape[1],)
    frames = librosa.onset.onset_detect(onset_envelope=env, sr=sr, hop_length=hop, pre_max=3, post_max=3,
                                        pre_avg=7, post_avg=7, delta=0.07, wait=3, backtrack=False)
    times = librosa.frames_to_time(frames, sr=sr, hop_length=hop)
    assert len(times) == len(clicks)
    assert np.max(np.abs(times - clicks)) < 0.02


def test_peak_pick_respects_wait_and_threshold():
    x = np.zeros(50)
    x[[10, 12, 30]] = [1.0, 0.9, 0.05]
    peaks = librosa.util.peak_pick(x, pre_max=1, post_max=1, pre_avg=3, post_avg=3, delta=0.1, wait=5)
    assert list(peaks) == [10]
