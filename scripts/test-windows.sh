#!/usr/bin/env bash
# Builds the Windows product for x64 and x86 (or the architectures given),
# checks it and tests it under wine. Every stage runs, and the failed ones are
# listed at the end. scripts/test.sh (and so .ci/run) runs it after the Linux
# stages.
#
#   x64: the build (everything, the test programs included); the static
#   checks of the shipped binaries (scripts/windows/check-binaries.sh); then
#   under wine:
#     - the unit tests and the VST3 hosting test through CTest;
#     - `harlune.exe screenshot` (artefacts/screenshot-wine.png);
#     - the installer, built and tested (scripts/windows/test-installer.sh:
#       upgrade, installed files, hosting test on the installed bundle,
#       uninstall);
#     - the Standalone with a song against the native fake engine, in Xvfb,
#       until its window shows the finished job (tests/windows; screenshots
#       in artefacts/standalone-wine/).
#   x86: the shipped binaries only (plug-in, Standalone, tool: its test
#   programs cannot run here), the static checks and the installer. x86
#   programs do not run: this machine's kernel runs no 32-bit code, and wine32
#   under qemu-i386 does not get through its prefix set-up (see README).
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

    if [ "$arch" = x64 ]; then
        stage "$arch build" env BUILD_DIR="$build" "$root/scripts/build-windows.sh" "$arch"
    else
        stage "$arch build" env BUILD_DIR="$build" "$root/scripts/build-windows.sh" "$arch" \
            Harlune_VST3 Harlune_Standalone harlune
    fi
    [ -f "$build/harlune.exe" ] || continue
    stage "$arch static checks" "$root/scripts/windows/check-binaries.sh" "$arch" "$build"
    if [ "$arch" != x64 ]; then
        stage "$arch installer" env BUILD_DIR="$build" "$root/scripts/make-installer.sh" "$arch"
        continue
    fi

    run="$build/deps/wine-run"
    stage "x64 unit and hosting tests" bash -c "cd '$build' && ctest --output-on-failure --timeout 900"
    mkdir -p "$build/artefacts"
    stage "x64 harlune.exe screenshot" "$run" "$build/harlune.exe" screenshot "Z:$build/artefacts/screenshot-wine.png"
    # Builds the x64 installer (and an "earlier" one to upgrade from).
    stage "x64 installer under wine" "$root/scripts/windows/test-installer.sh" "$build"
    stage "x64 Standalone under wine" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/windows"
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "test-windows: FAILED stages:" >&2
    printf '  %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "test-windows: all stages passed"
