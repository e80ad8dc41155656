#!/usr/bin/env bash
# Configures and builds everything in Release: the plug-in (VST3 and
# Standalone), the product library, the command-line tool, tests and benchmarks.
# BUILD_DIR overrides the build folder (default: build/ in the repository).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="${BUILD_JOBS:-$(nproc)}"

# Compiler-cache entries are keyed on paths relative to the clone, so a fresh
# clone in another folder reuses what an earlier build compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"
