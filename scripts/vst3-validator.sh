#!/usr/bin/env bash
# Runs Steinberg's VST3 validator in extensive mode on the built bundle.
# Usage: scripts/vst3-validator.sh [PATH/Harlune.vst3]
# Exit 0 when every test passes, 1 on a failure; 0 with a message when the
# validator is not available (it is not a Debian package).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/find-tool.sh"
bundle="${1:-${BUILD_DIR:-$root/build}/Harlune_artefacts/Release/VST3/Harlune.vst3}"

tool="$(harlune_find_tool vst3-validator)"
if [ -z "$tool" ]; then
    echo "vst3-validator: SKIPPED - no vst3-validator in ../shared/tools (or HARLUNE_TOOLS_DIR); the plug-in was not validated by it"
    exit 0
fi
if [ ! -d "$bundle" ]; then
    echo "vst3-validator: no VST3 bundle at $bundle (build first)" >&2
    exit 1
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
start=$(date +%s)
if "$tool" -e "$bundle" >"$log" 2>&1; then
    echo "vst3-validator: extensive tests passed ($(grep -c '\[Succeeded\]' "$log" || true) succeeded, $(( $(date +%s) - start )) s)"
else
    cat "$log"
    echo "vst3-validator: FAILED" >&2
    exit 1
fi
