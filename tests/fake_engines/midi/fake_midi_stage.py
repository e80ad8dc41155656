# A stand-in for the engine's four MIDI stage scripts. The tests copy it
# under the four script names into a temporary engine root; the MIDI bridge
# then runs it through the real stage runner.
#
# What each stage does comes from the JSON plan named by HRL_FAKE_MIDI_PLAN:
#   { "<script name>": { "steps": [[op, arg], ...], "exit": code, "no_main": bool } }
# A stage without an entry does its default: stage 1 creates "work",
# "runtime" and "stems", stage 2 "midi_temp", stage 4 writes the five valid
# MIDI files. Every stage appends a JSON line to the trace file
# HRL_FAKE_MIDI_TRACE with its name, arguments and the job folder's entries.
# Steps:
#   ["print", text]       print a line (flushed)
#   ["await", name]       wait until the file <plan folder>/<name> exists
#   ["sleep", seconds]
#   ["mkdir", relative]   create a folder in the project folder
#   ["midi", {name: kind}] write the five MIDI files; kind "short" (23 bytes)
#                         or "riff" replaces a valid file
#   ["spawn_sleeper", 0]  start a child process that sleeps, record its pid
#   ["close_output", 0]   close the output pipe (standard output and error
#                         then go to the null device) and carry on
import json
import os
import subprocess
import sys
import time

MIDI_NAMES = ["drums_type1.mid", "bass.mid", "vocal_melody.mid", "chords.mid", "complete_type1.mid"]
VALID_MIDI = b"MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x04\x00\xff\x2f\x00"


def script_name():
    name = os.path.basename(__file__)
    return "separate.py" if name == "_midi_separate_runtime.py" else name


def project_folder(argv):
    for flag in ("--project", "--output"):
        if flag in argv:
            return argv[argv.index(flag) + 1]
    return os.getcwd()


def trace(entry):
    path = os.environ.get("HRL_FAKE_MIDI_TRACE")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def write_midi(folder, overrides):
    os.makedirs(folder, exist_ok=True)
    for name in MIDI_NAMES:
        kind = overrides.get(name, "valid")
        data = {"valid": VALID_MIDI, "short": VALID_MIDI[:23], "riff": b"RIFF" + VALID_MIDI[4:]}[kind]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


PLAN_PATH = os.environ.get("HRL_FAKE_MIDI_PLAN", "")
PLAN = {}
if PLAN_PATH and os.path.isfile(PLAN_PATH):
    with open(PLAN_PATH, encoding="utf-8") as f:
        PLAN = json.load(f)
ENTRY = PLAN.get(script_name(), {})

# The drum analyser's module-level names that the stage runner relies on.
librosa = np = None


def band_onsets(y, sr, low, high, delta):
    return [], []


# Recorded when the stage runner loads the script, so a stage without main
# is traced too.
PROJECT = project_folder(sys.argv)
trace({"script": script_name(), "file": os.path.abspath(__file__), "argv": sys.argv[1:],
       "entries": sorted(os.listdir(PROJECT)) if os.path.isdir(PROJECT) else []})


def stage_main():
    project = PROJECT
    steps = ENTRY.get("steps")
    if steps is None:
        steps = {"separate.py": [["mkdir", "work/cache"], ["mkdir", "runtime"], ["mkdir", "stems"]],
                 "analyze_midi.py": [["mkdir", "midi_temp"]],
                 "midi_multi_engine.py": [["midi", {}]]}.get(script_name(), [])

    for op, arg in steps:
        if op == "print":
            print(arg, flush=True)
        elif op == "await":
            flag = os.path.join(os.path.dirname(PLAN_PATH), arg)
            deadline = time.monotonic() + 60
            while not os.path.exists(flag) and time.monotonic() < deadline:
                time.sleep(0.01)
        elif op == "sleep":
            time.sleep(arg)
        elif op == "mkdir":
            os.makedirs(os.path.join(project, arg), exist_ok=True)
        elif op == "midi":
            write_midi(os.path.join(project, "midi"), arg)
        elif op == "close_output":
            sys.stdout.flush()
            sys.stderr.flush()
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.close(null)
        elif op == "spawn_sleeper":
            child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
            trace({"sleeper": child.pid})
    return ENTRY.get("exit", 0)


if not ENTRY.get("no_main"):
    main = stage_main
