#!/usr/bin/env bash
# Copies Debian's JUCE modules and CMake package into DEST and makes the
# copy build with mingw-w64 for both Windows architectures. Debian's files are
# never changed; each edit checks that it applied, so a different JUCE
# version fails here loudly instead of building something half-patched.
#
# Usage: prepare-juce.sh DEST
set -euo pipefail
dest="$1"
modules_src=/usr/share/juce/modules
cmake_src="$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig.cmake$' | head -1)")"

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
cp -a "$modules_src" "$dest.tmp/modules"
cp -a "$cmake_src" "$dest.tmp/cmake"
cd "$dest.tmp"

# Replaces text in one file with perl, failing when the text is not there.
edit() {
    local file="$1" from="$2" to="$3"
    FROM="$from" TO="$to" perl -0pi -e '
        BEGIN { $n = 0 }
        $n += s/\Q$ENV{FROM}\E/$ENV{TO}/g;
        END { exit($n ? 0 : 1) }' "$file" || { echo "prepare-juce: no match in $file for: $from" >&2; exit 1; }
}

# The package records the 64-bit size of its own build and refuses a 32-bit
# project; the modules are sources, so the check does not apply.
edit cmake/JUCEConfigVersion.cmake 'if("FALSE")' 'if(TRUE)'

# The package points at the system's module folder; use the patched copy.
edit cmake/JUCEConfig.cmake "/usr/share/juce/modules" "$dest/modules"
edit cmake/JUCEConfig.cmake "$cmake_src/" "$dest/cmake/"

# With windows.h read first, mingw's <rpcndr.h> declares the global
# `boolean` (unsigned char) and the system jconfig.h then declares none of its
# own, so the loader's using-declaration for the library's type must go, as it
# does for MSVC and clang; the types are the same.
# (JUCE's sources have CRLF line endings: patterns stay within one line.)
edit modules/juce_graphics/image_formats/juce_JPEGLoader.cpp \
    '#if ! (JUCE_WINDOWS && (JUCE_MSVC || JUCE_CLANG))' \
    '#if ! JUCE_WINDOWS'

# For 32-bit mingw JUCE replaces __uuidof with its own lookup, which knows
# only the interfaces JUCE declares itself and so fails on the Windows SDK's
# COM interfaces its native code asks for. Current mingw-w64 provides
# __uuidof for 32-bit code as it does for 64-bit, so both architectures take
# the same path.
edit modules/juce_core/native/juce_win32_ComSmartPtr.h \
    '#if (JUCE_MINGW && JUCE_32BIT) || (! defined (_MSC_VER) && ! defined (__uuidof))' \
    '#if ! defined (_MSC_VER) && ! defined (__uuidof)'

# A window's repaints are handed to Windows only on a vertical-blank tick
# from the display (IDXGIOutput::WaitForVBlank). Where the display gives none
# (wine's DXGI, remote or basic display adapters), that call fails at once
# every time, JUCE only sleeps and retries, and the window never repaints after
# its first paint: progress, results and button states stay frozen. On such a
# failure the tick is given anyway after a 60 Hz frame's time.
edit modules/juce_gui_basics/native/juce_win32_Windowing.cpp \
    'Thread::sleep (1);' \
    '{ Thread::sleep (16); triggerAsyncUpdate(); }'

rm -rf "$dest"
mv "$dest.tmp" "$dest"
