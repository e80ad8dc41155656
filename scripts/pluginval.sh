#!/usr/bin/env bash
# Validates the built VST3 bundle with pluginval at strictness level 10 under a
# virtual X display (its editor tests open the plug-in's window).
# Usage: scripts/pluginval.sh [PATH/Harlune.vst3]
# Exit 0 when every test passes, 1 on a failure; 0 with a message when
# pluginval is not available (it is not a Debian package).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/find-tool.sh"
bundle="${1:-${BUILD_DIR:-$root/build}/Harlune_artefacts/Release/VST3/Harlune.vst3}"

tool="$(harlune_find_tool pluginval)"
if [ -z "$tool" ]; then
    echo "pluginval: SKIPPED - no pluginval in ../shared/tools (or HARLUNE_TOOLS_DIR); the plug-in was not validated by it"
    exit 0
fi
if [ ! -d "$bundle" ]; then
    echo "pluginval: no VST3 bundle at $bundle (build first)" >&2
    exit 1
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
start=$(date +%s)
# pluginval prints every test; only the outcome and any failure are shown
# unless it fails.
if xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" --strictness-level 10 --validate "$bundle" >"$log" 2>&1; then
    echo "pluginval: strictness 10 passed ($(( $(date +%s) - start )) s)"
else
    cat "$log"
    echo "pluginval: FAILED at strictness 10" >&2
    exit 1
fi
