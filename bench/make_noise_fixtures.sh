#!/usr/bin/env bash
# Speech fixtures for tool_noise_suppression: the same sentences in four voices,
# 48 kHz mono s16le with half a second of silence around them.
# Usage: bench/make_noise_fixtures.sh FOLDER   (needs espeak-ng and sox)
set -euo pipefail
out="${1:?usage: $0 FOLDER}"
mkdir -p "$out"
text="The quick brown fox jumps over the lazy dog. A phone held at arm's length in a noisy room still sounds clear to everyone in the call. Seven silver swans swam silently."
for voice in en en+f3 en-us+m5 de; do
    espeak-ng -v "$voice" -s 150 -w "$out/$voice.wav" "$text"
    sox "$out/$voice.wav" -r 48000 -c 1 -b 16 -e signed "$out/$voice.raw" pad 0.5 0.5
    rm -f "$out/$voice.wav"
done
echo "$out"/*.raw
