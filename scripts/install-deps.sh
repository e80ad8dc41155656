#!/usr/bin/env bash
# Installs every Debian package the build, the reference engine and the tests
# need. Safe to run again: packages already present are left alone, and the
# package lists are only refreshed when something is missing.
#
# --windows also installs what the Windows cross-builds need: the mingw-w64
# compilers (posix thread model), wine for 64- and 32-bit programs (which adds
# the i386 architecture), NSIS for the installers and the source-package
# lines that `apt-get source` needs for the codec libraries.
set -euo pipefail

windows=0
[ "${1:-}" = "--windows" ] && windows=1

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libcurl4-openssl-dev libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libgl-dev
    python3 python3-venv python3-numpy python3-scipy python3-soundfile python3-mido python3-pytest
    xvfb xauth xdotool x11-apps lame espeak-ng
    clang libclang-rt-14-dev
    ardour
    fluidsynth fluid-soundfont-gm python3-mir-eval
)
# sox reads the reference engine's float stems in its tests (a header it warns about fails them)
packages+=(sox)
# An optimised BLAS for numpy's matrix products (the reference engine's note
# model): Debian makes it the default BLAS, over twice as fast as the generic one.
packages+=(libopenblas0-pthread)

# npm fetches the transcription model at engine install time and TF.js for
# the model comparison test; a Node build that ships its own npm needs none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

refresh=0
if [ $windows -eq 1 ]; then
    packages+=(
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
        g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
        dpkg-dev wine wine64 wine32:i386 nsis
    )
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
        refresh=1
    fi
    # Source lines mirroring the system's own binary lines.
    src_list=/etc/apt/sources.list.d/harlune-deb-src
    if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed -E 's/^Types:.*/Types: deb-src/; /^#/d' /etc/apt/sources.list.d/debian.sources |
                $SUDO tee "$src_list.sources" >/dev/null
        else
            sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list | $SUDO tee "$src_list.list" >/dev/null
        fi
        refresh=1
    fi
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ] && [ $refresh -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]:-nothing (refreshing package lists)}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
