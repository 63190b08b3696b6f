#!/usr/bin/env bash
# Whole-host CPU use: the host runs in a network namespace of its own (loopback only)
# with its own Xvfb and PulseAudio; phonesim streams a tone into it. CPU comes from
# /proc (user + system time of every thread) over a measuring window, in four states:
# idle and streaming, each with the window visible and with it unmapped (what an
# iconified window is without a window manager). Prints one line per state, in % of one
# core, followed by the busiest threads by name.
#   bench/host_cpu.sh [BUILD_FOLDER] [SECONDS]     (defaults: build/linux-release, 20)
# Needs root for the namespace (unshare --net), Xvfb, pulseaudio, xdotool.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/linux-release}" && pwd)
seconds=${2:-20}
host_exe=$build/src/host/assembly/vellantro
phonesim_exe=$build/tools/phonesim/phonesim
for exe in "$host_exe" "$phonesim_exe"; do
    [ -x "$exe" ] || { echo "host_cpu: $exe is missing (build vellantro and phonesim)" >&2; exit 2; }
done

if [ "${VELLANTRO_HOST_CPU_INSIDE:-}" != 1 ]; then
    exec env VELLANTRO_HOST_CPU_INSIDE=1 unshare --net "$0" "$build" "$seconds"
fi
ip link set lo up

source "$root/scripts/lib/private-servers.sh"
work=$(mktemp -d /tmp/vellantro-host-cpu-XXXXXX)
host_pid=""
phone_pid=""
cleanup() {
    [ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null || true
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
    [ -n "$host_pid" ] && wait "$host_pid" 2>/dev/null || true
    stop_private_servers
    rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
unset DISPLAY PULSE_SERVER
start_private_display
start_private_audio "$work/runtime"
export XDG_DATA_HOME="$work/data"
identity=5f0c1a2e-8d3b-4c7a-9e61-2b4d6f8a0c13
mkdir -p "$XDG_DATA_HOME/vellantro/trust"
printf 'VELLANTRO_TRUST_V1\nallow %s\n' "$identity" >"$XDG_DATA_HOME/vellantro/trust/devices.txt"
# Past the first-run guide, so the studio opens on the mixer page with its meters.
echo "{}" >"$XDG_DATA_HOME/vellantro/first-run.json"

"$host_exe" >"$work/host.out" 2>&1 &
host_pid=$!
window=$(timeout 20 xdotool search --sync --limit 1 --name '^Vellantro$')
sleep 3  # start-up (first frames, device scan) is not measured

# ticks PID: user + system clock ticks of the whole process.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# thread_ticks PID: "name ticks" per thread, threads of one name added up (the software
# rasterizer's numbered workers count as one).
thread_ticks() {
    local t
    for t in /proc/"$1"/task/*; do
        # The name is in parentheses and may hold spaces; the times follow it.
        sed -E 's/^[0-9]+ \((.*)\) [A-Za-z] (.*)$/\1\t\2/' "$t/stat" |
            awk -F'\t' '{ split($2, f, " "); print $1 "\t" f[11] + f[12] }'
    done | sed -E 's/^(llvmpipe)-[0-9]+/\1/' | awk -F'\t' '{ sum[$1] += $2 } END { for (n in sum) print n "\t" sum[n] }' | sort
}

hz=$(getconf CLK_TCK)
measure() {
    local label=$1 before after threads_before
    before=$(ticks "$host_pid")
    threads_before=$(thread_ticks "$host_pid")
    sleep "$seconds"
    after=$(ticks "$host_pid")
    local busiest
    busiest=$(join -t $'\t' <(echo "$threads_before") <(thread_ticks "$host_pid") |
        awk -F'\t' -v hz="$hz" -v s="$seconds" \
            '{ printf "%s %.1f %%\n", $1, ($3 - $2) / hz / s * 100 }' |
        sort -t' ' -k2 -gr | head -n 5 | paste -sd ';' -)
    awk -v a="$after" -v b="$before" -v hz="$hz" -v s="$seconds" -v l="$label" -v t="$busiest" \
        'BEGIN { printf "%-28s %6.1f %% of one core   (%s)\n", l, (a - b) / hz / s * 100, t }'
}

measure "idle, window visible"
xdotool windowunmap --sync "$window"
measure "idle, window unmapped"
xdotool windowmap --sync "$window"

"$phonesim_exe" stream --identity "$identity" --tone 440 --amplitude 0.5 \
    --seconds $((2 * seconds + 10)) --wait-ms 5000 >"$work/phone.out" 2>&1 &
phone_pid=$!
for _ in $(seq 1 100); do
    grep -q "result accepted" "$work/phone.out" 2>/dev/null && break
    sleep 0.1
done
grep -q "result accepted" "$work/phone.out" || { echo "host_cpu: phonesim was not accepted" >&2; cat "$work/phone.out" >&2; exit 1; }
sleep 2
measure "streaming, window visible"
xdotool windowunmap --sync "$window"
measure "streaming, window unmapped"
[ -n "${VELLANTRO_HOST_CPU_KEEP:-}" ] && cp -r "$XDG_DATA_HOME" "$work/phone.out" "$VELLANTRO_HOST_CPU_KEEP/" || true
