#!/usr/bin/env bash
# Cross-builds the Windows product with Debian's mingw-w64 (posix threads):
# Harlune.vst3, the Standalone Harlune.exe, the harlune.exe tool and the test
# programs, for x64 (default) or x86.
#
#   scripts/build-windows.sh [x86|x64] [TARGET...]
#
# TARGETs (CMake targets, e.g. Harlune_VST3 Harlune_Standalone harlune) build
# only those; without them everything is built.
#
# Everything comes from Debian packages (scripts/install-deps.sh --windows):
# the JUCE modules are copied into the build folder and adjusted there for
# mingw, and the codec libraries are cross-built from their source packages.
# The build folder is build-windows-ARCH/ in the repository (BUILD_DIR
# overrides it); the codec sources are shared in build-windows-sources/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="${1:-x64}"
[ $# -gt 0 ] && shift
targets=("$@")
case "$arch" in
    x64) triple=x86_64-w64-mingw32 ;;
    x86) triple=i686-w64-mingw32 ;;
    *) echo "usage: $0 [x86|x64]" >&2; exit 2 ;;
esac
build="${BUILD_DIR:-$root/build-windows-$arch}"
sources="${HARLUNE_WINDOWS_SOURCES:-$root/build-windows-sources}"
jobs="${BUILD_JOBS:-2}"
deps="$build/deps"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

for tool in "$triple-g++-posix" "$triple-windres" /usr/lib/wine/wine64; do
    command -v "$tool" >/dev/null || { echo "build-windows: $tool is missing; run scripts/install-deps.sh --windows" >&2; exit 1; }
done

mkdir -p "$deps"

# Runs one program of this build under wine, in the build's own wine prefix
# (created on first use). CTest runs the test programs through it.
runner="$deps/wine-run"
# Debian's wine command always picks the 32-bit loader once wine32 is
# installed, so each architecture names its loader; the prefix is 64-bit
# (32-bit programs run in it as on 64-bit Windows).
loader=/usr/lib/wine/wine64
[ "$arch" = x86 ] && loader=/usr/lib/wine/wine
cat >"$runner" <<RUNNER
#!/usr/bin/env bash
export WINEPREFIX="\${WINEPREFIX:-$build/wineprefix}"
export WINEDEBUG="\${WINEDEBUG:--all}"
# winedbg off: a crash fails the program instead of waiting in the debugger.
export WINEDLLOVERRIDES="\${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
if [ ! -f "\$WINEPREFIX/system.reg" ]; then
    WINELOADER=/usr/lib/wine/wine64 WINEARCH=win64 /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    # No display is needed: windows go to wine's null graphics driver.
    WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    /usr/lib/wine/wineserver64 --wait
fi
export WINELOADER=$loader
exec $loader "\$@"
RUNNER
chmod +x "$runner"

# The toolchain file. Tests run through wine, which CTest uses as emulator.
toolchain="$deps/toolchain.cmake"
cat >"$toolchain.new" <<CMAKE
set(HARLUNE_MINGW_TRIPLE $triple)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $([ "$arch" = x64 ] && echo AMD64 || echo x86))
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $deps/codecs)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR $runner)
CMAKE
cmp -s "$toolchain.new" "$toolchain" && rm "$toolchain.new" || mv "$toolchain.new" "$toolchain"

# JUCE's modules, adjusted for mingw; redone whenever the adjusting script changes.
juce_stamp="$deps/juce.stamp"
juce_key="$(sha1sum "$root/scripts/windows/prepare-juce.sh" | cut -d' ' -f1)"
if [ "$(cat "$juce_stamp" 2>/dev/null)" != "$juce_key" ]; then
    echo "build-windows: preparing JUCE modules"
    "$root/scripts/windows/prepare-juce.sh" "$deps/juce"
    echo "$juce_key" >"$juce_stamp"
fi

# Codec libraries, built once per build folder.
codecs_stamp="$deps/codecs.stamp"
codecs_key="$(sha1sum "$root/scripts/windows/build-codecs.sh" | cut -d' ' -f1)"
if [ "$(cat "$codecs_stamp" 2>/dev/null)" != "$codecs_key" ]; then
    echo "build-windows: building codec libraries for $triple"
    rm -rf "$deps/codecs" "$deps/codec-build"
    "$root/scripts/windows/build-codecs.sh" "$toolchain" "$sources" "$deps/codec-build" "$deps/codecs"
    echo "$codecs_key" >"$codecs_stamp"
fi

export PKG_CONFIG_LIBDIR="$deps/codecs/lib/pkgconfig"
export PKG_CONFIG_SYSROOT_DIR=/
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DJUCE_DIR="$deps/juce/cmake"
cmake --build "$build" -j"$jobs" ${targets[@]:+--target "${targets[@]}"}
