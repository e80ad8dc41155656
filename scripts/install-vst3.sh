#!/usr/bin/env bash
# Copies the built VST3 bundle to ~/.vst3, where Linux hosts look for it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bundle="$build/Harlune_artefacts/Release/VST3/Harlune.vst3"
[ -d "$bundle" ] || { echo "install-vst3: $bundle not built" >&2; exit 1; }
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Harlune.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "install-vst3: $HOME/.vst3/Harlune.vst3"
