# Sourced by scripts: starts a private Xvfb display and a private PulseAudio server with
# a virtual cable, speakers and microphones, and stops them (by their own pids) on exit.
# Never touches a display or audio server that belongs to someone else.

PRIVATE_PIDS=()

stop_private_servers() {
    local pid
    for pid in "${PRIVATE_PIDS[@]:-}"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    PRIVATE_PIDS=()
}

# start_private_display: exports DISPLAY of a new Xvfb on a display number no other run
# holds. Xvfb takes /tmp/.X<n>-lock itself and fails when another server holds it; then
# the next number is tried. Not -displayfd: it skips the lock, and in a fresh network
# namespace it picks :0 every time and takes over the socket file of whoever has :0.
# No abstract socket either (-nolisten local): those are per network namespace, so
# clients in a namespace of their own would reach a different server than the others;
# every client goes through the one socket file instead, which the lock guards.
start_private_display() {
    local attempt n pid i log
    log=$(mktemp)
    # A random start keeps concurrent runs apart and clear of the low numbers that
    # desktops and servers started by -displayfd take.
    n=$((100 + RANDOM % 800))
    for attempt in $(seq 1 40); do
        n=$((n + 1))
        # A socket without a lock is a server that took no lock: leave it alone.
        if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
            continue
        fi
        Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp -nolisten local >"$log" 2>&1 &
        pid=$!
        for i in $(seq 1 400); do
            kill -0 "$pid" 2>/dev/null || break
            # Ours only when the lock names our server: a server that lost the race for
            # the lock ends, and the socket then belongs to the winner.
            if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$pid" ] &&
                DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
                PRIVATE_PIDS+=("$pid")
                export DISPLAY=":$n"
                rm -f "$log"
                return 0
            fi
            sleep 0.05
        done
        if kill -0 "$pid" 2>/dev/null; then
            # Alive but never answered: give up on this number.
            kill "$pid" 2>/dev/null
        fi
        wait "$pid" 2>/dev/null
    done
    echo "could not start Xvfb; its last words:" >&2
    cat "$log" >&2
    rm -f "$log"
    return 1
}

# start_private_audio DIR: a PulseAudio server whose runtime folder is DIR (anyone who can
# enter the folder, which only its owner can, may use it). Devices:
#   vellantro_cable  null sink "Virtual Audio Cable" (float32 mono 48 kHz)
#   speakers         null sink "Speakers" (the default sink)
#   silent_mic       null source (the default microphone)
#   mic_feed         null sink whose monitor feeds virtual_mic, a microphone tests play into
start_private_audio() {
    local dir=$1
    mkdir -p "$dir"
    chmod 700 "$dir"
    cat >"$dir/server.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=vellantro_cable format=float32le rate=48000 channels=1 sink_properties="device.description='Virtual Audio Cable'"
load-module module-null-sink sink_name=speakers rate=48000 sink_properties="device.description='Speakers'"
load-module module-null-source source_name=silent_mic rate=48000 channels=1 description="Silent Microphone"
load-module module-null-sink sink_name=mic_feed rate=48000 channels=1 sink_properties="device.description='Microphone Feed'"
load-module module-remap-source source_name=virtual_mic master=mic_feed.monitor channels=1 source_properties="device.description='Virtual Microphone'"
set-default-sink speakers
set-default-source silent_mic
PA
    export XDG_RUNTIME_DIR="$dir"
    export PULSE_SERVER="unix:$dir/pulse/native"
    # Its home is DIR too: no cookie or state shared with other runs or the user's own.
    env -u DISPLAY HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
        pulseaudio -D -n -F "$dir/server.pa" --exit-idle-time=-1 \
        --log-target="file:$dir/pulse.log" >/dev/null 2>&1 || true
    local i pid=""
    # Up to 20 s: a machine with every core busy starts it slowly.
    for i in $(seq 1 400); do
        if pactl info >/dev/null 2>&1; then
            pid=$(cat "$dir/pulse/pid" 2>/dev/null || true)
            break
        fi
        sleep 0.05
    done
    if [ -z "$pid" ]; then
        echo "could not start PulseAudio (see $dir/pulse.log)" >&2
        return 1
    fi
    PRIVATE_PIDS+=("$pid")
    local dev
    for dev in vellantro_cable speakers mic_feed; do
        pactl list short sinks | grep -q "	$dev	" || { echo "missing sink $dev" >&2; return 1; }
    done
    for dev in silent_mic virtual_mic; do
        pactl list short sources | grep -q "	$dev	" || { echo "missing source $dev" >&2; return 1; }
    done
}
