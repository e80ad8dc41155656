#!/usr/bin/env bash
# Runs one Windows program of a build under wine with a window system: wine's
# X11 driver on a private Xvfb display, in the build's prefix for drawn windows
# (wineprefix-x11, made on first use). A program that opens a window needs it:
# wine's null graphics driver offers no DXGI factory, and JUCE's Windows
# window code dereferences the factory it asks for.
#
# A crash ends the program instead of starting wine's debugger, which would
# wait for input for ever.
#
#   scripts/windows/wine-run-display.sh BUILD PROGRAM [ARGUMENTS...]
set -euo pipefail
build="$1"
shift
export WINEPREFIX="$build/wineprefix-x11"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
export WINELOADER=/usr/lib/wine/wine64

# Inside the display: make the prefix if needed, run, and let wine finish
# before the display goes away.
inner='
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    WINEARCH=win64 "$WINELOADER" wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver64 --wait
fi
status=0
"$WINELOADER" "$@" || status=$?
/usr/lib/wine/wineserver64 --wait
exit $status'
exec xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$inner" wine-run-display "$@"
