# stage HEADING...: a heading in the run's output with the time since the run began, so a
# slow stage shows in any log. The start is shared with the scripts the run calls.
: "${VELLANTRO_RUN_STARTED:=$(date +%s)}"
export VELLANTRO_RUN_STARTED

run_elapsed() {
    local s=$(($(date +%s) - VELLANTRO_RUN_STARTED))
    printf '%d min %02d s' $((s / 60)) $((s % 60))
}

stage() {
    echo "== $* (at $(run_elapsed))"
}
