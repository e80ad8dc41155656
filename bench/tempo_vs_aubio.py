#!/usr/bin/python3
"""Times `harlune bpm` against aubio's tempo command, whole process against
whole process, on synthetic 44.1 kHz stereo songs of several lengths.

The songs come from scripts/make_demo_song.py (a sung melody, chords, bass
and a drum kit at 120 BPM). The two commands run in turn, A B A B ..., after
one warm-up run each; the figures are medians of wall time, CPU time (user +
system) and peak resident memory as the kernel accounts each finished
process, and the medians of the pairwise ratios harlune / aubio.

aubio is not needed by the build or the tests; install it for this benchmark
with `apt-get install aubio-tools` (Debian).

    bench/tempo_vs_aubio.py [--harlune build/harlune] [--runs 7] [--minutes 1 2 3 4]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_once(command):
    """Wall seconds, CPU seconds and peak MiB of one run of `command`."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("failed (exit %d): %s" % (child.returncode, " ".join(command)))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def compare(a, b, runs):
    run_once(a)
    run_once(b)
    figures_a, figures_b = [], []
    for _ in range(runs):
        figures_a.append(run_once(a))
        figures_b.append(run_once(b))
    median = lambda values: statistics.median(values)
    column = lambda figures, i: [f[i] for f in figures]
    return {
        "a": [median(column(figures_a, i)) for i in range(3)],
        "b": [median(column(figures_b, i)) for i in range(3)],
        "wall_ratio": median([x[0] / y[0] for x, y in zip(figures_a, figures_b)]),
        "cpu_ratio": median([x[1] / y[1] for x, y in zip(figures_a, figures_b)]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--harlune", default=os.path.join(ROOT, "build", "harlune"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--minutes", type=float, nargs="+", default=[1, 2, 3, 4])
    args = parser.parse_args()

    aubio = shutil.which("aubio")
    if aubio is None:
        sys.exit("aubio is not installed (Debian: apt-get install aubio-tools)")
    if not os.access(args.harlune, os.X_OK):
        sys.exit("no harlune tool at %s: build first (scripts/build.sh)" % args.harlune)

    print("%-7s | %-27s | %-27s | %s" % ("song", "harlune wall / cpu / peak", "aubio wall / cpu / peak", "ratio wall / cpu"))
    with tempfile.TemporaryDirectory(prefix="hrl_tempo_bench_") as folder:
        for minutes in args.minutes:
            song_folder = os.path.join(folder, "%g" % minutes)
            subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_demo_song.py"), song_folder,
                            "--seconds", str(minutes * 60.0)], check=True, stdout=subprocess.DEVNULL)
            song = os.path.join(song_folder, "demo_song.wav")
            result = compare([args.harlune, "bpm", song], [aubio, "tempo", song], args.runs)
            a, b = result["a"], result["b"]
            print("%4g min | %5.3f s %5.3f s %6.1f MiB | %5.3f s %5.3f s %6.1f MiB | %.2f / %.2f" % (
                minutes, a[0], a[1], a[2], b[0], b[1], b[2], result["wall_ratio"], result["cpu_ratio"]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
