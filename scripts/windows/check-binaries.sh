#!/usr/bin/env bash
# Static checks of a finished Windows build, with objdump only (nothing runs):
#   - the plug-in library inside the bundle is a PE32 (x86) or PE32+ (x64)
#     DLL of the right machine;
#   - it exports GetPluginFactory, InitDll and ExitDll under exactly these
#     names (32-bit mingw would otherwise decorate them, GetPluginFactory@0,
#     and hosts would not find them);
#   - the library, the Standalone application and the command-line tool
#     import nothing but DLLs every Windows system has: the C and C++
#     runtimes and threads are linked in, so there is no libstdc++, libgcc,
#     winpthread or Visual C++ runtime DLL to ship. "A system DLL" is one that
#     wine provides as part of Windows, less the redistributable runtimes.
#
#   scripts/windows/check-binaries.sh [x64|x86] [BUILD]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
arch="${1:-x64}"
case "$arch" in
    x64) folder=x86_64-win objdump=x86_64-w64-mingw32-objdump format=pei-x86-64 magic=PE32+ \
         systemdlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows ;;
    x86) folder=x86-win objdump=i686-w64-mingw32-objdump format=pei-i386 magic=PE32 \
         systemdlls=/usr/lib/i386-linux-gnu/wine/i386-windows ;;
    *) echo "usage: $0 [x64|x86] [BUILD]" >&2; exit 2 ;;
esac
build="${2:-${BUILD_DIR:-$root/build-windows-$arch}}"

failures=0
fail() { echo "check-binaries: $arch: $*" >&2; failures=$((failures + 1)); }

dll="$build/Harlune_artefacts/Release/VST3/Harlune.vst3/Contents/$folder/Harlune.vst3"
standalone="$build/Harlune_artefacts/Release/Standalone/Harlune.exe"
tool="$build/harlune.exe"
for f in "$dll" "$standalone" "$tool"; do
    [ -f "$f" ] || { fail "$f is missing"; }
done
[ $failures -eq 0 ] || exit 1

# The file format and the optional header's magic (PE32 or PE32+).
headers="$("$objdump" -p "$dll")"
"$objdump" -f "$dll" | grep -q "file format $format\$" || fail "$dll is not $format"
grep -qP "^Magic\\s+[0-9a-f]+\\s+\\(\\Q$magic\\E\\)" <<<"$headers" || fail "$dll is not $magic"
grep -qP '^\tDLL$' <<<"$headers" || fail "$dll is not a DLL"

# The export table: the name column of each row, exactly.
exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -nE 's/^\s+\[ *[0-9]+\] (.*)$/\1/p')"
for name in GetPluginFactory InitDll ExitDll; do
    grep -qx "$name" <<<"$exports" || fail "$dll does not export $name undecorated (exports: $(tr '\n' ' ' <<<"$exports"))"
done

# Imports: each DLL named must be one of Windows' own.
for f in "$dll" "$standalone" "$tool"; do
    while read -r name; do
        lower="${name,,}"
        case "$lower" in
            lib*.dll | msvcp*.dll | vcruntime*.dll | concrt*.dll)
                fail "$(basename "$f") imports $name, a runtime DLL that would have to be shipped"
                continue ;;
        esac
        [ -f "$systemdlls/$lower" ] || fail "$(basename "$f") imports $name, which is not a Windows system DLL"
    done < <("$objdump" -p "$f" | sed -nE 's/^\s+DLL Name: (.*)$/\1/p' | sort -u)
done

if [ $failures -eq 0 ]; then
    echo "check-binaries: $arch: $magic DLL, undecorated GetPluginFactory/InitDll/ExitDll, system DLLs only: ok"
fi
[ $failures -eq 0 ]
