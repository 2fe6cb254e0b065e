#!/usr/bin/env bash
# Makes the fuzz seeds of the metadata readers: one small real file of each
# kind per folder, by Debian's encoders. usage: make_seeds.sh <dir>
set -euo pipefail
# lame reads tag texts in the locale's character set; the texts below are UTF-8.
export LC_ALL=C.UTF-8
out=$1
rm -rf "$out"
mkdir -p "$out"/{mp3,wav,ogg,flac,mp4,wma,rewrite}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 8000 -c 1 -b 16 "$tmp/s.wav" synth 1 sine 440 vol 0.5
lame --quiet -b 32 --tt Title --ta Artist --tl Album --ty 2001 --tn 3 --tg Rock --id3v2-only "$tmp/s.wav" "$out/mp3/v23.mp3"
lame --quiet -V 4 --tt "Ünï" --id3v2-utf16 --add-id3v2 "$tmp/s.wav" "$out/mp3/vbr_utf16.mp3"
lame --quiet -V 4 -t "$tmp/s.wav" "$out/mp3/vbr_noxing.mp3"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff -i "$tmp/s.wav" -c:a libmp3lame -b:a 32k -id3v2_version 4 -metadata title=T4 -metadata artist=A4 "$out/mp3/v24.mp3"
ff -i "$tmp/s.wav" -metadata title=Wave -metadata artist=Band "$out/wav/list.wav"
oggenc -Q -t Title -a Artist -o "$out/ogg/a.ogg" "$tmp/s.wav"
flac -s -f -T TITLE=Title -T ARTIST=Artist -o "$out/flac/a.flac" "$tmp/s.wav"
ff -i "$tmp/s.wav" -c:a aac -b:a 16k -metadata title=Title -metadata artist=Artist -metadata track=3/9 -metadata genre=Rock "$out/mp4/last.m4a"
ff -i "$tmp/s.wav" -c:a aac -b:a 16k -metadata title=Title -movflags +faststart "$out/mp4/first.m4a"
ff -i "$tmp/s.wav" -c:a wmav2 -b:a 32k -metadata title=Title -metadata author=Artist "$out/wma/a.wma"
# The tag rewrites' seeds: a byte naming the planner (0 Ogg, 1 FLAC, 2 MP4), then the file.
for seed in 0:ogg/a.ogg 1:flac/a.flac 2:mp4/last.m4a 2:mp4/first.m4a; do
  file=${seed#*:}
  { printf "\\$(printf %03o "${seed%%:*}")"; cat "$out/$file"; } >"$out/rewrite/$(basename "$file")"
done
# Committed cases that once broke a parser.
cp "$(dirname "$0")"/cases/*.mp3 "$out/mp3/"
