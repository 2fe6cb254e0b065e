#!/usr/bin/env bash
# Runs the README as a newcomer would: its first command, `bash scripts/run.sh`,
# brings the manager up on the demo player, then every ```sh block of the
# README runs exactly as written, in order, and after them every indented
# command block (but the port line, run.sh and the tests), each in the
# clone's folder (a scratch copy of it whose build/ is the build under test)
# with HOME and the runtime folders of the test's own and HUB_PORT set to a
# free port, as the README tells a second person to. A block that fails or prints an error fails
# the test, named by its number and first line; then what the steps should
# show is checked.
# usage: readme_walkthrough.sh <build folder> [README to walk]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
readme=$(cd "$(dirname "${2:-$root/README.md}")" && pwd)/$(basename "${2:-README.md}")

work=$(mktemp -d "${TMPDIR:-/tmp}/hub-readme-XXXXXX")
export HOME=$work/home XDG_RUNTIME_DIR=$work/xdg-run
export HUB_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
export HUB_OBJECT_NAMESPACE=readme$$
# The program files folder, which run.sh fills as the installer would; the
# walk's second terminal has it too.
export HUB_PROGRAM_FILES=$work/programs
# Everything else in its default place under HOME, where the README says it is.
unset HUB_REGISTRY HUB_CONFIG_DIR HUB_FOLDER_PLAYERS HUB_DEMO_DIR HUB_BUILD_DIR XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HUB_RUNTIME_DIR"

