#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time, starting from the seed
# corpora in tests/fuzz_corpus/<target>. Builds build-asan (clang, ASan+UBSan,
# fuzzers) first unless FUZZ_NO_BUILD=1.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 20 s, all)
# A crash fails the run; its input is kept in build-asan/fuzz-findings and
# reproduces with: build-asan/fuzz/harlune_fuzz --target=NAME FILE
# New inputs found on the way stay in build-asan/fuzz-corpus, never in tests/.
# The random seed is fixed (FUZZ_SEED, default 1) so that a run can be repeated.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ASAN_BUILD_DIR:-$root/build-asan}"
seconds="${1:-20}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(line_fields engine_lines midi_lines voice_clone_lines engine_manifest
             update_manifest version_compare stem_timeline source_file)
fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DHARLUNE_SANITIZER=address -DHARLUNE_FUZZERS=ON >/dev/null
    cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}" --target harlune_fuzz
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/sanitizers/ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
findings="$build/fuzz-findings"
mkdir -p "$findings"
failed=()

for target in "${targets[@]}"; do
    seeds="$root/tests/fuzz_corpus/$target"
    work="$build/fuzz-corpus/$target"
    mkdir -p "$work"
    max_len=4096
    [ "$target" = source_file ] && max_len=65536
    log="$build/fuzz-$target.log"
    if "$build/fuzz/harlune_fuzz" --target="$target" -max_total_time="$seconds" -max_len="$max_len" \
        -seed="${FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "$work" "$seeds" >"$log" 2>&1; then
        echo "fuzz: $target ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs in ${seconds} s)"
    else
        tail -n 60 "$log"
        echo "fuzz: $target FAILED; input kept in $findings (see $log)" >&2
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: failures in ${failed[*]}" >&2
    exit 1
fi
