#!/bin/sh
# Installs the Harlune DSP reference engine (a signal-processing reference,
# not an AI model) into an engine root folder.
#
#   reference-engine/install.sh [ENGINE_ROOT]
#
# ENGINE_ROOT defaults to /opt/Harlune/engine, where the plug-in looks when
# HRL_ENGINE_ROOT and HRL_DESKTOP_ROOT are unset. Running it again is safe:
# scripts, parameters and manifest are replaced in place, existing virtual
# environments are kept. Needs Debian's python3 with numpy, scipy, soundfile
# and mido (python3-numpy python3-scipy python3-soundfile python3-mido
# python3-venv); nothing is downloaded. HRL_ENGINE_PYTHON picks another
# interpreter (default /usr/bin/python3).
set -eu
umask 022

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=${1:-/opt/Harlune/engine}
PYTHON=${HRL_ENGINE_PYTHON:-/usr/bin/python3}

ENGINE_VERSION="2.6.75+ref"
VOCAL_RUNTIME="dsp-reference-py3"
# The manifest names the voice-cue separator; the earlier centre-mask
# parameters are installed beside it so it can still be run and compared
# (extract_vocals_roformer.py --model dsp-centre-mask-v1).
MODEL_ID="dsp-voice-cues-v1"
# The voice-clone bridge looks for the runtime under the version with
# blank, "+", ":", "/" and "\" replaced by "_"; the MIDI bridge uses the
# version unchanged. Both folders are made.
# shellcheck disable=SC1003  # tr reads the doubled backslash as one backslash
SANITISED=$(printf '%s' "$ENGINE_VERSION" | tr ' +:/\\' '_____')

case "$ROOT" in
    "") echo "install.sh: empty engine root" >&2; exit 2 ;;
    /*) ;;
    *) ROOT="$(pwd)/$ROOT" ;;
esac

if ! "$PYTHON" -c 'import numpy, scipy, soundfile, mido' 2>/dev/null; then
    echo "install.sh: $PYTHON lacks numpy, scipy, soundfile or mido." >&2
    echo "  apt-get install python3-numpy python3-scipy python3-soundfile python3-mido python3-venv" >&2
    exit 1
fi

# Copies a file into place through a temporary name, so a running engine
# never sees a half-written script.
put() {
    src=$1
    dst=$2
    if [ -f "$dst" ] && cmp -s "$src" "$dst"; then
        return 0
    fi
    cp "$src" "$dst.tmp.$$"
    chmod 0644 "$dst.tmp.$$"
    mv -f "$dst.tmp.$$" "$dst"
}

# Makes a virtual environment that sees Debian's packages, unless a working
# one is already there.
make_venv() {
    dir=$1
    if [ -x "$dir/bin/python" ] && grep -q '^include-system-site-packages = true' "$dir/pyvenv.cfg" 2>/dev/null \
        && "$dir/bin/python" -c '' 2>/dev/null; then
        return 0
    fi
    mkdir -p "$(dirname "$dir")"
    "$PYTHON" -m venv --system-site-packages --without-pip --clear "$dir"
}

mkdir -p "$ROOT" "$ROOT/librosa" "$ROOT/runtimes"

for f in "$HERE"/engine/*.py; do
    put "$f" "$ROOT/$(basename "$f")"
done
for f in "$HERE"/engine/librosa/*.py; do
    put "$f" "$ROOT/librosa/$(basename "$f")"
done
for dir in "$HERE"/model/*/; do
    dir=${dir%/}
    model=$(basename "$dir")
    mkdir -p "$ROOT/vocal_models/$model"
    put "$dir/vocals_mel_band_roformer.ckpt" "$ROOT/vocal_models/$model/vocals_mel_band_roformer.ckpt"
done

sed -e "s|@ENGINE_VERSION@|$ENGINE_VERSION|g" \
    -e "s|@VOCAL_RUNTIME@|$VOCAL_RUNTIME|g" \
    -e "s|@MODEL_ID@|$MODEL_ID|g" \
    "$HERE/engine_manifest.template.json" > "$ROOT/.engine_manifest.new.$$"
put "$ROOT/.engine_manifest.new.$$" "$ROOT/engine_manifest.json"
rm -f "$ROOT/.engine_manifest.new.$$"

make_venv "$ROOT/runtimes/vocal-extraction-$VOCAL_RUNTIME/venv"
make_venv "$ROOT/runtimes/$ENGINE_VERSION/venv"
if [ "$SANITISED" != "$ENGINE_VERSION" ]; then
    make_venv "$ROOT/runtimes/$SANITISED/venv"
fi
make_venv "$ROOT/.seed-vc-venv"

# Byte-code now, so the engine never needs to write into its own folder later.
"$PYTHON" -m compileall -q "$ROOT"/*.py "$ROOT/librosa" >/dev/null 2>&1 || true

# The engine must import in its own runtime (all runtimes share one interpreter).
"$ROOT/runtimes/$ENGINE_VERSION/venv/bin/python" -c \
    "import sys; sys.path.insert(0, sys.argv[1]); import hrl_refdsp, hrl_separation, hrl_voice_split, librosa, librosa.onset, mido" "$ROOT"

echo "Harlune DSP reference engine $ENGINE_VERSION installed in $ROOT"
if [ "$ROOT" != "/opt/Harlune/engine" ]; then
    echo "The plug-in finds it with HRL_ENGINE_ROOT=$ROOT"
fi
