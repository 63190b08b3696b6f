#!/usr/bin/env bash
# The whole test run, from a fresh Debian 12 machine to one summary line:
#   installs what is missing, builds the Linux release, AddressSanitizer+UBSan and
#   ThreadSanitizer presets, runs every test (TSan: the concurrency-labelled ones), runs
#   the fuzz targets for a bounded time,
#   cross-builds the Windows executable and runs its tests under Wine, and ends with
#   "N passed, N failed". Exit status 0 only when nothing failed.
# Options: --linux-only (skip the Windows stage), --quick (release preset only),
#   --under-load (the same run while a CPU hog keeps every core busy; it stops by
#   itself after VELLANTRO_LOAD_SECONDS, default 5400, and at the end of the run).
# A failed run keeps its run folder (logs, the failed tests' files) and prints its path
# and the last lines of each failed test before the summary line.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/stage.sh
linux_only=0
quick=0
under_load=0
for arg in "$@"; do
    case "$arg" in
        --linux-only) linux_only=1 ;;
        --quick) quick=1; linux_only=1 ;;
        --under-load) under_load=1 ;;
        *) echo "usage: scripts/test.sh [--linux-only] [--quick] [--under-load]" >&2; exit 2 ;;
    esac
done

total_passed=0
total_failed=0
run_dir=""
hog_pid=""

# finish: the failed tests' last lines, where the logs are, and the summary line last.
finish() {
    if [ "$total_failed" -ne 0 ] && [ -n "$run_dir" ]; then
        python3 scripts/lib/failed-test-tails.py "$run_dir"
        echo "logs of this run: $run_dir"
    fi
    echo "the run took $(run_elapsed)"
    echo "$total_passed passed, $total_failed failed"
    [ "$total_failed" -eq 0 ]
    exit $?
}

scripts/setup.sh || { total_failed=1; finish; }

source scripts/lib/private-servers.sh
run_dir=$(mktemp -d /tmp/vellantro-test-XXXXXX)
cleanup() {
    if [ -n "$hog_pid" ]; then
        kill "$hog_pid" 2>/dev/null
        wait "$hog_pid" 2>/dev/null
    fi
    stop_private_servers
    if [ "$total_failed" -eq 0 ]; then
        # A test server may still be writing its log as it ends; leftovers are harmless.
        rm -rf "$run_dir" 2>/dev/null || true
    fi
}
trap cleanup EXIT
# Tests get their own display and audio server, never the developer's.
unset DISPLAY PULSE_SERVER
start_private_display || { total_failed=1; finish; }
start_private_audio "$run_dir/runtime" || { total_failed=1; finish; }
# Anything that forgets to redirect the per-user folder lands here, not in ~.
export XDG_DATA_HOME="$run_dir/data"
# The tests' temporary folders live in the run folder; a failed test keeps its own.
mkdir -p "$run_dir/tmp"
export VELLANTRO_KEEP_FAILED_TEST_FILES=1
# The Windows stage writes its logs into the run folder too.
export VELLANTRO_TEST_RUN_DIR="$run_dir"

if [ "$under_load" -eq 1 ]; then
    # One CPU-bound worker per core at normal priority, as busy as a machine gets.
    load_seconds=${VELLANTRO_LOAD_SECONDS:-5400}
    stress-ng --cpu "$(nproc)" --timeout "${load_seconds}s" --quiet &
    hog_pid=$!
    echo "== under load: stress-ng --cpu $(nproc) for at most ${load_seconds} s (pid $hog_pid)"
fi

jobs=$(nproc)

if command -v ccache >/dev/null; then
    # Compiled objects outlive the build folders: a later run, from this clone or another
    # one, compiles only what changed. Paths under the tree are hashed relative to it.
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    if ccache -p 2>/dev/null | grep -q '^(default) max_size'; then
        # The five builds' objects crowd out one another in ccache's default 5 GB; a size
        # the user set stays as it is.
        export CCACHE_MAXSIZE=15G
    fi
fi

# count_ctest LOG: adds the "N tests failed out of M" figures of a ctest log.
count_ctest() {
    local log=$1 line failed all
    line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
    if [ -z "$line" ]; then
        if grep -q 'No tests were found' "$log"; then
            return 0
        fi
        total_failed=$((total_failed + 1))
        return 0
    fi
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    all=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/')
    total_passed=$((total_passed + all - failed))
    total_failed=$((total_failed + failed))
}

