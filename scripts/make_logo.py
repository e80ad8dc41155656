#!/usr/bin/env python3
"""Draws Harlune's round header logo (512 x 512 RGBA PNG): a crescent moon
over a row of waveform bars on a navy disc with a gradient rim, in the
window's brand colours. Run it to regenerate ui/resources/Harlune_Round_Header.png:

    /usr/bin/python3 scripts/make_logo.py ui/resources/Harlune_Round_Header.png
"""
import struct
import sys
import zlib

import numpy as np

SIZE = 512
OVERSAMPLE = 4

# The brand gradient: blue, violet, magenta, orange.
STOPS = [(0.0, (13, 124, 255)), (0.38, (125, 44, 255)), (0.68, (240, 42, 166)), (1.0, (255, 138, 31))]


def brand(t):
    t = np.clip(t, 0.0, 1.0)
    out = np.zeros(t.shape + (3,))
    for (t0, c0), (t1, c1) in zip(STOPS, STOPS[1:]):
        inside = (t >= t0) & (t <= t1)
        f = ((t - t0) / (t1 - t0))[inside][:, None]
        out[inside] = np.array(c0) * (1 - f) + np.array(c1) * f
    return out


def coverage(distance):
    """Signed distance (negative inside) to an anti-aliased coverage."""
    return np.clip(0.5 - distance, 0.0, 1.0)


def render():
    n = SIZE * OVERSAMPLE
    y, x = np.mgrid[0:n, 0:n].astype(np.float64)
    x = (x + 0.5) / OVERSAMPLE
    y = (y + 0.5) / OVERSAMPLE
    cx = cy = SIZE / 2
    r = np.hypot(x - cx, y - cy)

    rgb = np.zeros((n, n, 3))
    alpha = coverage(r - 250.0)

    # Navy disc, slightly lighter towards the top.
    shade = np.clip((y - 40) / 440, 0, 1)[..., None]
    rgb[:] = np.array((16, 30, 58)) * (1 - shade) + np.array((5, 10, 25)) * shade

    # Gradient rim, brightest along the diagonal the window's gradients use.
    rim = coverage(np.abs(r - 236.0) - 12.0)[..., None]
    rgb = rgb * (1 - rim) + brand((x + y) / (2 * SIZE)) * rim

    # Crescent moon: a disc minus an offset disc.
    moon = coverage(np.hypot(x - 232, y - 178) - 116.0)
    bite = coverage(np.hypot(x - 288, y - 144) - 100.0)
    crescent = (moon * (1 - bite))[..., None]
    glow = brand((x - 110) / 260)
    rgb = rgb * (1 - crescent) + (glow * 0.85 + 255 * 0.15) * crescent

    # Waveform bars under the moon: rounded capsules, heights from an
    # envelope, coloured along the brand gradient.
    bars = np.zeros((n, n))
    centres = np.linspace(128, 384, 11)
    heights = [26, 48, 84, 60, 110, 136, 100, 72, 92, 44, 24]
    for bx, h in zip(centres, heights):
        half = h / 2
        dy = np.maximum(np.abs(y - 360) - half, 0.0)
        d = np.hypot(x - bx, dy) - 9.0
        bars = np.maximum(bars, coverage(d))
    bars = bars[..., None]
    rgb = rgb * (1 - bars) + brand((x - 110) / 292) * bars

    # Downsample.
    rgb = rgb.reshape(SIZE, OVERSAMPLE, SIZE, OVERSAMPLE, 3).mean(axis=(1, 3))
    alpha = alpha.reshape(SIZE, OVERSAMPLE, SIZE, OVERSAMPLE).mean(axis=(1, 3))
    rgba = np.dstack([np.clip(rgb, 0, 255), alpha * 255]).round().astype(np.uint8)
    return rgba


def write_png(path, rgba):
    height, width, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[row].tobytes() for row in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "ui/resources/Harlune_Round_Header.png"
    write_png(target, render())
