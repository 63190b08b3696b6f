#!/usr/bin/env bash
# Builds (if needed) and starts the host. Where no display server runs, starts Xvfb;
# where no audio server answers, starts a private PulseAudio with its own virtual cable
# ("Virtual Audio Cable") and speakers. Arguments after the options go to the host.
#   scripts/run.sh [--demo] [host options...]
# --demo also streams a spoken sample from the phone stand-in into the host.
# The host keeps the caller's runtime folder, so the stop command printed below works
# from any shell of the same user. What the script started and the temporary folders
# it made go when it ends.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
demo=0
host_args=()
for arg in "$@"; do
    case "$arg" in
        --demo) demo=1 ;;
        *) host_args+=("$arg") ;;
    esac
done

scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build build/linux-release -j"$(nproc)" --target vellantro $( [ "$demo" -eq 1 ] && echo phonesim )

# The private audio server moves XDG_RUNTIME_DIR into its own folder; the host must not
# follow it there, or "vellantro --shutdown" from a plain shell would not find it.
host_env=(env -u XDG_RUNTIME_DIR)
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    host_env=(env "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR")
fi

source scripts/lib/private-servers.sh
audio_dir=""
# Stops the servers by their pids, waits (bounded) until PulseAudio has let go of its
# folder, then removes it.
cleanup() {
    local pulse_pid="" i
    [ -n "$audio_dir" ] && pulse_pid=$(cat "$audio_dir/pulse/pid" 2>/dev/null || true)
    stop_private_servers
    if [ -n "$audio_dir" ]; then
        for i in $(seq 1 100); do
            [ -n "$pulse_pid" ] && kill -0 "$pulse_pid" 2>/dev/null || break
            sleep 0.05
        done
        rm -rf "$audio_dir"
    fi
}
trap cleanup EXIT
# A signal ends the script through exit, so the clean-up above still runs.
trap 'exit 130' INT TERM HUP
if [ -z "${DISPLAY:-}" ]; then
    start_private_display
    echo "run: no display server; started Xvfb on $DISPLAY"
fi
if ! pactl info >/dev/null 2>&1; then
    audio_dir=$(mktemp -d /tmp/vellantro-audio-XXXXXX)
    start_private_audio "$audio_dir"
    echo "run: no audio server; started a private PulseAudio ($PULSE_SERVER)"
    echo "run: listen to the cable with:"
    echo "  PULSE_SERVER=$PULSE_SERVER parec -d vellantro_cable.monitor --latency-msec=30 | \\"
    echo "  PULSE_SERVER=$PULSE_SERVER pacat -d speakers"
else
    echo "run: listen to the cable with: parec -d <cable sink>.monitor | pacat"
fi

exe=$root/build/linux-release/src/host/assembly/vellantro
echo "run: stop the host from any shell with: $exe --shutdown"
status=0
if [ "$demo" -eq 1 ]; then
    "${host_env[@]}" scripts/lib/demo.sh "$exe" "${host_args[@]}" || status=$?
else
    "${host_env[@]}" "$exe" "${host_args[@]}" || status=$?
fi
exit "$status"
