#!/usr/bin/env bash
# run.sh BENCH_PICTURE: the worst pictures the bounds let through (and the
# shapes that once cost the most), each decoded and scaled by bench_picture
# under /usr/bin/time -v, beside the same file only read (the reference).
# Prints seconds and peak memory; the aim is well under 1 s and 100 MB.
set -euo pipefail
bench=${1:?usage: run.sh path/to/bench_picture}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/p"
export LC_ALL=C.UTF-8
# A BMP header of W x H pixels and nothing behind it (the decoder reads black).
bmp() {
  python3 -c 'import struct,sys
w,h=int(sys.argv[1]),int(sys.argv[2])
sys.stdout.buffer.write(b"BM"+struct.pack("<IIIIiiHHIIIIII",0,0,54,40,w,h,1,24,0,0,0,0,0,0))' "$1" "$2" >"$dir/p/$3"
}
bmp 4 16777216 bmp-4x16777216.bmp
bmp 3 2162688 bmp-3x2162688.bmp
bmp 2 2097152 bmp-2x2097152-at-bound.bmp
bmp 2048 2048 bmp-2048x2048-at-bound.bmp
ff() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$1" -frames:v 1 "${@:3}" "$dir/p/$2"; }
ff 4096x3072 png-4096x3072.png
ff 4096x3072 jpeg-4096x3072.jpg -q:v 2
ff 2048x2048 gif-2048x2048.gif
ff 4096x3072 png-interlaced-4096x3072.png -pred mixed
if command -v cjpeg >/dev/null; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=4096x3072 -frames:v 1 -f image2pipe -c:v ppm - |
    cjpeg -progressive -quality 95 >"$dir/p/jpeg-progressive-4096x3072.jpg"
fi
printf '%-40s %10s %10s   %s\n' picture seconds 'peak MB' 'reference (read only): seconds, peak MB'
for f in "$dir"/p/*; do
  measure() {
    /usr/bin/time -v "$bench" "$@" 2>"$dir/time.txt" >/dev/null
    awk -F': ' '/Elapsed \(wall clock\)/ {split($2,t,":"); s=t[1]*60+t[2]} /Maximum resident/ {kb=$2}
                END {printf "%10.2f %10.1f", s, kb/1024}' "$dir/time.txt"
  }
  name=$(basename "$f")
  printf '%-40s %s   %s\n' "$name" "$(measure "$f")" "$(measure --read "$f")"
done
