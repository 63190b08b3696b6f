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

# start_private_display: exports DISPLAY of a new Xvfb.
start_private_display() {
    local ready
    ready=$(mktemp)
    Xvfb -screen 0 1280x900x24 -nolisten tcp -displayfd 3 3>"$ready" >/dev/null 2>&1 &
    PRIVATE_PIDS+=($!)
    local i
    for i in $(seq 1 100); do
        [ -s "$ready" ] && break
        sleep 0.05
    done
    if [ ! -s "$ready" ]; then
        echo "could not start Xvfb" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$ready")"
    rm -f "$ready"
}

# start_private_audio DIR: a PulseAudio server whose runtime folder is DIR. Devices:
#   vellantro_cable  null sink "Virtual Audio Cable" (float32 mono 48 kHz)
#   speakers         null sink "Speakers" (the default sink)
#   silent_mic       null source (the default microphone)
#   mic_feed         null sink whose monitor feeds virtual_mic, a microphone tests play into
start_private_audio() {
    local dir=$1
    mkdir -p "$dir"
    chmod 700 "$dir"
    cat >"$dir/server.pa" <<'PA'
load-module module-native-protocol-unix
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
    env -u DISPLAY pulseaudio -D -n -F "$dir/server.pa" --exit-idle-time=-1 \
        --log-target="file:$dir/pulse.log" >/dev/null 2>&1 || true
    local i pid=""
    for i in $(seq 1 100); do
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
