#!/usr/bin/env bash
# Windows stage of the test run: builds the MinGW libraries (cached), cross-builds the
# project in build/windows, runs every test executable under Wine (the portable suites
# and the Windows-only tests), checks vellantro.exe --selftest and --bogus, runs the
# host once (its window, its shutdown, its browser phone fetched from Linux), and ends
# with one line "windows: N passed, N failed" (N counts test cases). Exit status 0 only
# when nothing failed. Incremental: the library cache and the build folder are kept.
# Uses the caller's DISPLAY and PULSE_SERVER when set, else starts private ones.
# Wine and every Windows program run in a network namespace of their own with only
# loopback up (hosts bind fixed ports, and Wine's server is the one that makes the
# sockets, so it runs there too); without namespaces they share the machine's network.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
build="$root/build/windows"
exe="$build/src/host/assembly/vellantro.exe"
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

passed=0
failed=0
source "$root/scripts/lib/stage.sh"

# winepath: a Unix path as the Windows programs see it.
to_windows() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# catalog_text KEY: the English catalog's text for KEY (flat "key": "text" lines).
catalog_text() {
    sed -n -E "s/^ *\"$1\": *\"(.*)\",?$/\1/p" locales/en.json
}

# count_reports XML-FOLDER: adds the gtest reports of every ctest entry (each entry is
# one test executable of the same name); an entry without a report failed to run.
count_reports() {
    local xml=$1 name report root_line tests fails errors disabled
    while read -r name; do
        report="$xml/$name.xml"
        if [ ! -s "$report" ]; then
            echo "$name: no test report (crashed, or did not build or start)"
            failed=$((failed + 1))
            continue
        fi
        root_line=$(grep -m1 '<testsuites ' "$report")
        tests=$(echo "$root_line" | sed -E 's/.* tests="([0-9]+)".*/\1/')
        fails=$(echo "$root_line" | sed -E 's/.* failures="([0-9]+)".*/\1/')
        errors=$(echo "$root_line" | sed -E 's/.* errors="([0-9]+)".*/\1/')
        disabled=$(echo "$root_line" | sed -E 's/.* disabled="([0-9]+)".*/\1/')
        passed=$((passed + tests - disabled - fails - errors))
        failed=$((failed + fails + errors))
    done < <(ctest --test-dir "$build" -N | sed -n -E 's/^ *Test +#[0-9]+: +([^ ]+).*/\1/p')
}

# run_exe CHECK-NAME EXPECTED-CODE EXPECTED-STDOUT-LINE EXPECTED-STDERR-LINE ARGS...
# An empty expected line means an empty stream; a line means its text and one '\n'.
run_exe() {
    local name=$1 code=$2 out=$3 err=$4
    shift 4
    local got="$run_dir/$name"
    scripts/wine-run "$exe" "$@" >"$got.out" 2>"$got.err"
    local rc=$?
    if [ -n "$out" ]; then printf '%s\n' "$out" >"$got.want-out"; else : >"$got.want-out"; fi
    if [ -n "$err" ]; then printf '%s\n' "$err" >"$got.want-err"; else : >"$got.want-err"; fi
    if [ "$rc" -eq "$code" ] && cmp -s "$got.out" "$got.want-out" &&
        cmp -s "$got.err" "$got.want-err"; then
        passed=$((passed + 1))
    else
        echo "$name: exit $rc (want $code)"
        echo "  stdout: $(od -An -c "$got.out" | tr -s ' ' | head -c 300)"
        echo "  stderr: $(od -An -c "$got.err" | tr -s ' ' | head -c 300)"
        failed=$((failed + 1))
    fi
}

