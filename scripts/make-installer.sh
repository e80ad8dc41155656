#!/usr/bin/env bash
# Builds the Windows installer from a finished Windows build
# (scripts/build-windows.sh ARCH) with NSIS (Debian's nsis package):
#
#   scripts/make-installer.sh [x64|x86]
#
# The installer is written to BUILD/installer/Harlune-VERSION-windows-ARCH-setup.exe
# (BUILD is build-windows-ARCH/, or BUILD_DIR). The version is the plug-in's own
# (CMakeLists.txt) unless HARLUNE_INSTALLER_VERSION names another, which the
# upgrade test uses to make an "earlier" installer of the same files.
# HARLUNE_INSTALLER_COMPRESSOR (an NSIS compressor: zlib, bzip2, lzma)
# replaces the shipped installer's solid LZMA, which takes minutes on a busy
# machine; the upgrade test's "earlier" installer uses zlib.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="${1:-x64}"
case "$arch" in
    x64) folder=x86_64-win ;;
    x86) folder=x86-win ;;
    *) echo "usage: $0 [x64|x86]" >&2; exit 2 ;;
esac
build="${BUILD_DIR:-$root/build-windows-$arch}"
command -v makensis >/dev/null || { echo "make-installer: makensis is missing; run scripts/install-deps.sh --windows" >&2; exit 1; }

version="${HARLUNE_INSTALLER_VERSION:-$(sed -nE 's/^ *VERSION ([0-9.]+)$/\1/p' "$root/CMakeLists.txt" | head -1)}"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "make-installer: cannot read the version (got '$version')" >&2; exit 1; }

bundle="$build/Harlune_artefacts/Release/VST3/Harlune.vst3"
standalone="$build/Harlune_artefacts/Release/Standalone/Harlune.exe"
tool="$build/harlune.exe"
for f in "$bundle/Contents/$folder/Harlune.vst3" "$standalone" "$tool"; do
    [ -f "$f" ] || { echo "make-installer: $f is missing; run scripts/build-windows.sh $arch first" >&2; exit 1; }
done

out="$build/installer"
mkdir -p "$out"
files="$out/files.nsh"

# Both file lists, from what the build holds: the installer puts each file in
# place, the uninstaller deletes exactly these files and then the folders
# they left empty, deepest first.
winpath() { printf '%s' "$1" | tr '/' '\\'; }
{
    echo "!macro HarluneInstallFiles"
    (cd "$bundle" && find . -type d | sort) | while read -r dir; do
        rel="${dir#.}"
        echo "    SetOutPath \"\${VST3_ROOT}\\Harlune.vst3$(winpath "$rel")\""
        (cd "$bundle/$dir" && find . -maxdepth 1 -type f | sort) | while read -r f; do
            echo "    File \"$bundle/${dir#./}/${f#./}\""
        done
    done
    echo "    SetOutPath \"\$INSTDIR\""
    echo "    File \"$standalone\""
    echo "    SetOutPath \"\$INSTDIR\\Tool\""
    echo "    File \"$tool\""
    echo "!macroend"
    echo
    echo "!macro HarluneUninstallFiles"
    (cd "$bundle" && find . -type f | sort) | while read -r f; do
        echo "    Delete \"\${VST3_ROOT}\\Harlune.vst3\\$(winpath "${f#./}")\""
    done
    (cd "$bundle" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
        echo "    RMDir \"\${VST3_ROOT}\\Harlune.vst3\\$(winpath "${dir#./}")\""
    done
    echo "    RMDir \"\${VST3_ROOT}\\Harlune.vst3\""
    # The VST3 folder goes only when no other plug-in is left in it.
    echo "    RMDir \"\${VST3_ROOT}\""
    echo "    Delete \"\$INSTDIR\\Harlune.exe\""
    echo "    Delete \"\$INSTDIR\\Tool\\harlune.exe\""
    echo "    RMDir \"\$INSTDIR\\Tool\""
    echo "!macroend"
} >"$files"

installer="$out/Harlune-$version-windows-$arch-setup.exe"
makensis -V2 -NOCD -DARCH="$arch" -DVERSION="$version" -DOUTFILE="$installer" -DFILES="$files" \
    ${HARLUNE_INSTALLER_COMPRESSOR:+-DCOMPRESSOR="$HARLUNE_INSTALLER_COMPRESSOR"} \
    "$root/scripts/windows/installer.nsi"
echo "make-installer: $installer"
