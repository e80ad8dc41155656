#!/usr/bin/env python3
"""What the editor costs while it is open: the Standalone application runs
in a virtual X server (Xvfb) with a song on its command line and the
reference engine; its process CPU time (the engine runs in child processes
and is not counted) is sampled, whole and for the window's own threads, while the extraction runs and again once it
is idle with the song loaded, beside an empty JUCE window of the same size
(harlune_bare_window) measured over the same seconds, which shows what any
JUCE window costs here. Prints each as a share of one core; the idle
figure is the median of several windows, because a busy machine inflates
single windows (the load average is printed beside it).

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


def gui_thread_seconds(pid):
    """CPU seconds of the threads the window itself runs on: the message
    thread (its id is the process id) and the framework's timer thread. The
    rest are workers (engine bridges, tempo and waveform analysis) whose cost
    belongs to the job, not to the window."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue  # a worker that just ended
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        if int(tid) == pid or name == "JUCE Timer":
            total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def shares_of_core(pids, seconds):
    """For each process, measured over the same seconds: (whole process,
    window threads) as percent of one core."""
    before = [(process_cpu_seconds(pid), gui_thread_seconds(pid)) for pid in pids]
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    return [(100.0 * (process_cpu_seconds(pid) - b[0]) / elapsed, 100.0 * (gui_thread_seconds(pid) - b[1]) / elapsed)
            for pid, b in zip(pids, before)]


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("standalone")
    parser.add_argument("--seconds", type=float, default=600.0, help="length of the generated song")
    parser.add_argument("--window", type=float, default=8.0, help="seconds per measurement")
    parser.add_argument("--job-window", type=float, default=4.0,
                        help="seconds measured during the extraction (the reference engine is quick)")
    parser.add_argument("--idle-windows", type=int, default=5, help="idle measurements to take the median of")
    parser.add_argument("--bare-window", default=str(REPO / "build" / "harlune_bare_window"),
                        help="the empty JUCE window measured beside the idle editor (skipped when missing)")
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
                # Past the first seconds, in which the song's tempo and
                # waveform analyses finish and the panel builds its images.
                time.sleep(2.0)
                running = shares_of_core([app.pid], args.job_window)[0]
                stems = lambda: any(jobs.glob("job_*/stems/instrumental.wav"))  # noqa: E731
                finished_in_window = stems()
                if not wait_for(stems, 600):
                    sys.exit("the extraction did not finish")
                # The empty window idles beside the editor and is measured
                # over the same seconds, so both see the same machine.
                bare = None
                if os.access(args.bare_window, os.X_OK):
                    bare = subprocess.Popen([args.bare_window, str(int(args.window * args.idle_windows + 30))],
                                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(3.0)
                pids = [app.pid] + ([bare.pid] if bare else [])
                idle = [shares_of_core(pids, args.window) for _ in range(args.idle_windows)]
            finally:
                app.terminate()
                app.wait(timeout=30)
                if bare:
                    bare.terminate()
                    bare.wait(timeout=30)

    note = " (the job ended inside the window)" if finished_in_window else ""
    print("during a job: whole process %.1f %%, window threads %.1f %% of one core%s" % (running + (note,)))
    editor = [w[0][0] for w in idle]
    print("idle with a song: whole process %.2f %%, window threads %.2f %% of one core"
          " (median of %d windows of %g s; whole-process range %.2f-%.2f; load %.2f)"
          % (median(editor), median([w[0][1] for w in idle]), len(idle), args.window, min(editor), max(editor),
             os.getloadavg()[0]))
    if len(idle[0]) > 1:
        print("an empty JUCE window of the same size, same seconds: %.2f %% (range %.2f-%.2f);"
              " the editor beyond it: %.2f %% of one core (median of the differences)"
              % (median([w[1][0] for w in idle]), min(w[1][0] for w in idle), max(w[1][0] for w in idle),
                 median([w[0][0] - w[1][0] for w in idle])))


if __name__ == "__main__":
    main()