# The clone's folder: the sources as they are, build/ the build under test.
clone=$work/clone
mkdir "$clone"
for entry in "$root"/* "$root"/.[!.]*; do
  [[ -e $entry && $(basename "$entry") != build* && $(basename "$entry") != .git ]] && ln -s "$entry" "$clone/"
done
ln -s "$build" "$clone/build"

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

export HUB_PORT
HUB_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The README's first command, on the build under test (built already), and
# before it the line that chooses another port, which this walk follows with
# a free one.
grep -qx '    bash scripts/run.sh' "$readme" || { echo "the README does not start the manager with bash scripts/run.sh"; exit 1; }
port_line=$(grep -nEx '    export HUB_PORT=[1-9][0-9]{0,4}' "$readme" | head -n 1 | cut -d: -f1 || true)
run_line=$(grep -nx '    bash scripts/run.sh' "$readme" | head -n 1 | cut -d: -f1 || true)
[[ -n $port_line && $port_line -lt $run_line ]] ||
  { echo "the README does not say how to choose another port (export HUB_PORT=N) before bash scripts/run.sh"; exit 1; }
set -m
(cd "$clone" && HUB_RUN_PREBUILT=1 exec bash scripts/run.sh </dev/null >"$work/run.log" 2>&1) &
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
grep -q "http://127.0.0.1:$HUB_PORT/stream/" "$work/run.log" ||
  { echo "run.sh did not take HUB_PORT=$HUB_PORT: no stream address on it"; cat "$work/run.log"; exit 1; }

# Every ```sh block, one file each, named by its number and first line.
python3 - "$readme" "$work" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
count = 0
for m in re.finditer(r"(?m)^```sh\n(.*?)^```", text, re.S):
    count += 1
    line = text.count("\n", 0, m.start()) + 2
    with open("%s/block%02d.sh" % (sys.argv[2], count), "w") as f: f.write(m.group(1))
    with open("%s/block%02d.name" % (sys.argv[2], count), "w") as f:
        f.write("README block %d (line %d: %s)" % (count, line, m.group(1).split("\n", 1)[0]))
if count < 8:
    sys.exit("the README has %d command blocks" % count)
# Then the indented command blocks, in order, outside the fenced ones. The
# port line and run.sh were followed above, and scripts/test.sh is what runs
# this test: those three are left out.
skipped = ("export HUB_PORT=", "bash scripts/run.sh", "bash scripts/test.sh")
lines = re.sub(r"(?ms)^```.*?^```", lambda m: "\n" * m.group(0).count("\n"), text).split("\n")
indented = 0
i = 0
while i < len(lines):
    if lines[i].startswith("    ") and lines[i].strip() and (i == 0 or not lines[i - 1].strip()):
        start = i
        while i < len(lines) and lines[i].startswith("    "):
            i += 1
        block = "\n".join(l[4:] for l in lines[start:i]) + "\n"
        if block.startswith(skipped):
            continue
        indented += 1
        count += 1
        with open("%s/block%02d.sh" % (sys.argv[2], count), "w") as f: f.write(block)
        with open("%s/block%02d.name" % (sys.argv[2], count), "w") as f:
            f.write("README indented block %d (line %d: %s)" % (indented, start + 1, block.split("\n", 1)[0]))
    else:
        i += 1
if indented < 5:
    sys.exit("the README has %d indented command blocks" % indented)
PY
# The indented blocks name the reader's own music (~/Music/Album, song.mp3):
# the walk's tone stands in for it.
mkdir -p "$HOME/Music/Album"
# What a block must not print: an error, a refusal, a missing file, a manager
# down, a send that found nothing to send.
error_pattern='(^|[^[:alnum:]_])(error|errors|cannot|failed|not running|no such file|not found|no files found|unknown command)([^[:alnum:]_]|$)'
for script in "$work"/block*.sh; do
  name=$(cat "${script%.sh}.name")
  if grep -q '~/Music/Album' "$script"; then
    cp "$HOME/hub-walk/album/01.mp3" "$HOME/Music/Album/01.mp3"
    cp "$HOME/hub-walk/album/01.mp3" "$clone/song.mp3"
  fi
  # A program the README starts "in another terminal" runs beside the lines
  # that follow it, which are tried until it is ready to answer them, and the
  # block ends when it does.
  if grep -q 'in another terminal' "$script"; then
    python3 - "$script" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().split("\n")
out, beside = [], False
for line in lines:
    if "in another terminal" in line:
        out.append(re.sub(r"\s*#.*$", "", line) + " & beside=$!")
        beside = True
    elif beside and line.strip():
        command = re.sub(r"\s*#.*$", "", line)
        out.append("for _ in $(seq 150); do %s && break; sleep 0.2; done" % command)
    else:
        out.append(line)
if beside:
    out.append("wait $beside")
open(sys.argv[1], "w").write("\n".join(out))
PY
  fi
  status=0
  (cd "$clone" && unset HUB_UI_DRIVER && timeout 120 bash -euo pipefail "$script") >"${script%.sh}.log" 2>&1 </dev/null || status=$?
  if [[ $status -ne 0 ]]; then
    echo "$name failed (exit status $status); its output:"; cat "${script%.sh}.log"; exit 1
  fi
  if grep -Eiq -- "$error_pattern" "${script%.sh}.log"; then
    echo "$name printed an error:"; grep -Ei -- "$error_pattern" "${script%.sh}.log"
    echo "its output:"; cat "${script%.sh}.log"; exit 1
  fi
  cat "${script%.sh}.log" >>"$work/walk.log"
done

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
expect "Sonverting to" "hubconvert converts the FLAC file"
expect "R 1" "kdpcall finds the manager connected"
expect "copied: $HOME/hub-walk/back/" "copy says what it copied where"
expect "copied: $HOME/hub-walk/dragged/" "drag says what it copied where"
[[ $(grep -c '^drag: copy$' "$work/walk.log") -eq 1 ]] || { echo "walk through: drag did not say \"drag: copy\" once"; failed=1; }
ls "$HOME/hub-walk/back"/* >/dev/null 2>&1 || { echo "walk through: copy put nothing in ~/hub-walk/back"; failed=1; }
ls "$HOME/hub-walk/dragged"/* >/dev/null 2>&1 || { echo "walk through: drag put nothing in ~/hub-walk/dragged"; failed=1; }
# With the FLAC rule at MP3 CBR, the walk's FLAC file converted in the second
# terminal is the BE library's MP3, which alone begins the stream with its
# "Info" frame (the fallback encoder writes none, and the delay is not trimmed).
key='Software\Quorral Software\Tarveld Explorer'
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
if [[ $failed -ne 0 ]]; then
  echo "the walk's output:"; cat "$work/walk.log"
  echo "run.sh's output:"; cat "$work/run.log"
  exit 1
fi
echo "README walk through: every block ran and showed what it should"
