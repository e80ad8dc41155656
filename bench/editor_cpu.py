#!/usr/bin/env python3
"""What the editor costs while it is open: the Standalone application runs
in a virtual X server (Xvfb) with a song on its command line and the
reference engine; its process CPU time (the engine runs in child processes
and is not counted) is sampled while the extraction runs and again once it
is idle with the song loaded. Prints each as a share of one core.

    /usr/bin/python3 bench/editor_cpu.py build/Harlune_artefacts/Release/Standalone/Harlune [--seconds 60]

Needs Xvfb, xdotool and xwd (scripts/install-deps.sh installs them)."""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python"))

from standalone_session import VirtualDisplay, process_cpu_seconds, start, wait_for  # noqa: E402


def share_of_core(pid, seconds):
    before, t0 = process_cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (process_cpu_seconds(pid) - before) / (time.monotonic() - t0)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("standalone")
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the generated song")
    parser.add_argument("--window", type=float, default=8.0, help="seconds per measurement")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        engine, demo, jobs = root / "engine", root / "demo", root / "Jobs"
        subprocess.run(["sh", str(REPO / "reference-engine" / "install.sh"), str(engine)], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([sys.executable, str(REPO / "scripts" / "make_demo_song.py"), str(demo),
                        "--seconds", str(args.seconds)], check=True, stdout=subprocess.DEVNULL)
        (root / "home").mkdir()
        with VirtualDisplay(88) as display:
            env = dict(os.environ, DISPLAY=display.name, HOME=str(root / "home"), HRL_ENGINE_ROOT=str(engine),
                       HRL_PLUGIN_JOBS_ROOT=str(jobs))
            app = start(args.standalone, env, str(demo / "demo_song.wav"))
            try:
                if not wait_for(lambda: any(jobs.glob("job_*/engine.log")), 30):
                    sys.exit("the extraction did not start")
                time.sleep(2.0)
                running = share_of_core(app.pid, args.window)
                stems = lambda: any(jobs.glob("job_*/stems/instrumental.wav"))  # noqa: E731
                finished_in_window = stems()
                if not wait_for(stems, 600):
                    sys.exit("the extraction did not finish")
                time.sleep(3.0)
                idle = share_of_core(app.pid, args.window)
            finally:
                app.terminate()
                app.wait(timeout=30)

    note = " (the job ended inside the window)" if finished_in_window else ""
    print("editor during a job: %.1f %% of one core%s" % (running, note))
    print("editor idle with a song: %.1f %% of one core" % idle)


if __name__ == "__main__":
    main()
