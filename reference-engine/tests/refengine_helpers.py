"""Helpers for the reference engine tests: installing the engine into a
temporary root with install.sh and running its scripts the way the plug-in
does (the runtime's interpreter, -X utf8 -u, stdout and stderr merged)."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REF_DIR = os.path.dirname(HERE)
ENGINE_SRC = os.path.join(REF_DIR, "engine")
REPO_ROOT = os.path.dirname(REF_DIR)

for path in (HERE, ENGINE_SRC):
    if path not in sys.path:
        sys.path.insert(0, path)

ENGINE_VERSION = "2.6.75+ref"
SANITISED_VERSION = "2.6.75_ref"
VOCAL_RUNTIME = "dsp-reference-py3"
MODEL_ID = "dsp-voice-cues-v1"
CENTRE_MASK_MODEL_ID = "dsp-centre-mask-v1"


class Engine:
    def __init__(self, root):
        self.root = root

    def python(self, runtime=ENGINE_VERSION):
        return os.path.join(self.root, "runtimes", runtime, "venv", "bin", "python")

    @property
    def vocal_python(self):
        return self.python("vocal-extraction-" + VOCAL_RUNTIME)

    def script(self, name):
        return os.path.join(self.root, name)

    def run(self, script, args, python=None, timeout=300, cwd=None):
        """Runs an engine script with merged stdout/stderr, like the bridges."""
        cmd = [python or self.python(), "-X", "utf8", "-u", self.script(script) if not os.path.isabs(script) else script]
        cmd += [str(a) for a in args]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, cwd=cwd)
        out = proc.stdout.decode("utf-8", "replace")
        return proc.returncode, [line for line in out.splitlines()]


def install(root, extra_env=None):
    env = dict(os.environ)
    env["HRL_ENGINE_PYTHON"] = sys.executable
    env.update(extra_env or {})
    proc = subprocess.run(["sh", os.path.join(REF_DIR, "install.sh"), root], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=env, timeout=300)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def stage_runner_source():
    """The plug-in's MIDI stage runner, when this checkout carries it."""
    path = os.path.join(REPO_ROOT, "engine", "resources", "midi_stage_runner.py")
    return path if os.path.isfile(path) else None


def copy_stage_runner(midi_job):
    src = stage_runner_source()
    if src is None:
        return None
    dst = os.path.join(str(midi_job), "_midi_stage_runner.py")
    shutil.copyfile(src, dst)
    return dst


def octave_deviation(tempo, bpm):
    """Relative distance of `tempo` from the nearest of bpm / 2, bpm and
    2 bpm: a MIDI tempo that is the song's or its double or half keeps every
    note on a beat of the grid; 2/3 or 3/2 of it does not."""
    return min(abs(tempo / (bpm * f) - 1.0) for f in (0.5, 1.0, 2.0))
