#!/usr/bin/env bash
# Runs the README's walk through as a newcomer would: scripts/run.sh brings the
# manager up on the demo player, then every command block of the "A walk
# through" section runs as written (build/ read as the build folder under
# test, the port as a free one), and what each step should show is checked.
# A README command that breaks or drifts fails this test.
# usage: readme_walkthrough.sh <build folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/hub-readme-XXXXXX")
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/xdg-run
export HUB_RUNTIME_DIR=$work/run HUB_DEMO_DIR=$work/demo TMPDIR=$work/tmp
export HUB_OBJECT_NAMESPACE=readme$$
# The program files folder, which run.sh fills as the installer would; the
# walk's second terminal has it too.
export HUB_PROGRAM_FILES=$work/programs
unset HUB_REGISTRY HUB_CONFIG_DIR HUB_FOLDER_PLAYERS
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HUB_RUNTIME_DIR"

manager_pid=
cleanup() {
  if [[ -n $manager_pid ]]; then
    "$build/apps/hubplat/hubplat" post KDPWNC_TV 0x10 >/dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
    kill -- -"$manager_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
key='Software\Quorral Software\Tarveld Explorer'
"$build/apps/hubreg/hubreg" create "$key"
"$build/apps/hubreg/hubreg" set "$key" KW_PortT dword "$port"

# The README's first command, on the build under test.
set -m
(cd "$root" && HUB_BUILD_DIR=$build HUB_RUN_PREBUILT=1 exec bash scripts/run.sh </dev/null >"$work/run.log" 2>&1) &
manager_pid=$!
set +m
for _ in $(seq 600); do
  grep -q "Browse and edit the player at a prompt" "$work/run.log" 2>/dev/null && break
  kill -0 "$manager_pid" 2>/dev/null || break
  sleep 0.2
done
if ! grep -q "Browse and edit the player at a prompt" "$work/run.log"; then
  echo "scripts/run.sh did not bring the manager up:"; cat "$work/run.log"; exit 1
fi
grep -q "http://127.0.0.1:$port/stream/" "$work/run.log" || { echo "no stream address printed"; cat "$work/run.log"; exit 1; }

# The walk through's command blocks, in order.
python3 - "$root/README.md" "$build" "$port" >"$work/walk.sh" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = text.split("\n## A walk through\n", 1)[1].split("\n## ", 1)[0]
blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
if len(blocks) < 6:
    sys.exit("the README's walk through has %d command blocks" % len(blocks))
for b in blocks:
    b = re.sub(r"(?m)(^|[\s:])build/", lambda m: m.group(1) + sys.argv[2] + "/", b)
    print(b.replace("127.0.0.1:8049", "127.0.0.1:" + sys.argv[3]))
PY
status=0
(cd "$root" && bash -euo pipefail "$work/walk.sh") >"$work/walk.log" 2>&1 || status=$?

failed=0
expect() {
  if ! grep -qF -- "$1" "$work/walk.log"; then
    echo "walk through: no line with \"$1\" ($2)"
    failed=1
  fi
}
expect "Aurora Tide" "nshost lists the demo player's tracks"
expect "Road Trip" "the playlist made in nshost is listed"
expect "complete." "the launcher sends the folder"
expect "Walking Flac" "the FLAC file, converted, is found by search and on the web page"
expect "Walking Tone" "the MP3 file is found by search and on the web page"
expect '"title":"Walking Tone"' "trackinfo reads the tags"
expect "R 1" "kdpcall finds the manager connected"
ls "$HOME/hub-walk/back"/* >/dev/null 2>&1 || { echo "walk through: copy put nothing in ~/hub-walk/back"; failed=1; }
ls "$HOME/hub-walk/dragged"/* >/dev/null 2>&1 || { echo "walk through: drag put nothing in ~/hub-walk/dragged"; failed=1; }
# With the FLAC rule at MP3 CBR, the walk's FLAC file converted in the second
# terminal is the BE library's MP3, which alone begins the stream with its
# "Info" frame (the fallback encoder writes none, and the delay is not trimmed).
[[ -f "$HUB_PROGRAM_FILES/Quorral Software/Shared/be_encoder.so" ]] ||
  { echo "run.sh put no be_encoder.so into the shared program folder"; failed=1; }
"$build/apps/hubreg/hubreg" set "$key" Xc2_S11 dword 0x10002
"$build/apps/hubconvert/hubconvert" "$HOME/hub-walk/album/02.flac" >"$work/convert.log" 2>&1 || true
converted=$(tail -n 1 "$work/convert.log" | sed 's/^ *//')
if ! grep -q "Sonverting to MP3 CBR" "$work/convert.log" || [[ ! -f $converted ]]; then
  echo "hubconvert made no MP3:"; cat "$work/convert.log"; failed=1
elif ! python3 - "$converted" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]) if data[:3] == b"ID3" else 0
frame = data[at:at + 200]
sys.exit(0 if frame[:1] == b"\xff" and b"Info" in frame else 1)
PY
then
  echo "the converted $converted has no Info frame: the BE library was not used"; cat "$work/convert.log"; failed=1
fi
if [[ $status -ne 0 || $failed -ne 0 ]]; then
  echo "walk through exit status $status; its output:"; cat "$work/walk.log"
  echo "run.sh's output:"; cat "$work/run.log"
  exit 1
fi
echo "README walk through: every step ran and showed what it should"
