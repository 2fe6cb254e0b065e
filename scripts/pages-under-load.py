#!/usr/bin/env python3
"""Browsers, streams and a shell walking a big player through the real manager.

Makes a folder player of tagged MP3s (50,000 by default: 1,250 artists, 5,000
albums, 25 genres), runs irivmgr on it as a person does, and measures from
outside, each load for a few seconds:

  - nshost's first `cd "/Audio Tracks"` after the connect, `ls -l` of it and
    nshost's peak memory;
  - the tracks page with 1 and with 16 clients (pages/s) and the manager's
    memory meanwhile (peak, and what it holds over the load's second half);
  - the artists and albums pages made anew (each address new) with 1 client,
    then 16 on each at once, each client at a loopback address of its own
    (127.0.0.2 and on, a remote peer with an account), while nshost runs
    `cd /Albums` again and again (the longest answer); with the processor
    time one client keeps busy (its own and the manager's), which bounds
    what 16 can reach on this machine's cores;
  - 16 clients on pages and streams mixed, with nshost walking the folders,
    every answer checked whole.

    scripts/pages-under-load.py BUILD_FOLDER [--tracks N] [--seconds S]

BUILD_FOLDER holds irivmgr, kdpcall, hubreg, hubplat, nshost and hubshell.
The load of the machine (uptime) is printed with the figures.
"""
import argparse
import base64
import multiprocessing
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

KEY = r"Software\Quorral Software\Tarveld Explorer"
ALBUM_TRACKS = 10
ALBUMS_PER_ARTIST = 4


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def text_frame(frame_id, text):
    data = b"\x00" + text.encode("latin-1")
    return frame_id.encode() + struct.pack(">I", len(data)) + b"\x00\x00" + data


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


# Two MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each), silent.
MPEG_FRAMES = (b"\xff\xfb\x90\x64" + bytes(413)) * 2


def make_player(root, tracks):
    for i in range(tracks):
        album = i // ALBUM_TRACKS
        artist = album // ALBUMS_PER_ARTIST
        folder = f"{root}/Artist {artist:04}/Album {album:04}"
        if i % ALBUM_TRACKS == 0:
            os.makedirs(folder, exist_ok=True)
        number = i % ALBUM_TRACKS + 1
        frames = (text_frame("TIT2", f"Title {i:05}") + text_frame("TPE1", f"Artist {artist:04}") +
                  text_frame("TALB", f"Album {album:04}") + text_frame("TCON", f"Genre {i % 25:02}") +
                  text_frame("TRCK", str(number)))
        with open(f"{folder}/{number:02} Title {i:05}.mp3", "wb") as f:
            f.write(b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames + MPEG_FRAMES)
    open(f"{root}/Tarveld.iDB", "w").close()


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def memory_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    """The processor time the process has had (user and system)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0


class MemoryWatch:
    """Samples the manager's resident memory every 50 ms while a load runs."""

    def __init__(self, pid):
        self.pid, self.samples, self.stop = pid, [], threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set():
            self.samples.append((time.monotonic(), memory_kb(self.pid, "VmRSS")))
            time.sleep(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *rest):
        self.stop.set()
        self.thread.join()

    def peak_mb(self):
        return max((kb for _, kb in self.samples), default=0) / 1024

    def held_mb(self):
        """The mean over the second half of the load."""
        if not self.samples:
            return 0
        middle = (self.samples[0][0] + self.samples[-1][0]) / 2
        late = [kb for t, kb in self.samples if t >= middle]
        return sum(late) / len(late) / 1024


ACCOUNT = "pages:under-load"


def client_address(index):
    """A loopback address of a client's own (127.0.0.2 and on): to the server a remote peer."""
    return f"127.0.0.{2 + index}"


