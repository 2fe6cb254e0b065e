#!/usr/bin/env bash
# Sets up the machine, builds, prepares the demo player and runs the device
# manager (irivmgr) in the foreground on it. Ctrl-C closes the manager.
#
# The demo player lives in $HUB_DEMO_DIR/player (default
# ~/.local/share/hub-demo/player). The web server listens on $HUB_PORT, which
# is stored as its setting KW_PortT; without HUB_PORT, on KW_PortT, else 8049.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n ${HUB_PORT:-} ]] && ! [[ $HUB_PORT =~ ^[1-9][0-9]{0,4}$ && $HUB_PORT -ge 1 && $HUB_PORT -le 65535 ]]; then
  echo "HUB_PORT must be a port number from 1 to 65535, not \"$HUB_PORT\"" >&2
  exit 2
fi
# HUB_BUILD_DIR (default build) is the build folder; HUB_RUN_PREBUILT=1 uses
# it as it is, without setting up or building (the README's own test does).
build=${HUB_BUILD_DIR:-build}
if [[ ${HUB_RUN_PREBUILT:-0} != 1 ]]; then
  bash scripts/setup.sh
  # The programs a person uses (the tests and benchmarks are built by test.sh).
  HUB_TARGETS="hubwarden hubreg hubplat kdpcall sbxdump nshost hubshell hubsendto trackinfo hubconvert mlhost hubuidemo" \
    bash scripts/build.sh "$build"
fi
build=$(cd "$build" && pwd)

export HUBREG=$build/apps/hubreg/hubreg
kdpcall=$build/apps/kdpcall/kdpcall
hubplat=$build/apps/hubplat/hubplat
nshost=$build/apps/nshost/nshost
manager=$build/apps/hubwarden/irivmgr
key='Software\Quorral Software\Tarveld Explorer'
demo=${HUB_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/hub-demo}
player=$demo/player

# The demo player: a folder labelled "H300" with a few tagged tracks, bound as a player.
if [[ ! -d $player ]]; then
  mkdir -p "$demo"
  bash scripts/make-demo-player.sh "$player" --register
  # The family's rebuild marker: the first connect builds the player's
  # database from the files already on it.
  : >"$player/Tarveld.iDB"
fi

# What the installer writes: the product key and the installed device support
# (bit 31: device families, bit 18: the player, its web server and tray icon).
"$HUBREG" create "$key"
"$HUBREG" set "$key" Vad_InstallResult dword 0x80040000
# The install folder (the key's default value): the shell library and the send-to launchers.
"$HUBREG" set "$key" "" sz "$build/lib/hubshell"
# Skins and the account file live in the application data folder; the
# manager installs the default skin there at start.
if ! "$HUBREG" get "$key" Gen_AppDataDir >/dev/null 2>&1; then
  "$HUBREG" set "$key" Gen_AppDataDir sz "${XDG_DATA_HOME:-$HOME/.local/share}/hub"
fi
# The codec libraries the readers and the conversion load at run time.
shared='Software\Quorral Software\Shared'
"$HUBREG" create "$shared"
"$HUBREG" set "$shared" libFLAC.dll sz libFLAC.so.12
"$HUBREG" set "$shared" ogg.dll sz libogg.so.0
"$HUBREG" set "$shared" vorbis.dll sz libvorbis.so.0
# The MP3 encoder library, where the installer puts it: the shared program
# folder ($HUB_PROGRAM_FILES, else /opt) that the conversion loads it from.
# Without it converted MP3s come from the fallback encoder, which writes no
# Info frame. Copied under a temporary name and renamed: whole or not at all.
encoder=$build/lib/shared/be_encoder.so
shared_dir="${HUB_PROGRAM_FILES:-/opt}"
shared_dir="${shared_dir%/}/Quorral Software/Shared"
if [[ -f $encoder ]] && ! cmp -s "$encoder" "$shared_dir/be_encoder.so"; then
  place_encoder() {
    $1 mkdir -p "$shared_dir" &&
      $1 install -m 644 "$encoder" "$shared_dir/.be_encoder.so.$$" &&
      $1 mv -f "$shared_dir/.be_encoder.so.$$" "$shared_dir/be_encoder.so"
  }
  if place_encoder "" 2>/dev/null; then
    echo "Installed be_encoder.so into $shared_dir"
  elif [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null && place_encoder sudo; then
    echo "Installed be_encoder.so into $shared_dir (with sudo)"
  else
    rm -f "$shared_dir/.be_encoder.so.$$" 2>/dev/null || true
    echo "warning: cannot put be_encoder.so into $shared_dir: converted MP3s use the fallback encoder" \
      "(set HUB_PROGRAM_FILES to a folder of yours, here and where you convert)" >&2
  fi
fi
# The namespace host opens the player through this build of the shell library.
"$nshost" register "$build/lib/hubshell/tarveldih.so" >/dev/null
if [[ -n ${HUB_PORT:-} ]]; then "$HUBREG" set "$key" KW_PortT dword "$HUB_PORT"; fi
port=$("$HUBREG" get "$key" KW_PortT 2>/dev/null || true)
[[ $port =~ ^[0-9]+$ && $port -ge 1 && $port -le 65535 ]] || port=8049

# Once the manager runs: connect as Explorer would, and say what can be streamed.
(
  for _ in $(seq 100); do
    "$hubplat" list 2>/dev/null | grep -q KDPWNC_TV && break
    sleep 0.1
  done
  "$kdpcall" Connect 0 >/dev/null || exit 0
  out=$("$kdpcall" GetFirstTrack 2>/dev/null) || exit 0
  echo "Tracks on the player (stream one with curl -o track URL):"
  # The device keeps the walk's place, so each GetNextTrack answers the next one.
  for _ in $(seq 500); do
    [[ $out =~ ^R\ 0 ]] && break
    id=$(sed -n 's/^id \([0-9]*\),.*/\1/p' <<<"$out")
    [[ -n $id ]] || break
    path=$("$kdpcall" GetTrackFilePath "$id" 2>/dev/null | sed -n 's/^T //p')
    name=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "${path##*[\\/]}")
    echo "  http://127.0.0.1:$port/stream/$id/$name"
    out=$("$kdpcall" GetNextTrack 2>/dev/null) || break
  done
  echo "Browse and edit the player at a prompt (help lists the commands): ${nshost#"$PWD"/}"
) &

echo "The demo player: $player"
echo "The web server: http://127.0.0.1:$port/"
if [[ $port != "${HUB_PORT:-8049}" ]]; then
  echo "(the port setting KW_PortT says $port: export HUB_PORT=$port where you run the README's commands)"
fi

echo "Starting irivmgr (tray: build/apps/hubplat/hubplat tray; Ctrl-C closes it)"
HUB_UI_DRIVER=${HUB_UI_DRIVER:-terminal} exec "$manager"
