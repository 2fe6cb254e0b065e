#!/bin/sh
# Every shared library and module built in the folder given exports no
# function of a library bound at run time (GLib/GIO, FFmpeg, libcurl): an
# exported forwarder takes that library's own calls once it is loaded.
set -u
dir=$1
found=0
failed=0
for lib in $(find "$dir" -path "$dir/CMakeFiles" -prune -o -type f -name '*.so*' -print); do
  readelf -h "$lib" 2>/dev/null | grep -q 'Type: *DYN' || continue
  found=$((found + 1))
  bad=$(nm -D --defined-only "$lib" | awk '{print $NF}' |
        grep -E '^(g_|glib_|gio_|gobject_|av_|avcodec_|avformat_|avio_|avutil_|avfilter_|avdevice_|swr_|swresample_|sws_|swscale_|curl_|Curl_)' || true)
  if [ -n "$bad" ]; then
    echo "$lib exports:"
    echo "$bad" | sed 's/^/  /'
    failed=1
  fi
done
echo "$found libraries checked"
[ "$found" -gt 0 ] || { echo "no library found under $dir"; exit 1; }
exit $failed