def get(port, path, timeout=60, keep_body=True, source=None):
    """One request on a connection of its own: (status, body bytes, body length).
    Without keep_body the body is counted, not kept (a client as fast as the server).
    From `source` (an address), the request carries the account remote peers need."""
    buf = bytearray(1 << 16)
    view = memoryview(buf)
    head = b""
    kept = []
    length = 0
    extra = ""
    if source:
        extra = f"Authorization: Basic {base64.b64encode(ACCOUNT.encode()).decode()}\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                  source_address=(source, 0) if source else None) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{extra}Connection: close\r\n\r\n".encode())
        while True:
            n = s.recv_into(buf)
            if n == 0:
                break
            piece = view[:n]
            if head is not None and not head.endswith(b"\r\n\r\n"):
                head += bytes(piece)
                at = head.find(b"\r\n\r\n")
                if at < 0:
                    continue
                piece = memoryview(head[at + 4:])
                head = head[:at + 4]
            length += len(piece)
            if keep_body:
                kept.append(bytes(piece))
    m = re.match(rb"HTTP/1\.1 (\d+)", head)
    status = int(m.group(1)) if m else 0
    promised = re.search(rb"\r\nContent-Length: (\d+)", head)
    if promised and int(promised.group(1)) != length:
        status = -1  # cut short
    return status, b"".join(kept), length


def client_process(port, paths, check, index, source, go, stop, out):
    """One client in a process of its own (threads of one interpreter take
    turns, so 16 of them would measure the interpreter, not the server)."""
    done = failed = 0
    failures = []
    go.wait()
    began = os.times()
    k = index
    while not stop.is_set():
        path = paths[k % len(paths)]
        k += 1
        path = path.replace("{n}", f"{index}-{k}")
        try:
            status, _, length = get(port, path, keep_body=False, source=source)
            ok = status == 200 and (check is None or check(path, length))
        except OSError as e:
            ok, status = False, str(e)
        if ok:
            done += 1
        else:
            failed += 1
            if len(failures) < 5:
                failures.append(f"{path}: {status}")
    ended = os.times()
    out.put((done, failed, failures, ended.user + ended.system - began.user - began.system))


class Load:
    """Client processes asking for paths in turn until stopped; counts the answers."""

    def __init__(self, port, clients, paths, check=None, first_address=None):
        """check(path, body length) says whether an answer is whole; with
        first_address, client i asks from client_address(first_address + i)."""
        context = multiprocessing.get_context("fork")
        self.go, self.stop, self.out = context.Event(), context.Event(), context.Queue()
        self.done = self.failed = 0
        self.cpu = 0.0  # the clients' processor time, seconds
        self.failures = []
        self.processes = [context.Process(target=client_process,
                                          args=(port, paths, check, i,
                                                None if first_address is None else client_address(first_address + i),
                                                self.go, self.stop, self.out))
                          for i in range(clients)]
        for p in self.processes:
            p.start()

    def start(self):
        self.go.set()

    def finish(self):
        self.stop.set()
        for _ in self.processes:
            done, failed, failures, cpu = self.out.get(timeout=300)
            self.done += done
            self.failed += failed
            self.cpu += cpu
            self.failures += failures[:5 - len(self.failures)]
        for p in self.processes:
            p.join(timeout=60)

    def run_for(self, seconds):
        begin = time.monotonic()
        self.start()
        time.sleep(seconds)
        self.finish()
        return self.done / (time.monotonic() - begin)


