#!/usr/bin/env bash
# Runs Harlune inside Debian's Ardour 7 without a display: ardour7-lua with
# the dummy audio backend, Ardour's own VST3 scanner and VST3_PATH pointing at
# a private copy of the built bundle. The session (tests/hosts/
# ardour_session.lua) puts Harlune on a MIDI track, records its output onto
# an audio track for a few seconds and saves; a second run of the tool reloads
# it with the parameters as they were saved; this script then checks the
# recorded files. Before the reload, Harlune's saved state in the session file
# is made to name a finished job (stems and five MIDI files that the built
# `harlune` tool made with the fake engine); the reload run saves again until
# Harlune's state shows that job restored.
# Usage: scripts/ardour-session.sh [PATH/Harlune.vst3]
# The `harlune` tool is taken from the bundle's build folder unless
# HARLUNE_CLI names it.
# Exit 0 on success, 1 on a failure; 0 with a message when Ardour 7 is not
# installed (scripts/install-deps.sh installs it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bundle="${1:-${BUILD_DIR:-$root/build}/Harlune_artefacts/Release/VST3/Harlune.vst3}"
seconds=3

if ! command -v ardour7-lua >/dev/null 2>&1 || [ ! -x /usr/lib/ardour7/ardour-vst3-scanner ]; then
    echo "ardour: SKIPPED - Debian's Ardour 7 (ardour7-lua) is not installed; the plug-in was not run in Ardour"
    exit 0
fi
if [ ! -f "$bundle/Contents/x86_64-linux/Harlune.so" ]; then
    echo "ardour: no VST3 bundle at $bundle (build first)" >&2
    exit 1
fi
cli="${HARLUNE_CLI:-$(cd "$bundle/../../../.." && pwd)/harlune}"
if [ ! -x "$cli" ]; then
    echo "ardour: no harlune tool at $cli (build first or set HARLUNE_CLI)" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vst3" "$work/home"
cp -r "$bundle" "$work/vst3/"
# Ardour trusts its plug-in cache only when the cache is newer than the
# bundle, at one-second resolution: a bundle copied in the same second as the
# scan would be skipped.
find "$work/vst3" -exec touch -d '1 minute ago' {} +

# A private home: Ardour's configuration and plug-in cache start empty and
# nothing of the developer's own Ardour set-up is used or changed.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export VST3_PATH="$work/vst3"
export HRL_ARDOUR_DIR="$work/session" HRL_ARDOUR_SECONDS="$seconds"
# The plug-in must not find a real engine or touch the user's job folders.
export HRL_ENGINE_ROOT="$work/no-engine" HRL_PLUGIN_JOBS_ROOT="$work/jobs"

start=$(date +%s)
log="$work/ardour.log"

# A finished job in the plug-in's jobs root: a two-second song through the
# fake engine of the tests (separation and the four MIDI stages), run by the
# harlune tool as a user would.
make_finished_job() {
    local engine="$work/engine" fakes="$root/tests/fake_engines" runtime name
    mkdir -p "$engine/vocal_models/melband-roformer-v1"
    echo '{"engineVersion": "2.6.75", "components": {"vocalExtractionRuntime": "rt"}}' >"$engine/engine_manifest.json"
    for runtime in runtimes/vocal-extraction-rt/venv runtimes/2.6.75/venv; do
        mkdir -p "$engine/$runtime/bin"
        ln -s /usr/bin/python3 "$engine/$runtime/bin/python"
    done
    cp "$fakes/fake_roformer.py" "$engine/extract_vocals_roformer.py"
    touch "$engine/vocal_models/melband-roformer-v1/vocals_mel_band_roformer.ckpt"
    for name in separate.py analyze_midi.py analyze_tonal.py midi_multi_engine.py; do
        cp "$fakes/midi/fake_midi_stage.py" "$engine/$name"
    done
    echo '{"stems": {"rate": 48000, "frames": 96000}}' >"$engine/fake_config.json"
    echo '{}' >"$work/midi-plan.json"
    /usr/bin/python3 - "$work/song.wav" <<'PY'
import sys
import numpy as np
import soundfile as sf
t = np.arange(96000) / 48000.0
tone = 0.3 * np.sin(2 * np.pi * 330.0 * t)
sf.write(sys.argv[1], np.stack([tone, tone], axis=1), 48000, subtype="PCM_16")
PY
    if ! HRL_ENGINE_ROOT="$engine" HRL_FAKE_MIDI_PLAN="$work/midi-plan.json" HRL_FAKE_MIDI_TRACE="$work/midi-trace" \
        "$cli" extract "$work/song.wav" --midi --json >"$work/job.json" 2>>"$log" \
        || ! grep -q '"state": "complete"' "$work/job.json"; then
        cat "$log" "$work/job.json"
        echo "ardour: FAILED - the finished job for the session could not be made" >&2
        exit 1
    fi
}
make_finished_job
state() { # inject|check
    /usr/bin/python3 "$root/tests/hosts/ardour_harlune_state.py" "$1" "$work/session/harlune_check.ardour" \
        "$work/job.json" "$work/song.wav"
}
# Ardour's scanner indexes the bundle into its cache, as the application does
# before it lists a new plug-in.
if ! LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$work/vst3/Harlune.vst3" >"$log" 2>&1; then
    cat "$log"
    echo "ardour: FAILED - Ardour's VST3 scanner could not load Harlune" >&2
    exit 1
