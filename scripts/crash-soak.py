#!/usr/bin/env python3
"""Kills the device manager again and again in the middle of transfers and
checks what each restart and connect leaves on the player.

usage: crash-soak.py <build dir> [--kills N] [--big BYTES] [--folder DIR] [--seed N] [--save-pause S]
                      [--kill-within S] [--small N]

Each round starts irivmgr on a folder player, connects, checks the player,
then sends tracks and data files (some of --big bytes, 2 GiB by default, and
some sent before) while another client asks for saves every few hundred
milliseconds (--save-pause: at most that many seconds between saves), and
kills the manager with SIGKILL at a random moment (--kill-within: at most that
many seconds after the sends; a short one cuts more copies). With --small N,
each round also sends some of N files of 100 KB from several clients at once,
so the manager's copier takes them in batches. After
each restart and connect:
  - no record is longer than its file (or names a missing file),
  - no file under a final name is cut (each has its source's size),
  - no whole copied track file is without a record,
  - no temporary of a copy is left, and no "(2)" copy of a sent file exists.
A resend of a file already on the player must answer 7 (already there).
Prints a line per round and the totals; exits 1 when any check failed.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

KEY = r"Software\Quorral Software\Tarveld Explorer"


def main():
    ap = argparse.ArgumentParser(description="\n\n".join(p for p in __doc__.split("\n\n") if not p.startswith("usage:")),
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--kills", type=int, default=50)
    ap.add_argument("--big", type=int, default=2 << 30)
    ap.add_argument("--folder", default=None, help="where the player and sources go (default: a new temporary folder)")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--save-pause", type=float, default=0.6)
    ap.add_argument("--kill-within", type=float, default=8.0)
    ap.add_argument("--small", type=int, default=0)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    build = os.path.abspath(args.build)
    tools = {
        "manager": f"{build}/apps/hubwarden/irivmgr",
        "kdpcall": f"{build}/apps/kdpcall/kdpcall",
        "hubreg": f"{build}/apps/hubreg/hubreg",
        "hubplat": f"{build}/apps/hubplat/hubplat",
        "sbxdump": f"{build}/apps/sbxdump/sbxdump",
    }
    top = os.path.abspath(args.folder) if args.folder else tempfile.mkdtemp(prefix="crash-soak-")
    os.makedirs(top, exist_ok=True)
    player, pc, home = f"{top}/player", f"{top}/pc", f"{top}/home"
    for d in (pc, home, f"{home}/run", f"{home}/config"):
        os.makedirs(d, exist_ok=True)
    os.chmod(f"{home}/run", 0o700)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "HUB_RUNTIME_DIR": f"{home}/run",
        "HUB_CONFIG_DIR": f"{home}/config",
        "HUB_REGISTRY": f"{home}/config/registry.db",
        "HUB_OBJECT_NAMESPACE": f"soak{os.getpid()}",
        "HUB_UI_DRIVER": "terminal",
        "HUB_UI_WAIT_MS": "0",
        "HUB_FOLDER_PLAYERS": f"{player}|H300|48300001",
        "TMPDIR": home,
    })
    env.pop("XDG_RUNTIME_DIR", None)

    def run(*cmd, timeout=120):
        p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        return p.stdout + p.stderr

    run(tools["hubreg"], "create", KEY)
    for name, value in (("Vad_InstallResult", "0x80040000"), ("KW_Disable", "1"),
                        ("Gen_DisableKestMgrCloseConfirm", "1")):
        run(tools["hubreg"], "set", KEY, name, "dword", value)

    # Sources: small and 2 GiB tracks, data files of a few hundred MB and 2 GiB.
    sources = []  # (kind, path, size, title)
    def make(kind, name, size):
        path = f"{pc}/{name}"
        if not os.path.exists(path) or os.path.getsize(path) != size:
            with open(path, "wb") as f:
                # Marks at both ends and a hole between: made at once, copied whole.
                f.write(name.encode() * (4096 // len(name) + 1))
                f.truncate(size)
                f.seek(size - 4096)
                f.write(os.urandom(4096))
        sources.append((kind, path, size, os.path.splitext(name)[0]))
    for i in range(12):
        make("track", f"song{i:02}.mp3", rng.randrange(1, 24) << 20)
    for i in range(2):
        make("track", f"long{i}.mp3", args.big)
    for i in range(3):
        make("data", f"archive{i}.bin", rng.randrange(100, 400) << 20)
    make("data", "disk.img", args.big)
    small = []
    for i in range(args.small):
        make("track", f"tiny{i:03}.mp3", 100 * 1024)
        small.append(sources[-1])
    # Where each lands: the family's naming rule puts a track at "<artist>\\<NN> <title>.mp3".
    def final(source):
        kind, path, size, title = source
        return f"!DATA/{os.path.basename(path)}" if kind == "data" else f"Soak/01 {title}.mp3"
    by_final = {final(s): s for s in sources}

    def reset_player():
        shutil.rmtree(player, ignore_errors=True)
        os.makedirs(player)
        open(f"{player}/Tarveld.iDB", "w").close()

    def records():
        out = run(tools["sbxdump"], f"{player}/Tarveld.sbx")
        recs = []
        for line in out.splitlines():
            if line.startswith("track "):
                recs.append({"size": None, "path": None})
            m = re.search(r"(?<!total) size (\d+)", line)
            if recs and m and recs[-1]["size"] is None:
                recs[-1]["size"] = int(m.group(1))
            if recs and line.startswith('  text 100: "'):
                recs[-1]["path"] = line[13:-1].replace("\\\\", "/")
        return recs

    def check():
        """The checks after a connect; answers a list of faults."""
        faults = []
        recs = records()
        recorded = {}
        for r in recs:
            path = f"{player}/{r['path']}"
            recorded[r["path"].lower()] = r
            if not os.path.exists(path):
                faults.append(f"record of a missing file: {r['path']}")
            elif os.path.getsize(path) < r["size"]:
                faults.append(f"record longer than its file: {r['path']} {r['size']} > {os.path.getsize(path)}")
        for folder, _, files in os.walk(player):
            for name in files:
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, player)
                if not (rel.startswith("Soak/") or rel.startswith("!DATA/")):
                    continue  # the family's own files
                if name.endswith(".hubpart"):
                    faults.append(f"temporary left: {rel}")
                    continue
                if re.search(r" \(\d+\)\.", name):
                    faults.append(f"second copy: {rel}")
                source = by_final.get(rel)
                if source and os.path.getsize(path) != source[2]:
                    faults.append(f"cut file under its name: {rel} {os.path.getsize(path)} of {source[2]}")
                if rel.startswith("Soak/") and rel.lower() not in recorded:
                    faults.append(f"whole file without a record: {rel}")
        return faults, len(recs)

    stop_saving = threading.Event()
    def saver():
        while not stop_saving.is_set():
            try:
                run(tools["kdpcall"], "SaveDatabase", timeout=30)
            except subprocess.TimeoutExpired:
                pass
            stop_saving.wait(rng.uniform(0.1, args.save_pause))

    totals = {"kills": 0, "in_copy": 0, "in_big_copy": 0, "faults": 0, "resends": 0, "resend_faults": 0, "cut_removed": 0, "recovered": 0,
              "corrected": 0}
    reset_player()
    log = open(f"{top}/manager.log", "a")
    for round_ in range(1, args.kills + 1):
        if round_ % 10 == 1 and round_ > 1:
            reset_player()
        manager = subprocess.Popen([tools["manager"]], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.time() + 60
        while time.time() < deadline and "KDPWNC_TV" not in run(tools["hubplat"], "list"):
            time.sleep(0.05)
        before = os.path.getsize(f"{top}/manager.log")
        run(tools["kdpcall"], "Connect", "0")
        log.flush()
        with open(f"{top}/manager.log") as f:
            f.seek(before)
            said = f.read()
        m = re.search(r"(\d+) track\(s\) copied before the last stop were recorded", said)
        totals["recovered"] += int(m.group(1)) if m else 0
        at = said.find("were not finished")
        if at >= 0:
            end = said.find("\n\n", at)
            totals["cut_removed"] += said.count("\n", at, end if end >= 0 else len(said)) - (0 if end >= 0 else 1)
        totals["corrected"] += 1 if "shorter than recorded" in said or "files are missing" in said else 0
        faults, count = check()

        # Resends of whatever is whole on the player: nothing may be added twice.
        recorded_now = {r["path"].lower() for r in records()}
        for rel, (kind, path, size, title) in rng.sample(sorted(by_final.items()), 4):
            on = os.path.exists(f"{player}/{rel}") if kind == "data" else rel.lower() in recorded_now
            if not on:
                continue
            totals["resends"] += 1
            out = send(run, tools, kind, path, title)
            if not re.search(r"^R 7$", out, re.M):
                totals["resend_faults"] += 1
                faults.append(f"resend of {rel} answered {out.strip()!r}")
        totals["faults"] += len(faults)
        print(f"round {round_}: {count} records; " + ("ok" if not faults else "FAULTS: " + "; ".join(faults)),
              flush=True)

        # The transfer: a few files, one of them big now and then, with saves beside it.
        stop_saving.clear()
        saving = threading.Thread(target=saver)
        saving.start()
        batch = rng.sample(sources, rng.randrange(2, 6))
        for kind, path, size, title in batch:
            send(run, tools, kind, path, title)
        if small:
            # Several clients at once: the adds queue faster than the copies end.
            queue = rng.sample(small, rng.randrange(len(small) // 2, len(small) + 1))
            lock = threading.Lock()
            def small_sender():
                while True:
                    with lock:
                        if not queue:
                            return
                        kind, path, size, title = queue.pop()
                    send(run, tools, kind, path, title)
            senders = [threading.Thread(target=small_sender) for _ in range(6)]
            for t in senders:
                t.start()
            for t in senders:
                t.join()
        time.sleep(rng.uniform(0.05, args.kill_within))
        # What the kill cuts: the copies under way have their temporaries.
        parts = [os.path.join(d, n) for d, _, names in os.walk(player) for n in names if n.endswith(".hubpart")]
        manager.send_signal(signal.SIGKILL)
        running = [p for p in parts if os.path.exists(p) and os.path.getsize(p) > 0]
        totals["in_copy"] += 1 if running else 0
        sizes = [by_final.get(os.path.relpath(p[:-len(".hubpart")], player), (None, None, 0))[2] for p in running]
        totals["in_big_copy"] += 1 if args.big in sizes else 0
        manager.wait()
        stop_saving.set()
        saving.join()
        totals["kills"] += 1
        # The names of a killed manager go with its process.
        deadline = time.time() + 30
        while time.time() < deadline and "KDPWNC_TV" in run(tools["hubplat"], "list"):
            time.sleep(0.05)

    # The last restart and connect, checked like the others.
    manager = subprocess.Popen([tools["manager"]], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.time() + 60
    while time.time() < deadline and "KDPWNC_TV" not in run(tools["hubplat"], "list"):
        time.sleep(0.05)
    run(tools["kdpcall"], "Connect", "0")
    faults, count = check()
    totals["faults"] += len(faults)
    print(f"final: {count} records; " + ("ok" if not faults else "FAULTS: " + "; ".join(faults)))
    manager.send_signal(signal.SIGKILL)
    manager.wait()
    print(f"seed {seed}: " + ", ".join(f"{k} {v}" for k, v in totals.items()))
    sys.exit(1 if totals["faults"] else 0)


def send(run, tools, kind, path, title):
    if kind == "data":
        return run(tools["kdpcall"], "AddDataFile", path, "0")
    return run(tools["kdpcall"], "AddTrackFile", path, f"artist=Soak;album=Crash;title={title};genre=Test;track=1")


if __name__ == "__main__":
    main()