class Shell:
    """An nshost session driven line by line (it reads a pipe as a script: each
    line is echoed as "> line"); a command is timed to the end of the `pwd`
    sent after it."""

    def __init__(self, nshost, env):
        self.proc = subprocess.Popen([nshost], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, bufsize=0)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.run("pwd")

    def run(self, line, seconds=120):
        begin = time.monotonic()
        self.proc.stdin.write((line + "\npwd\n").encode())
        out = b""
        deadline = begin + seconds
        while time.monotonic() < deadline:
            try:
                b = self.proc.stdout.read(65536)
            except BlockingIOError:
                b = None
            if b:
                out += b
                at = out.rfind(b"> pwd\n")
                if at >= 0 and out.endswith(b"\n") and len(out) > at + 7:
                    return time.monotonic() - begin, out.decode(errors="replace")
            elif b == b"":
                raise RuntimeError("nshost ended: " + out[-300:].decode(errors="replace"))
            else:
                time.sleep(0.002)
        raise RuntimeError(f"nshost did not answer {line}: " + out[-300:].decode(errors="replace"))

    def close(self):
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--tracks", type=int, default=50000)
    parser.add_argument("--seconds", type=float, default=6)
    parser.add_argument("--perf", metavar="FILE", help="perf record -g the manager into FILE under the 16 + 16 name pages")
    parser.add_argument("--only", choices=["shell", "tracks", "names", "mixed"], help="run only this load")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tools = {"irivmgr": f"{build}/apps/hubwarden/irivmgr", "kdpcall": f"{build}/apps/kdpcall/kdpcall",
             "hubreg": f"{build}/apps/hubreg/hubreg", "hubplat": f"{build}/apps/hubplat/hubplat",
             "nshost": f"{build}/apps/nshost/nshost", "hubshell": f"{build}/lib/hubshell/tarveldih.so"}
    for path in tools.values():
        if not os.path.exists(path):
            print(f"missing {path} (build hubwarden kdpcall hubreg hubplat nshost hubshell)", file=sys.stderr)
            return 1

    top = tempfile.mkdtemp(prefix="pages-under-load-")
    player, home = f"{top}/player", f"{top}/home"
    for d in (player, f"{home}/run", f"{home}/config", f"{home}/data"):
        os.makedirs(d)
    os.chmod(f"{home}/run", 0o700)
    began = time.monotonic()
    make_player(player, args.tracks)
    print(f"player of {args.tracks} tagged tracks made in {time.monotonic() - began:.1f} s", flush=True)
    port = free_port()
    env = dict(os.environ)
    env.update({
        "HOME": home, "HUB_RUNTIME_DIR": f"{home}/run", "HUB_CONFIG_DIR": f"{home}/config",
        "HUB_REGISTRY": f"{home}/config/registry.db", "HUB_OBJECT_NAMESPACE": f"pul{os.getpid()}",
        "HUB_UI_DRIVER": "terminal", "HUB_UI_WAIT_MS": "0", "HUB_FOLDER_PLAYERS": f"{player}|H300|48300001",
        "TMPDIR": home, "LC_ALL": "C.UTF-8", "COLUMNS": "160",
    })
    env.pop("XDG_RUNTIME_DIR", None)

    def run(*cmd, timeout=900):
        p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        return p.stdout + p.stderr

    run(tools["hubreg"], "create", KEY)
    for name, value in (("Vad_InstallResult", "0x80040000"), ("KW_PortT", str(port)),
                        ("Gen_DisableKestMgrCloseConfirm", "1")):
        run(tools["hubreg"], "set", KEY, name, "dword", value)
    run(tools["hubreg"], "set", KEY, "Gen_AppDataDir", "sz", f"{home}/data")
    with open(f"{home}/data/httpauth.txt", "w") as f:
        f.write(ACCOUNT + "\n")
    run(tools["nshost"], "register", tools["hubshell"])

    manager = None
    shells = []
    log = open(f"{top}/manager.log", "w")
    faults = []
    try:
        manager = subprocess.Popen([tools["irivmgr"]], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.time() + 60
        while time.time() < deadline and "KDPWNC_TV" not in run(tools["hubplat"], "list"):
            time.sleep(0.05)
        began = time.monotonic()
        print("Connect:", run(tools["kdpcall"], "Connect", "0").strip()[:120], flush=True)
        print(f"connected in {time.monotonic() - began:.1f} s; manager {memory_kb(manager.pid, 'VmRSS') / 1024:.0f} MB",
              flush=True)
        status, body, _ = get(port, "/tracks.html", timeout=300)
        rows = body.count(b"/stream/")
        print(f"tracks page: {status}, {len(body)} bytes, {rows} stream links; manager "
              f"{memory_kb(manager.pid, 'VmRSS') / 1024:.0f} MB", flush=True)
        if rows < args.tracks:
            faults.append(f"the tracks page lists {rows} of {args.tracks} tracks")
        size = len(body)

        def whole_tracks_page(path, length):
            return length == size

        print(f"load average {load_average()}", flush=True)
        # The shell on its own: the first open of "Audio Tracks", `ls -l` of it and nshost's memory.
        if args.only in (None, "shell"):
            sh = Shell(tools["nshost"], env)
            shells.append(sh)
            started = memory_kb(sh.proc.pid, "VmHWM") / 1024
            first_open = sh.run('cd "/Audio Tracks"')[0]
            agains = []
            for _ in range(3):
                sh.run("cd ..")
                agains.append(sh.run('cd "Audio Tracks"')[0])
            again = min(agains)
            opened = memory_kb(sh.proc.pid, "VmHWM") / 1024
            listing_s, listing = sh.run("ls -l")
            listed = sum(1 for line in listing.splitlines() if re.search(r" track +[-FSD]{3} ", line))
            peak = memory_kb(sh.proc.pid, "VmHWM") / 1024
            sh.run("cd ..")
            print(f'nshost: first cd "/Audio Tracks" {first_open:.2f} s, again {again:.2f} s; ls -l {listing_s:.2f} s, '
                  f"{listed} track rows; nshost peak {started:.0f} MB started, {opened:.0f} MB after the opens, {peak:.0f} MB after ls -l (aim 100 MB), after cd .. "
                  f"{memory_kb(sh.proc.pid, 'VmRSS') / 1024:.0f} MB", flush=True)
            if listed != args.tracks:
                faults.append(f"ls -l listed {listed} of {args.tracks} tracks")
        for clients in (1, 16) if args.only in (None, "tracks") else ():
            with MemoryWatch(manager.pid) as memory:
                rate = Load(port, clients, ["/tracks.html"], whole_tracks_page).run_for(args.seconds)
            print(f"tracks page, {clients:2} client(s): {rate:.1f} pages/s; manager peak {memory.peak_mb():.0f} MB, "
                  f"held {memory.held_mb():.0f} MB (aim 300 MB with 16)", flush=True)

        # Name pages made anew, one client, then 16 on each at once beside nshost.
        if args.only in (None, "names"):
            one = {}
            one_ms = {}
            one_cores = {}
            for page in ("artists", "albums"):
                load = Load(port, 1, [f"/{page}.html?n={{n}}"], first_address=0)
                cpu = cpu_seconds(manager.pid)
                begin = time.monotonic()
                one[page] = load.run_for(args.seconds)
                manager_cpu = cpu_seconds(manager.pid) - cpu
                one_ms[page] = manager_cpu * 1000 / max(1, load.done)
                one_cores[page] = (manager_cpu + load.cpu) / (time.monotonic() - begin)
            shells.append(Shell(tools["nshost"], env))
            shell = shells[0]
            shell.run("cd /Albums")  # the first walk of the names, before the load
            shell.run("cd /")
            loads = [Load(port, 16, ["/artists.html?n={n}"], first_address=0),
                     Load(port, 16, ["/albums.html?n={n}"], first_address=16)]
            cds = []
            stop = threading.Event()

            def walk():
                while not stop.is_set():
                    cds.append(shell.run("cd /Albums")[0])
                    shell.run("cd /")

            walker = threading.Thread(target=walk)
            perf = None
            if args.perf:
                perf = subprocess.Popen(["perf", "record", "-g", "-o", args.perf, "-p", str(manager.pid)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            begin = time.monotonic()
            cpu = cpu_seconds(manager.pid)
            for load in loads:
                load.start()
            walker.start()
            time.sleep(args.seconds)
            stop.set()
            for load in loads:
                load.finish()
            walker.join()
            seconds = time.monotonic() - begin
            many_ms = (cpu_seconds(manager.pid) - cpu) * 1000 / max(1, sum(load.done for load in loads))
            if perf:
                perf.send_signal(signal.SIGINT)
                perf.wait(timeout=120)
            for load, page in zip(loads, ("artists", "albums")):
                rate = load.done / seconds
                print(f"{page} page made anew: 1 client {one[page]:.1f} pages/s, 16 clients (beside 16 on the other) "
                      f"{rate:.1f} pages/s ({rate / one[page]:.1f}x; aim 8x), {load.failed} failed; the manager's "
                      f"processor time a page with 1 client {one_ms[page]:.2f} ms", flush=True)
            alone_ms = sum(load.done * one_ms[page] for load, page in zip(loads, ("artists", "albums"))) / max(
                1, sum(load.done for load in loads))
            print(f"the manager's processor time a page with 16 + 16 clients: {many_ms:.2f} ms, {alone_ms:.2f} ms for "
                  f"the same pages one at a time ({many_ms / max(alone_ms, 1e-9):.2f}; near 1: the pages are made side "
                  f"by side, and what the rate lacks is free cores)", flush=True)
            cores = os.cpu_count()
            a, b = one_cores["artists"], one_cores["albums"]
            print(f"one client keeps {a:.2f} cores busy on the artists page and {b:.2f} on the albums page (its own "
                  f"processor time and the manager's): on {cores} cores 16 clients alone reach at most "
                  f"{cores / a:.1f}x and {cores / b:.1f}x, and 16 + 16 together x * {a:.2f} + y * {b:.2f} <= {cores} "
                  f"(here {loads[0].done / seconds / one['artists'] * a + loads[1].done / seconds / one['albums'] * b:.1f})",
                  flush=True)
            print(f"nshost cd /Albums meanwhile: {len(cds)} times, longest {max(cds, default=0):.2f} s (aim 0.5 s)",
                  flush=True)

        # Mixed: pages and streams, with a second nshost walking folders.
        if args.only in (None, "mixed"):
            while len(shells) < 2:
                shells.append(Shell(tools["nshost"], env))
            m = re.findall(rb'href="(/stream/\d+/[^"]+)"', body)
            streams = [s.decode() for s in m[:: max(1, len(m) // 64)]]
            mixed = Load(port, 16, ["/tracks.html", "/artists.html?n={n}", "/albums.html?n={n}", "/genres.html",
                                    "/search.html?larg1=quick&larg2=Title%200{n}"] + streams,
                         lambda path, length: path != "/tracks.html" or length == size)
            walks = []
            stop = threading.Event()

            def walk_all(sh, folders):
                while not stop.is_set():
                    for folder in folders:
                        walks.append((folder, sh.run(f"cd {folder}")[0]))
                        sh.run("ls")

            walkers = [threading.Thread(target=walk_all, args=(shells[0], ["/Albums", "/Artists", "/Genres"])),
                       threading.Thread(target=walk_all, args=(shells[1], ['"/Audio Tracks"', "/Playlists", "/"]))]
            with MemoryWatch(manager.pid) as memory:
                for w in walkers:
                    w.start()
                rate = mixed.run_for(args.seconds * 2)
                stop.set()
                for w in walkers:
                    w.join()
            print(f"mixed: 16 clients on pages and streams {rate:.1f} answers/s, {mixed.failed} failed "
                  f"{mixed.failures}; manager peak {memory.peak_mb():.0f} MB, held {memory.held_mb():.0f} MB; "
                  f"nshost walked {len(walks)} folders, longest {max((t for _, t in walks), default=0):.2f} s "
                  f"({max(walks, key=lambda w: w[1])[0] if walks else ''})", flush=True)
            if mixed.failed:
                faults.append(f"{mixed.failed} answers failed under the mixed load: {mixed.failures}")
        print(f"load average {load_average()}", flush=True)
        print(f"manager peak over the run (VmHWM): {memory_kb(manager.pid, 'VmHWM') / 1024:.0f} MB", flush=True)
        if manager.poll() is not None:
            faults.append(f"the manager ended with {manager.returncode}")
    finally:
        for sh in shells:
            sh.close()
        if manager and manager.poll() is None:
            manager.terminate()
            try:
                manager.wait(timeout=60)
            except subprocess.TimeoutExpired:
                manager.kill()
                manager.wait()
        log.close()
        with open(f"{top}/manager.log") as f:
            errors = [line for line in f if "rror" in line]
        if errors:
            print("manager log:", "".join(errors[:10]), file=sys.stderr)
        shutil.rmtree(top, ignore_errors=True)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    # Stopped from outside, it still stops what it started and removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