fi

# Runs one phase of the session tool; its output joins the log.
run_phase() { # phase
    if ! HRL_ARDOUR_PHASE="$1" timeout 300 ardour7-lua "$root/tests/hosts/ardour_session.lua" >>"$log" 2>&1 </dev/null; then
        cat "$log"
        echo "ardour: FAILED in the $1 run" >&2
        exit 1
    fi
}

# Checks the files Ardour's disk writer captured from Harlune's output: one
# mono 32-bit float WAV per channel at the session rate, as long as the
# recorded region and at least half the rolled time.
check_recording() {
    local line
    line="$(grep '^ARDOUR_CHECK|recorded|' "$log" | head -n 1)"
    if [ -z "$line" ] || ! /usr/bin/python3 - "$work/session" "$seconds" "$line" <<'PY'
import glob, os, sys
import numpy as np
import soundfile as sf
folder, seconds, line = sys.argv[1], float(sys.argv[2]), sys.argv[3]
fields = line.split("|")
length, names = int(fields[2]), fields[3:]
ok = len(names) == 2 and length >= 48000 * seconds / 2
for name in names:
    found = glob.glob(os.path.join(glob.escape(folder), "interchange", "*", "audiofiles", glob.escape(name)))
    if len(found) != 1:
        print("ardour: recorded file %s not found" % name)
        ok = False
        continue
    info = sf.info(found[0])
    peak = float(np.max(np.abs(sf.read(found[0], dtype="float32")[0]), initial=0.0))
    print("ardour: recorded %s, %d frames at %d Hz, %d channel, %s %s, peak %.3g"
          % (name, info.frames, info.samplerate, info.channels, info.format, info.subtype, peak))
    ok = ok and info.frames == length and info.samplerate == 48000 and info.channels == 1 \
        and info.format == "WAV" and info.subtype == "FLOAT" and np.isfinite(peak)
sys.exit(0 if ok else 1)
PY
    then
        cat "$log"
        echo "ardour: FAILED - the recording of Harlune's output is missing or has the wrong length or format" >&2
        exit 1
    fi
}

# Two runs of the tool: the session is made and saved, then opened anew.
run_phase create
if ! grep -q '^ARDOUR_CHECK|created' "$log"; then
    cat "$log"
    echo "ardour: FAILED - the create run did not finish" >&2
    exit 1
fi
check_recording
# Harlune's saved state now names the finished job, as if it had held the job
# when the session was saved.
if ! state inject >>"$log" 2>&1; then
    cat "$log"
    echo "ardour: FAILED - Harlune's state in the session file could not be edited" >&2
    exit 1
fi
export HRL_ARDOUR_RESTORE_CHECK="/usr/bin/python3 '$root/tests/hosts/ardour_harlune_state.py' check '$work/session/harlune_check.ardour' '$work/job.json' '$work/song.wav'"
run_phase reload
if ! grep -q '^ARDOUR_CHECK|PASS' "$log"; then
    cat "$log"
    echo "ardour: FAILED - the reload run did not finish" >&2
    exit 1
fi
# The restore inside Ardour marks the job as needed by a saved project, so
# the job cleanup keeps it.
if ! "$cli" jobs --json 2>>"$log" | /usr/bin/python3 -c '
import json, sys
job = json.load(open(sys.argv[1]))["jobFolder"]
listed = [j for j in json.load(sys.stdin)["jobs"] if j["path"] == job]
sys.exit(0 if len(listed) == 1 and "saved in a project" in listed[0]["keptFor"] else 1)' "$work/job.json"; then
    cat "$log"
    echo "ardour: FAILED - the restored job is not kept for the saved project" >&2
    exit 1
fi
echo "ARDOUR_CHECK|kept|the restored job is kept for the saved project" >>"$log"

grep '^ARDOUR_CHECK|' "$log" | sed 's/^ARDOUR_CHECK|/ardour: /'
echo "ardour: passed ($(( $(date +%s) - start )) s)"
