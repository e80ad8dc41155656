#!/usr/bin/env bash
# Runs every test: installs the packages, builds, then runs
#  1. the GoogleTest suites and the Python tests through CTest;
#  2. the built VST3 in real hosts: pluginval (strictness 10), Steinberg's
#     validator (extensive) and Ardour 7 headless;
#  3. the checked builds: the C++ suite under AddressSanitizer +
#     UndefinedBehaviorSanitizer, the threaded suites under ThreadSanitizer,
#     and every fuzz target for a bounded time;
#  4. Windows (scripts/test-windows.sh): the x64 cross-build with its unit,
#     hosting, installer and Standalone tests under wine, and the x86
#     cross-build with its static checks and installer. Its build folders are
#     build-windows-x64/ and build-windows-x86/ in the clone whatever BUILD_DIR
#     says, so that their compiler-cache entries are shared between clones.
# HARLUNE_QUICK_TEST=1 stops after step 1. FUZZ_SECONDS sets the time per fuzz
# target (default 20).
# A failed package install or build ends the run at once: nothing after it
# could run. Every later stage runs even when one before it failed (a failed
# CTest still leaves a bundle to host and sanitizer builds to make), and the
# run then exits non-zero naming every stage that failed, so one failing
# stage never hides another.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
export BUILD_DIR="$build"
failed=()

timed() { # label command...
    local label="$1" start
    shift
    start=$(date +%s)
    "$@"
    echo "test.sh: $label took $(( $(date +%s) - start )) s"
}

# Runs a stage that must not stop the ones after it; a failure is noted.
stage() { # label command...
    local label="$1" start status=0
    shift
    start=$(date +%s)
    "$@" || status=$?
    if [ "$status" -eq 0 ]; then
        echo "test.sh: $label took $(( $(date +%s) - start )) s"
    else
        echo "test.sh: $label FAILED (exit $status) after $(( $(date +%s) - start )) s" >&2
        failed+=("$label")
    fi
}

finish() {
    if [ "${#failed[@]}" -gt 0 ]; then
        echo "test.sh: FAILED stages: ${failed[*]}" >&2
        exit 1
    fi
    echo "test.sh: every stage passed"
}

timed "packages" "$root/scripts/install-deps.sh"
timed "build" "$root/scripts/build.sh"
stage "ctest" bash -c 'cd "$1" && ctest --output-on-failure --timeout 1800' _ "$build"

if [ "${HARLUNE_QUICK_TEST:-0}" = 1 ]; then
    finish
    exit 0
fi

bundle="$build/Harlune_artefacts/Release/VST3/Harlune.vst3"
stage "pluginval" "$root/scripts/pluginval.sh" "$bundle"
stage "vst3-validator" "$root/scripts/vst3-validator.sh" "$bundle"
stage "ardour" "$root/scripts/ardour-session.sh" "$bundle"

stage "asan+ubsan" "$root/scripts/sanitize.sh" address
stage "tsan" "$root/scripts/sanitize.sh" thread
# The fuzzers share the AddressSanitizer build. When that stage failed,
# fuzz.sh builds them itself (a no-op when only a test failed) rather than
# running fuzzers left from an older build.
if [[ " ${failed[*]:-} " == *" asan+ubsan "* ]]; then
    stage "fuzz" "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"
else
    stage "fuzz" env FUZZ_NO_BUILD=1 "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"
fi
stage "windows" env -u BUILD_DIR "$root/scripts/test-windows.sh" x64 x86
finish
