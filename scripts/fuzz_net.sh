#!/bin/sh
# Runs the network protocol, trust file and browser phone fuzzers for a bounded time
# each, seeded with a few valid frames, a DNS question, a trust file and what a browser
# sends (an audio frame, its first message, a button, a known-browsers line). Usage:
#   scripts/fuzz_net.sh BUILD_DIR [SECONDS_EACH]   (BUILD_DIR configured with
#   CC=clang CXX=clang++ -DVELLANTRO_BUILD_FUZZ=ON)
set -eu
build=$1
seconds=${2:-300}
cmake --build "$build" --target fuzz_protocol fuzz_trust_store fuzz_browser
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds_protocol" "$work/seeds_trust" "$work/seeds_browser"
id=3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f
# Frames: "AV" 1, type, flags 0, sequence (4), timestamp (3), length (2), payload.
# First byte of each seed picks the reassembler's chunk size.
printf '\000AV\001\004\000\000\000\000\000\000\000\000\000\053%s\005Pixel\001AV\001\002\000\000\000\000\001\000\000\000\000\001\001' \
    "$id" > "$work/seeds_protocol/hello"
printf '\003xxAV\001\006\000\000\000\000\001\000\000\000\000\014\000\001\001\001\002\003\003abc\000\000' \
    > "$work/seeds_protocol/state"
printf '\001\102\102\000\000\000\001\000\000\000\000\000\000\017_vellantro._tcp\005local\000\000\014\000\001' \
    > "$work/seeds_protocol/dns"
printf 'VELLANTRO_TRUST_V1\nallow %s\nblock %s0\n' "$id" "$(echo $id | cut -c1-35)" \
    > "$work/seeds_trust/good"
# Browser seeds: the first byte 1 cuts the rest into whole 972-byte frames.
{ printf '\001V\001\000\000\007\000\000\000\340\001\000\000'; head -c 960 /dev/zero; } \
    > "$work/seeds_browser/frame"
printf '\001token 0123456789abcdef0123456789abcdef Linux x86_64 browser' > "$work/seeds_browser/token"
printf '\001action 3' > "$work/seeds_browser/action"
printf '\001%s 1700000000 Pixel browser\n' "$(printf 'ab%.0s' $(seq 32))" > "$work/seeds_browser/known"
status=0
for pair in fuzz_protocol:seeds_protocol fuzz_trust_store:seeds_trust fuzz_browser:seeds_browser; do
    target=${pair%%:*}
    seeds=${pair#*:}
    mkdir -p "$work/corpus_$target"
    "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 "$work/corpus_$target" "$work/$seeds" || status=1
done
exit $status
