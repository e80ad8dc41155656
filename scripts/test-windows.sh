#!/usr/bin/env bash
# Builds the Windows product for x64 and x86 (or the architectures given) and
# tests each under wine:
#   - the bundle layout (Contents/x86_64-win or Contents/x86-win) and the
#     undecorated GetPluginFactory export;
#   - the unit tests and the VST3 hosting test through CTest;
#   - the engine-output flood benchmark (100 MB through a real job).
# Where this machine cannot run a kind of Windows program at all (32-bit
# programs need a kernel that runs 32-bit code, which wine32 relies on), the
# runs are skipped with the reason printed; the build and the bundle checks
# still happen.
#
#   scripts/test-windows.sh [x64] [x86]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
archs=("$@")
[ ${#archs[@]} -eq 0 ] && archs=(x64 x86)

"$root/scripts/install-deps.sh" --windows

status=0
for arch in "${archs[@]}"; do
    build="$root/build-windows-$arch"
    [ -n "${BUILD_DIR:-}" ] && build="$BUILD_DIR-$arch"
    started=$SECONDS
    BUILD_DIR="$build" "$root/scripts/build-windows.sh" "$arch"
    echo "test-windows: $arch build took $((SECONDS - started)) s"

    case "$arch" in
        x64) folder=x86_64-win objdump=x86_64-w64-mingw32-objdump loader=/usr/lib/wine/wine64 ;;
        x86) folder=x86-win objdump=i686-w64-mingw32-objdump loader=/usr/lib/wine/wine ;;
    esac

    dll="$(find "$build" -path "*/Harlune.vst3/Contents/$folder/Harlune.vst3" -type f | head -1)"
    if [ -z "$dll" ]; then
        echo "test-windows: $arch: no Harlune.vst3/Contents/$folder/Harlune.vst3 in $build" >&2
        status=1
        continue
    fi
    if ! "$objdump" -p "$dll" | grep -qE '^\s+\[ *[0-9]+\] GetPluginFactory$'; then
        echo "test-windows: $arch: $dll does not export GetPluginFactory undecorated" >&2
        status=1
    fi
    echo "test-windows: $arch bundle $dll"

    if ! "$loader" --version >/dev/null 2>&1; then
        echo "test-windows: $arch: SKIPPED running the tests: wine's loader $loader does not" \
            "start on this machine (its kernel runs no 32-bit programs); built and checked only" >&2
        continue
    fi

    started=$SECONDS
    (cd "$build" && ctest --output-on-failure --timeout 1800) || status=1
    "$build/deps/wine-run" "$build/harlune_windows_flood_bench.exe" "Z:$build/harlune_fake_engine.exe" 100 || status=1
    echo "test-windows: $arch tests took $((SECONDS - started)) s"
done
exit $status