# browser_check DATA LOG: the host's browser phone as a phone meets it. The connection
# page (scrolled down) shows a QR code; its link names the logged port on loopback and
# a one-time token; the page behind it is served over TLS with the certificate stored
# in the per-user folder, and plain HTTP on the port redirects to it. The studio is
# read with a screenshot and a QR decoder, the page fetched by Linux's curl in the same
# network namespace. One check; every wait is bounded.
browser_check() {
    local data=$1 log=$2 port wid="" link="" base reason="" code
    local shot="$run_dir/studio.png" page="$run_dir/phone-page.html"
    port=$(sed -n -E 's/.*browser phone server on port ([0-9]+).*/\1/p' "$log" | head -n1)
    if [ -z "$port" ]; then
        reason="no \"browser phone server on port\" in the log"
    elif ! command -v zbarimg >/dev/null || ! command -v curl >/dev/null; then
        reason="zbarimg or curl missing (scripts/setup.sh installs them)"
    else
        wid=$(timeout 30 xdotool search --sync --limit 1 --name '^Vellantro$' 2>/dev/null)
        [ -n "$wid" ] || reason="no studio window"
    fi
    if [ -z "$reason" ]; then
        for _ in $(seq 1 20); do
            xdotool mousemove --window "$wid" 500 400 click --repeat 3 5 2>/dev/null
            import -display "$DISPLAY" -window "$wid" "$shot" 2>/dev/null &&
                link=$(zbarimg -q --raw "$shot" 2>/dev/null) && break
            sleep 0.3
        done
        if [[ "$link" =~ ^https://[0-9.]+:$port/ && ! "$link" =~ ^https://127\. ]]; then
            # Without a network namespace the host is on the machine's own network.
            echo "note: browser phone check skipped: the host serves $link, not loopback"
            return 0
        fi
        if ! [[ "$link" =~ ^https://(127\.[0-9.]+):$port/#t=[0-9a-f]{32}$ ]]; then
            reason="QR code on the connection page: '${link:-none}' (screenshot $shot)"
        fi
    fi
    if [ -z "$reason" ]; then
        base="https://${BASH_REMATCH[1]}:$port/"
        code=$(curl -sS --max-time 20 --cacert "$data/Vellantro/web/host.crt" -o "$page" \
            -w '%{http_code}' "$base" 2>&1)
        if [ "$code" != 200 ] || ! grep -q '<title>Vellantro</title>' "$page"; then
            reason="GET $base with the stored certificate: $code"
        else
            code=$(curl -sS --max-time 20 -o /dev/null -w '%{http_code} %{redirect_url}' \
                "http://${base#https://}" 2>&1)
            [ "$code" = "301 $base" ] || reason="plain HTTP on the port: $code"
        fi
    fi
    if [ -z "$reason" ]; then
        passed=$((passed + 1))
    else
        echo "browser phone check: $reason"
        failed=$((failed + 1))
    fi
}

# host_check: the host as a user starts it. It opens its window, finds no cable (Wine
# shows none), logs the onboarding warning, serves the browser phone (browser_check)
# and stops on --shutdown --wait with exit 0. Two checks; their steps are bounded in
# time.
host_check() {
    local data="$run_dir/host-data" log="" host_pid rc reason=""
    mkdir -p "$data"
    VELLANTRO_TEST_LOCALAPPDATA="$(to_windows "$data")" scripts/wine-run "$exe" \
        >"$run_dir/host.out" 2>&1 &
    host_pid=$!
    for _ in $(seq 1 600); do
        log=$(find "$data/Vellantro/logs" -name '*.log' 2>/dev/null | head -n1)
        if [ -n "$log" ] && grep -q 'host running' "$log"; then
            break
        fi
        kill -0 "$host_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$log" ] || ! grep -q 'host running' "$log"; then
        reason="never logged \"host running\""
    elif ! grep -q 'no virtual audio cable: onboarding required' "$log"; then
        reason="no onboarding warning"
    elif command -v xdotool >/dev/null &&
        ! xdotool search --sync --limit 1 --name '^Vellantro$' >/dev/null 2>&1; then
        reason="no studio window"
    fi
    if [ -n "$log" ] && grep -q 'host running' "$log"; then
        browser_check "$data" "$log"
    else
        echo "browser phone check: the host did not start"
        failed=$((failed + 1))
    fi
    VELLANTRO_TEST_LOCALAPPDATA="$(to_windows "$data")" timeout 60 scripts/wine-run "$exe" \
        --shutdown --wait >"$run_dir/shutdown.out" 2>&1
    rc=$?
    [ -z "$reason" ] && [ "$rc" -ne 0 ] && reason="--shutdown --wait exit $rc"
    for _ in $(seq 1 300); do
        kill -0 "$host_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$host_pid" 2>/dev/null; then
        kill "$host_pid" 2>/dev/null
        [ -z "$reason" ] && reason="host still running after the shutdown request"
    fi
    wait "$host_pid"
    rc=$?
    [ -z "$reason" ] && [ "$rc" -ne 0 ] && reason="host exit $rc"
    [ -z "$reason" ] && ! grep -q 'host stopping' "$log" && reason="no \"host stopping\""
    if [ -z "$reason" ]; then
        passed=$((passed + 1))
    else
        echo "host check: $reason"
        [ -n "$log" ] && sed -n '1,20p' "$log"
        failed=$((failed + 1))
    fi
}

# The Wine part: prefix and server, the test suites, the executable's modes. Its counts
# go to $run_dir/wine-counts, as it may run in a namespace of its own (a child process).
wine_stage() {
    ip link set lo up 2>/dev/null || true
    stage "wine prefix"
    scripts/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
    wineserver -p
    # Anything that forgets to redirect the per-user folder lands here.
    mkdir -p "$run_dir/data"
    VELLANTRO_TEST_LOCALAPPDATA="$(to_windows "$run_dir/data")"
    export VELLANTRO_TEST_LOCALAPPDATA

    stage "windows tests under Wine"
    local xml="$run_dir/xml"
    mkdir -p "$xml"
    # Each test executable writes its own report; one that crashes writes none.
    GTEST_OUTPUT="xml:$(to_windows "$xml")\\" ctest --preset windows --timeout 900 \
        --output-junit "$run_dir/windows.junit.xml" >"$run_dir/ctest.log" 2>&1
    grep -E 'tests passed|\*\*\*(Failed|Timeout|Exception)|Not Run|\[  FAILED  \]' \
        "$run_dir/ctest.log" | head -n 60
    count_reports "$xml"

    stage "vellantro.exe modes"
    if [ -f "$exe" ]; then
        local yes_text self_test unknown hint
        yes_text=$(catalog_text 'value\.yes')
        self_test=$(catalog_text 'cli\.self_test' |
            sed -e 's/{version}/0.1.0/' -e 's/{audio}/WASAPI/' -e "s/{selftest}/$yes_text/")
        unknown=$(catalog_text 'cli\.unknown_argument' | sed -e 's/{argument}/--bogus/')
        hint=$(catalog_text 'cli\.usage_hint' | sed -e 's/\\"/"/g')
        run_exe selftest 0 "$self_test" "" --selftest
        run_exe bogus 2 "" "$unknown"$'\n'"$hint" --bogus
        stage "vellantro.exe host run"
        host_check
    else
        echo "vellantro.exe was not built"
        failed=$((failed + 4))
    fi

    # The server was made persistent above: end it and wait until it has gone.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    echo "$passed $failed" >"$run_dir/wine-counts"
}

if [ "${1:-}" = "--wine-stage" ]; then
    run_dir=$2
    wine_stage
    exit 0
fi

# finish: on failure the failed test executables' last lines and where the logs are,
# then the summary line.
finish() {
    if [ "$failed" -ne 0 ]; then
        python3 scripts/lib/failed-test-tails.py "$run_dir"
        echo "windows: logs of this run: $run_dir"
    fi
    echo "windows: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}

source scripts/lib/private-servers.sh
# Inside scripts/test.sh the logs go into its run folder, which it keeps or removes.
if [ -n "${VELLANTRO_TEST_RUN_DIR:-}" ]; then
    run_dir="$VELLANTRO_TEST_RUN_DIR/windows"
    mkdir -p "$run_dir"
else
    run_dir=$(mktemp -d /tmp/vellantro-wintest-XXXXXX)
fi
cleanup() {
    local pids=("${PRIVATE_PIDS[@]:-}") pid
    stop_private_servers
    # A server that was told to stop may still write into the run folder: wait for it.
    for pid in "${pids[@]}"; do
        [ -n "$pid" ] || continue
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    done
    if [ "$failed" -eq 0 ] && [ -z "${VELLANTRO_TEST_RUN_DIR:-}" ]; then
        rm -rf "$run_dir"
    fi
}
trap cleanup EXIT

stage "windows libraries"
prefix=$(scripts/build-windows-deps.sh) || { failed=$((failed + 1)); finish; }

stage "windows configure and build"
if ! cmake --preset windows -DVELLANTRO_WINDEPS_PREFIX="$prefix" >"$run_dir/configure.log" 2>&1; then
    tail -n 40 "$run_dir/configure.log"
    failed=$((failed + 1))
    finish
fi
# Keep going past one broken target so every suite that builds still runs.
if ! cmake --build "$build" -j"$(nproc)" -- -k 0 >"$run_dir/build.log" 2>&1; then
    grep -E 'error|FAILED' "$run_dir/build.log" | head -n 40
    failed=$((failed + 1))
fi

if [ -z "${DISPLAY:-}" ]; then
    start_private_display || { failed=$((failed + 1)); finish; }
fi
if [ -z "${PULSE_SERVER:-}" ]; then
    start_private_audio "$run_dir/runtime" || { failed=$((failed + 1)); finish; }
fi

# A server of this prefix that still runs (from a manual run) would make the sockets
# outside the namespace: end it first.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
if unshare --net true 2>/dev/null; then
    unshare --net "$0" --wine-stage "$run_dir"
else
    echo "note: no network namespace available; the Windows tests share this machine's network"
    "$0" --wine-stage "$run_dir"
fi
if [ -s "$run_dir/wine-counts" ]; then
    read -r wine_passed wine_failed <"$run_dir/wine-counts"
    passed=$((passed + wine_passed))
    failed=$((failed + wine_failed))
else
    echo "the Wine stage ended without its counts"
    failed=$((failed + 1))
fi
finish
