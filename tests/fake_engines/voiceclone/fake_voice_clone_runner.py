"""A stand-in for the engine's singing-voice-conversion runner.

The tests copy it into a temporary engine root as
render_direct_singing_voice_conversion.py. Its behaviour comes from
"fake_scenario.json" beside it:

    lines        output lines, each a string or {"line": ..., "sleep": s, "raw": true}
                 ("raw" prints without a line break)
    outputBytes  size of the file written at --output (default 8192; -1 for none)
    exitCode     exit code (default 0)
    spawnChild   start a child process that sleeps, print "CHILD_PID|<pid>" and
                 write the pid to "child_pid.txt" in the engine root
    chatterChild start a child that prints without end to the inherited output
                 and write its pid to "chatter_pid.txt" in the engine root
    floodBytes   after the lines, print about this many bytes of numbered noise lines
    waitForFile  after the lines, wait until this file exists (in the engine root)
    hang         after the lines, sleep for a long time
    outputWavSeconds  write a real WAV of this many seconds (44.1 kHz, stereo,
                 a quiet tone) at --output instead of placeholder bytes, so
                 that it can be previewed

Every run appends its arguments (the script path first, as the interpreter
received it) to "recorded_args.json" in the engine root.
"""

import json
import math
import os
import struct
import subprocess
import sys
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


def option(args, name):
    if name in args:
        index = args.index(name)
        if index + 1 < len(args):
            return args[index + 1]
    return None


def write_bytes(path, size):
    if path is None or size < 0:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as handle:
        handle.write(b"RIFF" + b"\0" * max(0, size - 4) if size >= 4 else b"R" * size)


def write_wav(path, seconds):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rate = 44100
    frames = int(rate * seconds)
    samples = (int(3000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(frames))
    with wave.open(path, "wb") as handle:
        handle.setnchannels(2)
        handle.setsampwidth(2)
        handle.setframerate(rate)
        handle.writeframes(b"".join(struct.pack("<hh", s, s) for s in samples))


def main():
    args = sys.argv[1:]
    with open(os.path.join(HERE, "fake_scenario.json"), encoding="utf-8") as handle:
        scenario = json.load(handle)

    record_path = os.path.join(HERE, "recorded_args.json")
    runs = []
    if os.path.exists(record_path):
        with open(record_path, encoding="utf-8") as handle:
            runs = json.load(handle)
    runs.append(sys.argv)
    with open(record_path, "w", encoding="utf-8") as handle:
        json.dump(runs, handle, ensure_ascii=False)

    if scenario.get("spawnChild"):
        child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
        print("CHILD_PID|%d" % child.pid, flush=True)
        with open(os.path.join(HERE, "child_pid.txt"), "w", encoding="utf-8") as handle:
            handle.write(str(child.pid))

    if scenario.get("chatterChild"):
        code = ("import sys\nblock = b'chatter ' * 1000 + b'\\n'\n"
                "while True:\n    sys.stdout.buffer.write(block)\n    sys.stdout.buffer.flush()\n")
        child = subprocess.Popen([sys.executable, "-c", code])
        with open(os.path.join(HERE, "chatter_pid.txt"), "w", encoding="utf-8") as handle:
            handle.write(str(child.pid))

    for item in scenario.get("lines", []):
        if isinstance(item, str):
            item = {"line": item}
        end = "" if item.get("raw") else "\n"
        sys.stdout.write(item["line"] + end)
        sys.stdout.flush()
        if item.get("sleep"):
            time.sleep(item["sleep"])

    flood = int(scenario.get("floodBytes", 0))
    written = 0
    number = 0
    while written < flood:
        line = "noise line %08d %s\n" % (number, "x" * 100)
        sys.stdout.write(line)
        written += len(line)
        number += 1
    sys.stdout.flush()

    size = scenario.get("outputBytes", 8192)
    if scenario.get("outputWavSeconds") and option(args, "--output"):
        write_wav(option(args, "--output"), float(scenario["outputWavSeconds"]))
    else:
        write_bytes(option(args, "--output"), size)
    if size >= 0:
        for name in ("--raw-output", "--performance-source-output"):
            write_bytes(option(args, name), 8192)
        manifest = option(args, "--manifest")
        if manifest:
            with open(manifest, "w", encoding="utf-8") as handle:
                json.dump({"fake": True}, handle)

    wait_file = scenario.get("waitForFile")
    if wait_file:
        wait_path = os.path.join(HERE, wait_file)
        deadline = time.time() + 60
        while not os.path.exists(wait_path) and time.time() < deadline:
            time.sleep(0.02)

    if scenario.get("hang"):
        time.sleep(600)

    return int(scenario.get("exitCode", 0))


if __name__ == "__main__":
    sys.exit(main())
