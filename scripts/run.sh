#!/usr/bin/env bash
# Builds (if needed) and starts the host. Where no display server runs, starts Xvfb;
# where no audio server answers, starts a private PulseAudio with its own virtual cable
# ("Virtual Audio Cable") and speakers. Arguments after the options go to the host.
#   scripts/run.sh [--demo] [host options...]
# --demo also streams a spoken sample from the phone stand-in into the host.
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

source scripts/lib/private-servers.sh
trap stop_private_servers EXIT
if [ -z "${DISPLAY:-}" ]; then
    start_private_display
    echo "run: no display server; started Xvfb on $DISPLAY"
fi
if ! pactl info >/dev/null 2>&1; then
    start_private_audio "$(mktemp -d /tmp/vellantro-audio-XXXXXX)"
    echo "run: no audio server; started a private PulseAudio ($PULSE_SERVER)"
    echo "run: listen to the cable with:"
    echo "  PULSE_SERVER=$PULSE_SERVER parec -d vellantro_cable.monitor --latency-msec=30 | \\"
    echo "  PULSE_SERVER=$PULSE_SERVER pacat -d speakers"
else
    echo "run: listen to the cable with: parec -d <cable sink>.monitor | pacat"
fi

exe=build/linux-release/src/host/assembly/vellantro
if [ "$demo" -eq 1 ]; then
    scripts/lib/demo.sh "$exe" "${host_args[@]}"
    exit $?
fi
"$exe" "${host_args[@]}"
