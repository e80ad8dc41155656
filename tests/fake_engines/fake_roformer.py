"""Stand-in for the engine's RoFormer runner, driven by "fake_config.json" in
the engine root so that each test picks its behaviour:

  lines            list of output lines printed in order (with "\\n")
  line_delay       seconds between those lines
  raw_hex          bytes printed as they are (hex), e.g. invalid UTF-8
  tail_no_newline  text printed last without a line break
  stems            {"rate": 44100, "frames": 44100, "vocals": true,
                    "instrumental": true, "instrumental_rate": ...,
                    "instrumental_frames": ...}
  spawn_child      start a sleeping child and print "PIDS|<self>|<child>"
  escape_child     the same, but the child leaves the engine's process group
                   (a session of its own) before it sleeps
  chatter_child    start a child that prints without end to the inherited
                   output (in the engine's process group) and write its pid
                   to <project>/chatter_pid.txt; the engine itself goes on
  die_in_stem      write the first bytes of the vocal stem, then kill
                   itself with SIGKILL in the middle of writing
  flood_bytes      print this many bytes of noise lines
  hang             sleep this many seconds before exiting
  exit_code        the exit code (default 0)

Every run records its arguments in <project>/fake_args.json.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time
import wave


def write_wav(path, rate, frames):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"\x01\x00\x02\x00" * frames)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--project", "--engine-root", "--device", "--onnx-accelerator", "--passes"):
        parser.add_argument(name)
    args = parser.parse_args()

    with open(os.path.join(args.engine_root, "fake_config.json"), encoding="utf-8") as f:
        config = json.load(f)

    with open(os.path.join(args.project, "fake_args.json"), "w", encoding="utf-8") as f:
        json.dump({"argv": sys.argv, "source_exists": os.path.isfile(args.source)}, f)

    out = sys.stdout
    if config.get("spawn_child") or config.get("escape_child"):
        code = "import os, time\nif %r: os.setsid()\ntime.sleep(120)" % bool(config.get("escape_child"))
        child = subprocess.Popen([sys.executable, "-c", code])
        out.write("PIDS|%d|%d\n" % (os.getpid(), child.pid))
        out.flush()

    if config.get("chatter_child"):
        code = ("import sys\nblock = b'chatter ' * 1000 + b'\\n'\n"
                "while True:\n    sys.stdout.buffer.write(block)\n    sys.stdout.buffer.flush()\n")
        child = subprocess.Popen([sys.executable, "-c", code])
        with open(os.path.join(args.project, "chatter_pid.txt"), "w", encoding="utf-8") as f:
            f.write(str(child.pid))

    for line in config.get("lines", []):
        out.write(line + "\n")
        out.flush()
        time.sleep(config.get("line_delay", 0))

    if "raw_hex" in config:
        out.flush()
        sys.stdout.buffer.write(bytes.fromhex(config["raw_hex"]))
        sys.stdout.buffer.flush()

    flood = config.get("flood_bytes", 0)
    if flood:
        block = ("flood line with some text to fill the pipe " * 20 + "\n").encode()
        written = 0
        while written < flood:
            sys.stdout.buffer.write(block)
            written += len(block)
        sys.stdout.buffer.flush()

    if config.get("die_in_stem"):
        stem_dir = os.path.join(args.project, "stems")
        os.makedirs(stem_dir, exist_ok=True)
        with open(os.path.join(stem_dir, "vocals_ai_final.wav"), "wb") as f:
            f.write(b"RIFF\xff\xff\xff\x7fWAVEfmt " + b"\x00" * 6000)
            f.flush()
            os.kill(os.getpid(), signal.SIGKILL)

    stems = config.get("stems")
    if stems:
        stem_dir = os.path.join(args.project, "stems")
        rate = stems.get("rate", 44100)
        frames = stems.get("frames", 44100)
        if stems.get("vocals", True):
            write_wav(os.path.join(stem_dir, "vocals_ai_final.wav"), rate, frames)
        if stems.get("instrumental", True):
            write_wav(os.path.join(stem_dir, "instrumental.wav"),
                      stems.get("instrumental_rate", rate), stems.get("instrumental_frames", frames))

    if "tail_no_newline" in config:
        out.write(config["tail_no_newline"])
        out.flush()

    if config.get("hang"):
        time.sleep(config["hang"])

    sys.exit(config.get("exit_code", 0))


if __name__ == "__main__":
    main()
