#!/bin/sh
# Every shared library and module built in the folder given exports no
# function of a library bound at run time (GLib/GIO, FFmpeg, libcurl): an
# exported forwarder takes that library's own calls once it is loaded.
set -u
dir=$1
found=0
failed=0
for lib in $(find "$dir" -path "$dir/CMakeFiles" -prune -o -type f -name '*.so*' -print); do
  # One read of the header and the dynamic symbols: nm reads much more of
  # a sanitized library's 50 MB.
  elf=$(readelf -W -h --dyn-syms "$lib" 2>/dev/null) || continue
  printf '%s\n' "$elf" | grep -q 'Type: *DYN' || continue
  found=$((found + 1))
  bad=$(printf '%s\n' "$elf" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" {print $8}' | sed 's/@.*//' |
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
