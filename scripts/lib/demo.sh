#!/usr/bin/env bash
# The demo behind scripts/run.sh --demo: the host, with phonesim streaming a spoken
# sample (espeak-ng, 48 kHz mono) into it over and over until the user closes the host.
# Host and phonesim share a network namespace of their own with only loopback up, so
# the demo phone never appears on (or listens to) the real network.
#   scripts/lib/demo.sh HOST_EXECUTABLE [host options...]
# PHONESIM may name the phonesim executable (default: next to the host's build).
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: scripts/lib/demo.sh HOST_EXECUTABLE [host options...]" >&2
    exit 2
fi
exe=$(realpath "$1")
shift
build_root=$(realpath "$(dirname "$exe")/../../..")
phonesim=${PHONESIM:-$build_root/tools/phonesim/phonesim}
for tool in "$exe" "$phonesim"; do
    [ -x "$tool" ] || { echo "demo: $tool is not built" >&2; exit 1; }
done

if [ -z "${VELLANTRO_DEMO_NAMESPACE:-}" ]; then
    map=()
    [ "$(id -u)" -eq 0 ] || map=(--map-root-user)
    if ! unshare --net "${map[@]}" true 2>/dev/null; then
        echo "demo: this machine does not allow a private network namespace (unshare --net);" >&2
        echo "demo: start the host alone with scripts/run.sh and stream with phonesim --allow-lan" >&2
        exit 1
    fi
    PHONESIM=$phonesim VELLANTRO_DEMO_NAMESPACE=1 exec unshare --net "${map[@]}" -- \
        bash "$0" "$exe" "$@"
fi

# From here on: inside the demo's namespace.
ip link set lo up
work=$(mktemp -d /tmp/vellantro-demo-XXXXXX)
host_pid=""
loop_pid=""
# Ends what the demo started, by pid: the loop (which ends and reaps its phonesim), then
# the host if it still runs.
cleanup() {
    if [ -n "$loop_pid" ]; then
        kill "$loop_pid" 2>/dev/null || true
        wait "$loop_pid" 2>/dev/null || true
    fi
    if [ -n "$host_pid" ]; then
        kill "$host_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

espeak-ng -v en -s 150 -w "$work/spoken.wav" \
    "Hello from the Vellantro demo. This voice comes from a stand-in phone, \
travels over the network to the host, and plays into the virtual audio cable." \
    >/dev/null
sox "$work/spoken.wav" -r 48000 -c 1 -b 16 "$work/sample.wav" norm -6 pad 0 1
identity=$(cat /proc/sys/kernel/random/uuid)

"$exe" "$@" &
host_pid=$!

cat <<TEXT
demo: the host runs (pid $host_pid); a stand-in phone labelled "Vellantro demo" asks to
demo: pair. Answer Yes in the studio's question (click Yes, or press Left then Return).
demo: the phone then streams a spoken sample into the cable, again and again.
demo: close the studio window (or run: $exe --shutdown) to end the demo.
TEXT

# One phonesim run per pass of the sample; a refused or failed run is retried after a
# pause for as long as the host lives. Told to stop, the loop ends its phonesim first.
(
    phone=""
    trap '[ -n "$phone" ] && kill "$phone" 2>/dev/null; wait; exit 0' TERM
    while kill -0 "$host_pid" 2>/dev/null; do
        "$phonesim" stream --wav "$work/sample.wav" --identity "$identity" \
            --label "Vellantro demo" --wait-ms 120000 >"$work/phonesim.log" 2>&1 &
        phone=$!
        wait "$phone" || sleep 1
    done
) &
loop_pid=$!

status=0
wait "$host_pid" || status=$?
host_pid=""
exit "$status"
