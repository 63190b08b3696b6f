#!/bin/sh
# Regenerates the small encoded sound fixtures in tests/data/sounds (needs sox and
# lame). WAV fixtures and the byte-level structural cases are built by the tests.
# With an argument, writes the long benchmark files (60 s and 10 min) there instead.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ge 1 ]; then
    out=$1
    mkdir -p "$out"
    sox -n -r 44100 -c 2 -b 16 "$out/bench_60s.wav" synth 60 sine 440 sine 660 gain -6
    sox "$out/bench_60s.wav" -C 5 "$out/bench_60s.ogg"
    lame --quiet -b 128 "$out/bench_60s.wav" "$out/bench_60s.mp3"
    sox -n -r 44100 -c 2 -b 16 "$out/bench_600s.wav" synth 600 sine 440 sine 660 gain -6
    lame --quiet -b 128 "$out/bench_600s.wav" "$out/bench_600s.mp3"
    rm -f "$out/bench_600s.wav"
    exit 0
fi

out="$here/tests/data/sounds"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# 1.5 s stereo 44.1 kHz and 1 s mono 22.05 kHz tones.
sox -n -r 44100 -c 2 -b 16 "$tmp/stereo.wav" synth 1.5 sine 440 sine 550 gain -6
sox -n -r 22050 -c 1 -b 16 "$tmp/mono22.wav" synth 1 sine 330 gain -6
sox -n -r 48000 -c 1 -b 16 "$tmp/mono48.wav" synth 1.25 sine 1000 gain -6
# MPEG-1 stereo with a LAME tag (gapless), MPEG-2 mono, MPEG-1 CBR without a tag.
lame --quiet -V 6 "$tmp/stereo.wav" "$out/tone_44k_stereo_vbr.mp3"
lame --quiet -b 32 -m m "$tmp/mono22.wav" "$out/tone_22k_mono.mp3"
lame --quiet -b 64 -m m -t "$tmp/mono48.wav" "$out/tone_48k_mono_notag.mp3"
# Ogg Vorbis stereo and mono, and a FLAC file.
sox "$tmp/stereo.wav" -C 0 "$out/tone_44k_stereo.ogg"
sox "$tmp/mono48.wav" -C 0 "$out/tone_48k_mono.ogg"
sox "$tmp/mono22.wav" "$out/tone_22k_mono.flac"
ls -l "$out"