# build_and_test PRESET [ctest args...]
build_and_test() {
    local preset=$1
    shift
    local log="$run_dir/$preset.log"
    stage "configure and build $preset"
    if ! cmake --preset "$preset" >"$log.configure" 2>&1; then
        cat "$log.configure"
        total_failed=$((total_failed + 1))
        return
    fi
    local targets=(all)
    if [ "$preset" = linux-tsan ]; then
        # Only the concurrency suites run under ThreadSanitizer; build just those.
        mapfile -t targets < <(ninja -C "build/$preset" -t targets all 2>/dev/null |
            sed -n -E 's/^(test_[a-z0-9_]+_concurrency): .*/\1/p' | sort -u)
        if [ ${#targets[@]} -eq 0 ]; then
            echo "no concurrency suites"
            return
        fi
    fi
    if ! cmake --build "build/$preset" -j"$jobs" --target "${targets[@]}" >"$log.build" 2>&1; then
        grep -E 'error|Error' "$log.build" | head -n 40
        total_failed=$((total_failed + 1))
        return
    fi
    stage "test $preset"
    TMPDIR="$run_dir/tmp" ctest --preset "$preset" -j"$jobs" -LE e2e \
        --output-junit "$run_dir/$preset.junit.xml" "$@" 2>&1 | tee "$log" |
        grep -E 'tests passed|\*\*\*(Failed|Timeout|Exception)|Not Run' | sed -n 1,60p
    count_ctest "$log"
    if [ "$preset" != linux-tsan ]; then
        # The end-to-end tests run one at a time against real audio and time it, with
        # nothing else of the run beside them (beside a build or a suite a loaded machine
        # starved the host); a stall may still spoil one run, so each gets a second chance.
        stage "end-to-end tests $preset"
        TMPDIR="$run_dir/tmp" ctest --preset "$preset" -L e2e --repeat until-pass:2 \
            --output-junit "$run_dir/$preset-e2e.junit.xml" "$@" 2>&1 | tee "$log.e2e" |
            grep -E 'tests passed|\*\*\*(Failed|Timeout|Exception)|Not Run' | sed -n 1,20p
        # A test that passed on its second attempt leaves no folder behind; what its first
        # attempt said (its figures and failures, without the framework's own lines, at
        # most 30 lines a test) goes into the output instead.
        awk '/\*\*\*(Failed|Timeout|Exception)/ { on = 1; n = 0; print "-- " $4 ":"; next }
             /^ *Start +[0-9]+:/ || /tests passed|tests failed/ { on = 0 }
             on && !/^(\[ *(RUN|OK|PASSED|-+|=+) *\]|Note: |$)/ && n++ < 30 { print "  " $0 }' "$log.e2e" |
            sed -n 1,120p
        count_ctest "$log.e2e"
    fi
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build_and_test linux-release
if [ "$quick" -eq 0 ]; then
    build_and_test linux-asan
    build_and_test linux-tsan
fi

# fuzz_stage: the parsers' and decoders' fuzz targets (clang, libFuzzer with ASan and
# UBSan), each for a bounded time from its seeds; a crash or leak fails the stage.
fuzz_seconds=${VELLANTRO_FUZZ_SECONDS:-20}
fuzz_stage() {
    local build=build/fuzz log="$run_dir/fuzz.log"
    stage "fuzz targets, ${fuzz_seconds} s each"
    if ! CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        -DVELLANTRO_BUILD_FUZZ=ON -DVELLANTRO_BUILD_TESTS=OFF -DVELLANTRO_BUILD_BENCH=OFF \
        "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined" \
        "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address,undefined" >"$log" 2>&1 ||
        ! cmake --build "$build" -j"$jobs" --target fuzz_probes fuzz_decoders fuzz_protocol \
            fuzz_trust_store fuzz_hotkey_store fuzz_browser >>"$log" 2>&1; then
        grep -E 'error' "$log" | sed -n 1,20p
        total_failed=$((total_failed + 1))
        return
    fi
    local name pair
    # Each script and how many targets it runs.
    for pair in sounds:2 net:3; do
        name=${pair%:*}
        if scripts/fuzz_$name.sh "$build" "$fuzz_seconds" >>"$log" 2>&1; then
            total_passed=$((total_passed + ${pair#*:}))
        else
            echo "fuzzing ($name) found a fault; see the output above in $log"
            tail -n 30 "$log"
            total_failed=$((total_failed + 1))
        fi
    done
    if "$build/fuzz/fuzz_hotkey_store" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
        -timeout=10 >>"$log" 2>&1; then
        total_passed=$((total_passed + 1))
    else
        echo "fuzzing (hotkey store) found a fault"
        tail -n 30 "$log"
        total_failed=$((total_failed + 1))
    fi
}
if [ "$quick" -eq 0 ]; then
    fuzz_stage
fi

if [ "$linux_only" -eq 0 ]; then
    stage "windows cross build and Wine tests"
    wlog="$run_dir/windows.log"
    scripts/test-windows.sh 2>&1 | tee "$wlog" | grep -E '^(==|windows:)|error' | sed -n 1,60p
    line=$(grep -E '^windows: [0-9]+ passed, [0-9]+ failed' "$wlog" | tail -n1)
    if [ -n "$line" ]; then
        p=$(echo "$line" | sed -E 's/windows: ([0-9]+) passed, ([0-9]+) failed/\1/')
        f=$(echo "$line" | sed -E 's/windows: ([0-9]+) passed, ([0-9]+) failed/\2/')
        total_passed=$((total_passed + p))
        total_failed=$((total_failed + f))
    else
        total_failed=$((total_failed + 1))
    fi
fi

finish
