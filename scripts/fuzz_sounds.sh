#!/bin/sh
# Runs the sound probe and decoder fuzzers for a bounded time each, seeded with the
# committed fixtures and a few generated WAV files. Usage:
#   scripts/fuzz_sounds.sh BUILD_DIR [SECONDS_EACH]   (BUILD_DIR configured with
#   CC=clang CXX=clang++ -DVELLANTRO_BUILD_FUZZ=ON
#   -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${2:-300}
cmake --build "$build" --target fuzz_probes fuzz_decoders
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds"
seed() { # selector file
    { printf "\\$(printf '%03o' "$1")"; cat "$2"; } > "$work/seeds/$(basename "$2").$1"
}
for f in "$here"/tests/data/sounds/*.mp3; do seed 1 "$f"; done
for f in "$here"/tests/data/sounds/*.ogg; do seed 2 "$f"; done
for f in "$here"/tests/data/sounds/*.flac; do seed 3 "$f"; done
# sox's own WAVs: WAVE_FORMAT_EXTENSIBLE above 16 bits.
for f in "$here"/tests/data/sounds/*.wav; do seed 0 "$f"; done
sox -n -r 8000 -c 1 -b 16 "$work/m16.wav" synth 0.05 sine 300
sox -n -r 44100 -c 2 -b 24 "$work/s24.wav" synth 0.02 sine 300
sox -n -r 48000 -c 1 -b 32 "$work/m32.wav" synth 0.02 sine 300
sox -n -r 22050 -c 1 -e floating-point -b 32 "$work/f32.wav" synth 0.02 sine 300
for f in "$work"/*.wav; do seed 0 "$f"; done
status=0
for target in fuzz_probes fuzz_decoders; do
    mkdir -p "$work/corpus_$target"
    "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 "$work/corpus_$target" "$work/seeds" || status=1
done
exit $status
