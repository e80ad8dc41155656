#!/usr/bin/env bash
# Tests the x64 installer under wine, in a wine prefix of its own that starts
# empty, as a user's machine would:
#   1. an earlier version (the same files, an older version number) installs
#      silently (/S), then the current one silently over it: every file is
#      where a host and the Start menu look for it, the files are the build's,
#      and Windows' list of programs names the current version once;
#   2. the VST3 hosting test loads the installed bundle;
#   3. the silent uninstall leaves the prefix's files exactly as before the
#      first install, and the user's job folder is untouched.
#
#   scripts/windows/test-installer.sh [BUILD]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build-windows-x64}}"

export WINEPREFIX="$build/wineprefix-installer"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
export WINELOADER=$wine

failures=0
fail() { echo "test-installer: FAILED: $*" >&2; failures=$((failures + 1)); }

# The installers: an "earlier" one first, so that the current one upgrades it.
HARLUNE_INSTALLER_VERSION=0.9.0 HARLUNE_INSTALLER_COMPRESSOR=zlib BUILD_DIR="$build" "$root/scripts/make-installer.sh" x64 >/dev/null
BUILD_DIR="$build" "$root/scripts/make-installer.sh" x64 >/dev/null
version="$(sed -nE 's/^ *VERSION ([0-9.]+)$/\1/p' "$root/CMakeLists.txt" | head -1)"
earlier="$build/installer/Harlune-0.9.0-windows-x64-setup.exe"
current="$build/installer/Harlune-$version-windows-x64-setup.exe"

rm -rf "$WINEPREFIX"
WINEARCH=win64 $wine wineboot --init >/dev/null 2>&1
$wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
/usr/lib/wine/wineserver64 --wait

c="$WINEPREFIX/drive_c"
appdata="$(find "$c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' ! -path '*/Public/*' | head -1)"
jobs="$appdata/Harlune/Plugin/Jobs/job_20260101_120000"
mkdir -p "$jobs/stems"
echo "a user's file" >"$jobs/stems/vocals_ai_final.wav"

# The prefix's files, less what wine and the installers' own temporary
# files change by themselves.
listing() {
    (cd "$c" && find . \( -path ./windows -o -path '*/Temp' -o -path '*/temp' \) -prune -o -print | sort)
}
listing >"$build/installer/before.txt"

run() { "$wine" "$@"; /usr/lib/wine/wineserver64 --wait; }
registry_version() {
    "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Harlune' /v DisplayVersion 2>/dev/null |
        sed -nE 's/.*REG_SZ\s+([^\r]*)\r?$/\1/p'
}

run "$earlier" /S
[ "$(registry_version)" = 0.9.0 ] || fail "the earlier version is not registered after its install (got '$(registry_version)')"
run "$current" /S
[ "$(registry_version)" = "$version" ] || fail "the upgrade did not register $version (got '$(registry_version)')"

vst3="$c/Program Files/Common Files/VST3/Harlune.vst3"
programs="$c/Program Files/Harlune/Plugin"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Harlune"
expected_files=(
    "$vst3/Contents/x86_64-win/Harlune.vst3"
    "$programs/Harlune.exe"
    "$programs/Tool/harlune.exe"
    "$programs/Uninstall.exe"
    "$menu/Harlune.lnk"
    "$menu/Uninstall Harlune.lnk"
)
for f in "${expected_files[@]}"; do
    [ -f "$f" ] || fail "not installed: ${f#$c/}"
done
cmp -s "$vst3/Contents/x86_64-win/Harlune.vst3" "$build/Harlune_artefacts/Release/VST3/Harlune.vst3/Contents/x86_64-win/Harlune.vst3" ||
    fail "the installed bundle is not the build's"
cmp -s "$programs/Harlune.exe" "$build/Harlune_artefacts/Release/Standalone/Harlune.exe" || fail "the installed Standalone is not the build's"
cmp -s "$programs/Tool/harlune.exe" "$build/harlune.exe" || fail "the installed tool is not the build's"

# Nothing was added beside the product's own folders (no leftovers of the
# earlier version's uninstaller either).
listing >"$build/installer/installed.txt"
comm -13 "$build/installer/before.txt" "$build/installer/installed.txt" >"$build/installer/added.txt"
stray="$(grep -vE '^\./(Program Files/Common Files/VST3(/Harlune\.vst3(/.*)?)?|Program Files/Harlune(/Plugin(/.*)?)?|ProgramData/Microsoft/Windows/Start Menu/Programs/Harlune(/.*)?)$' \
    "$build/installer/added.txt" || true)"
[ -z "$stray" ] || fail "the install added files outside the product's folders: $stray"
bundle_entries=$(cd "$build/Harlune_artefacts/Release/VST3" && find Harlune.vst3 | wc -l)
installed_entries=$(grep -c '^\./Program Files/Common Files/VST3/Harlune\.vst3' "$build/installer/added.txt" || true)
[ "$bundle_entries" = "$installed_entries" ] || fail "the installed bundle has $installed_entries entries, the build's $bundle_entries"

# The hosting test, on the installed bundle. Its editor case needs a window
# system, so it runs on a display (in the build's drawing prefix), loading the
# bundle from this prefix's Program Files.
if ! HARLUNE_VST3_BUNDLE="Z:$WINEPREFIX/drive_c/Program Files/Common Files/VST3/Harlune.vst3" \
    "$root/scripts/windows/wine-run-display.sh" "$build" "$build/tests/vst3host/harlune_vst3host_tests.exe" --gtest_brief=1; then
    fail "the hosting test does not pass on the installed bundle"
fi

run "$programs/Uninstall.exe" /S
listing >"$build/installer/uninstalled.txt"
if ! diff -u "$build/installer/before.txt" "$build/installer/uninstalled.txt" >"$build/installer/uninstall.diff"; then
    fail "the uninstall did not restore the prefix's files:"
    cat "$build/installer/uninstall.diff" >&2
fi
[ "$(cat "$jobs/stems/vocals_ai_final.wav" 2>/dev/null)" = "a user's file" ] || fail "the user's job folder was touched"
[ -z "$(registry_version)" ] || fail "the uninstall entry is still registered"

echo "test-installer: $(wc -l <"$build/installer/added.txt") entries installed; see $build/installer/added.txt"
if [ $failures -eq 0 ]; then
    echo "test-installer: upgrade in place, installed files, hosting test on the installed bundle, clean uninstall: ok"
fi
[ $failures -eq 0 ]
