#!/usr/bin/env bash
# Builds the Windows product for x64 and x86 (or the architectures given),
# checks it and tests it under wine. Every stage runs, and the failed ones are
# listed at the end.
#
#   x64 and x86: the build; the static checks of the shipped binaries
#     (scripts/windows/check-binaries.sh); the installer.
#   x64 only, under wine:
#     - the unit tests and the VST3 hosting test through CTest;
#     - the engine-output flood benchmark;
#     - `harlune.exe screenshot` (artefacts/screenshot-wine.png);
#     - the installer: upgrade, installed files, hosting test on the installed
#       bundle, uninstall (scripts/windows/test-installer.sh);
#     - the Standalone with a song against the native fake engine, in Xvfb
#       (tests/windows; screenshot in artefacts/standalone-wine/).
#   x86 programs do not run here: this machine's kernel runs no 32-bit code,
#   and wine32 under qemu-i386 does not get through its prefix set-up (see
#   README), so x86 stops at the build, the static checks and the installer.
#
#   scripts/test-windows.sh [x64] [x86]
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
archs=("$@")
[ ${#archs[@]} -eq 0 ] && archs=(x64 x86)

"$root/scripts/install-deps.sh" --windows || exit 1

failed=()
# Runs one stage, timed; a failure is recorded and the next stage runs.
stage() {
    local name="$1"
    shift
    local started=$SECONDS
    echo "test-windows: == $name"
    if "$@"; then
        echo "test-windows: $name: ok ($((SECONDS - started)) s)"
    else
        echo "test-windows: $name: FAILED ($((SECONDS - started)) s)" >&2
        failed+=("$name")
    fi
}

for arch in "${archs[@]}"; do
    build="$root/build-windows-$arch"
    [ -n "${BUILD_DIR:-}" ] && build="$BUILD_DIR-$arch"
    export HARLUNE_WINDOWS_BUILD="$build"

    stage "$arch build" env BUILD_DIR="$build" "$root/scripts/build-windows.sh" "$arch"
    [ -f "$build/harlune.exe" ] || continue
    stage "$arch static checks" "$root/scripts/windows/check-binaries.sh" "$arch" "$build"
    stage "$arch installer" env BUILD_DIR="$build" "$root/scripts/make-installer.sh" "$arch"

    [ "$arch" = x64 ] || continue
    run="$build/deps/wine-run"
    stage "x64 unit and hosting tests" bash -c "cd '$build' && ctest --output-on-failure --timeout 900"
    stage "x64 engine-output flood benchmark" "$run" "$build/harlune_windows_flood_bench.exe" "Z:$build/harlune_fake_engine.exe" 100
    mkdir -p "$build/artefacts"
    stage "x64 harlune.exe screenshot" "$run" "$build/harlune.exe" screenshot "Z:$build/artefacts/screenshot-wine.png"
    stage "x64 installer under wine" "$root/scripts/windows/test-installer.sh" "$build"
    stage "x64 Standalone under wine" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/windows"
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "test-windows: FAILED stages:" >&2
    printf '  %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "test-windows: all stages passed"
