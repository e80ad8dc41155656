#!/usr/bin/env bash
# Runs every test: installs the packages, builds, then runs
#  1. the GoogleTest suites and the Python tests through CTest;
#  2. the built VST3 in real hosts: pluginval (strictness 10), Steinberg's
#     validator (extensive) and Ardour 7 headless;
#  3. the checked builds: the C++ suite under AddressSanitizer +
#     UndefinedBehaviorSanitizer, the threaded suites under ThreadSanitizer,
#     and every fuzz target for a bounded time.
# HARLUNE_QUICK_TEST=1 stops after step 1. FUZZ_SECONDS sets the time per fuzz
# target (default 20).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
export BUILD_DIR="$build"

timed() { # label command...
    local label="$1" start
    shift
    start=$(date +%s)
    "$@"
    echo "test.sh: $label took $(( $(date +%s) - start )) s"
}

timed "packages" "$root/scripts/install-deps.sh"
timed "build" "$root/scripts/build.sh"
timed "ctest" bash -c 'cd "$1" && ctest --output-on-failure --timeout 1800' _ "$build"

if [ "${HARLUNE_QUICK_TEST:-0}" = 1 ]; then
    exit 0
fi

bundle="$build/Harlune_artefacts/Release/VST3/Harlune.vst3"
timed "pluginval" "$root/scripts/pluginval.sh" "$bundle"
timed "vst3-validator" "$root/scripts/vst3-validator.sh" "$bundle"
timed "ardour" "$root/scripts/ardour-session.sh" "$bundle"

timed "asan+ubsan" "$root/scripts/sanitize.sh" address
timed "tsan" "$root/scripts/sanitize.sh" thread
timed "fuzz" env FUZZ_NO_BUILD=1 "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"
