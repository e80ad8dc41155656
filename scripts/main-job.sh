#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: install the packages, build the
# plug-in and the tool, install the VST3 bundle and the reference engine to
# their default places, then run the pipeline on a generated demo song.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
demo="$build/demo"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/install-vst3.sh"
if [ -x "$root/reference-engine/install.sh" ]; then
    "$root/reference-engine/install.sh"
fi

/usr/bin/python3 "$root/scripts/make_demo_song.py" "$demo"
harlune="$build/harlune"

"$harlune" --version
"$harlune" run "$demo/demo_song.wav" --midi --reference "$demo/reference_voice.wav" --octave auto
