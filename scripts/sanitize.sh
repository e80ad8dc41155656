#!/usr/bin/env bash
# Checked builds with clang's sanitizers, each in its own build folder:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer (build-asan): the
#            whole C++ suite and the VST3 hosting test
#   thread   ThreadSanitizer (build-tsan): the suites that run threads
#            (bridges, process runner, tempo analyser, waveform, update
#            checker, monitor, preview player, processor, detachable threads,
#            stalled sources and workers, session restore)
# Usage: scripts/sanitize.sh [address|thread|all]   (default: all)
# Any report fails the run. Suppressions live in tests/sanitizers and may only
# name code inside JUCE.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${BUILD_JOBS:-$(nproc)}"
which="${1:-all}"
supp="$root/tests/sanitizers"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

# The suites that start threads, for ThreadSanitizer.
threaded_suites="*Bridge*:*Fixture*:ChildProcessRunner*:TimedChildProcess*:BpmAnalyzer*:*Waveform*"
threaded_suites+=":PluginUpdateChecker*:*ActivityMonitor*:*Preview*:HarluneAudioProcessor*"
threaded_suites+=":DetachableThread*:StalledSource*:*StalledWorker*:SessionRecall*"

configure_and_build() { # folder sanitizer fuzzers targets...
    local folder="$1" sanitizer="$2" fuzzers="$3"
    shift 3
    CC=clang CXX=clang++ cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DHARLUNE_SANITIZER="$sanitizer" -DHARLUNE_FUZZERS="$fuzzers" >/dev/null
    cmake --build "$folder" -j"$jobs" --target "$@"
}

run_address() {
    local build="${ASAN_BUILD_DIR:-$root/build-asan}"
    configure_and_build "$build" address ON harlune_tests harlune_vst3host_tests harlune harlune_fuzz
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
    echo "sanitize: AddressSanitizer + UndefinedBehaviorSanitizer, whole C++ suite"
    (cd "$build" && ctest --output-on-failure --timeout 1800 -R '^harlune_(tests|vst3host_tests)$')
}

run_thread() {
    local build="${TSAN_BUILD_DIR:-$root/build-tsan}"
    configure_and_build "$build" thread OFF harlune_tests harlune
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
    echo "sanitize: ThreadSanitizer, threaded suites ($threaded_suites)"
    (cd "$build" && ./harlune_tests --gtest_brief=1 --gtest_filter="$threaded_suites")
}

case "$which" in
    address) run_address ;;
    thread) run_thread ;;
    all) run_address; run_thread ;;
    *) echo "usage: scripts/sanitize.sh [address|thread|all]" >&2; exit 2 ;;
esac
