"""Drives the Standalone application in a real X server (Xvfb): starting
it, finding its window, clicking at editor coordinates, screenshots of the
whole screen, and quitting through the window's close button. Shared by the
window test and the editor's CPU benchmark."""

import os
import shutil
import signal
import struct
import subprocess
import time
import zlib

import numpy

WINDOW_TITLE_BAR = 26  # JUCE's own title bar; the editor sits below it


def xwd_pixels(xwd_bytes):
    """The pixels of an X window dump (ZPixmap, 24 or 32 bits per pixel, true
    colour) as a height x width x 3 array of red, green, blue."""
    header = struct.unpack(">25I", xwd_bytes[:100])
    header_size, width, height, byte_order = header[0], header[4], header[5], header[7]
    bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
    step = bits_per_pixel // 8
    if step not in (3, 4):
        raise ValueError("unexpected xwd pixel size %d" % bits_per_pixel)
    data = numpy.frombuffer(xwd_bytes, dtype=numpy.uint8, offset=header_size + ncolors * 12,
                            count=bytes_per_line * height).reshape(height, bytes_per_line)
    pixels = data[:, : width * step].reshape(height, width, step)
    # LSB first stores blue, green, red; MSB first the other way round.
    return pixels[:, :, 2::-1] if byte_order == 0 else pixels[:, :, step - 3:]


def xwd_to_png(xwd_bytes, path):
    """Converts an X window dump into a PNG."""
    rgb = xwd_pixels(xwd_bytes)
    height, width = rgb.shape[0], rgb.shape[1]
    rows = b"".join(b"\x00" + numpy.ascontiguousarray(row).tobytes() for row in rgb)

    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))


class Screen:
    def __init__(self, env, artefacts):
        self.env = env
        self.artefacts = artefacts

    def run(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError("%s failed: %s" % (args, result.stderr.decode("utf-8", "replace")))
        return result.stdout.decode("utf-8", "replace")

    def shot(self, name):
        """Saves the whole screen as NAME.png and returns its pixels."""
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.env, stdout=subprocess.PIPE, check=True, timeout=30)
        xwd_to_png(dump.stdout, str(self.artefacts / (name + ".png")))
        return xwd_pixels(dump.stdout)

    def window(self):
        ids = self.run("xdotool", "search", "--name", "^Harlune$", check=False).split()
        return ids[0] if ids else None

    def click_editor(self, window, x, y):
        """Clicks at a point of the editor, given in editor coordinates."""
        geometry = self.run("xdotool", "getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        wx, wy = int(values["X"]), int(values["Y"])
        self.run("xdotool", "mousemove", str(wx + x), str(wy + WINDOW_TITLE_BAR + y), "click", "1")


def wait_for(predicate, timeout, step=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


def engine_processes(engine_root):
    out = subprocess.run(["pgrep", "-af", str(engine_root)], stdout=subprocess.PIPE).stdout.decode()
    return [line for line in out.splitlines() if line.strip() and "pgrep" not in line]


def start(app, env, *args):
    return subprocess.Popen([app, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def close_and_wait(screen, window, process):
    # The close button sits at the right end of JUCE's title bar.
    geometry = screen.run("xdotool", "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    x = int(values["X"]) + int(values["WIDTH"]) - WINDOW_TITLE_BAR // 2
    screen.run("xdotool", "mousemove", str(x), str(int(values["Y"]) + WINDOW_TITLE_BAR // 2), "click", "1")
    return process.wait(timeout=30)




class VirtualDisplay:
    """An Xvfb server on the given display number, for a with-block."""

    def __init__(self, number, size="1600x1000x24"):
        self.name = ":%d" % number
        self.size = size
        self.process = None

    @staticmethod
    def tools_missing():
        return [tool for tool in ("Xvfb", "xdotool", "xwd") if shutil.which(tool) is None]

    def __enter__(self):
        self.process = subprocess.Popen(["Xvfb", self.name, "-screen", "0", self.size, "-nolisten", "tcp"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


def process_cpu_seconds(pid):
    """User plus system CPU time of a process (not its children), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
