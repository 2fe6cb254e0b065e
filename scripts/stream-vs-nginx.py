#!/usr/bin/env python3
"""Streams from the manager and from nginx serving the same player folder.

Starts irivmgr on a folder player (as a person runs it: the player's tracks are
copied into the stream folder, not read where they are), sends it a 50 MB
track and sixteen 33 KB tracks with kdpcall, starts nginx (installed from
Debian when missing) on the player folder, and runs bench_webserver against
both, alternated: one client on the 50 MB track, 16 clients on it, and 16
clients asking for the small tracks one connection a request.

    scripts/stream-vs-nginx.py BUILD_FOLDER   (built with -DHUB_BENCH=ON)
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

KEY = r"Software\Quorral Software\Tarveld Explorer"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def install_nginx():
    if shutil.which("nginx") or os.path.exists("/usr/sbin/nginx"):
        return "/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else shutil.which("nginx")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "nginx"], check=True, env=env)
    return "/usr/sbin/nginx"


def make_file(path, size, seed):
    block = bytes((i * 131 + seed) & 0xFF for i in range(1 << 16))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= min(left, len(block))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    tools = {name: f"{build}/apps/{folder}/{name}" for folder, name in
             (("hubwarden", "irivmgr"), ("kdpcall", "kdpcall"), ("hubreg", "hubreg"), ("hubplat", "hubplat"))}
    tools["bench"] = f"{build}/bench/webserver/bench_webserver"
    for path in tools.values():
        if not os.access(path, os.X_OK):
            print(f"missing {path} (build hubwarden kdpcall hubreg hubplat bench_webserver)", file=sys.stderr)
            return 1
    nginx = install_nginx()

    top = tempfile.mkdtemp(prefix="stream-vs-nginx-")
    player, pc, home = f"{top}/player", f"{top}/pc", f"{top}/home"
    for d in (player, pc, f"{home}/run", f"{home}/config", f"{home}/data"):
        os.makedirs(d)
    os.chmod(f"{home}/run", 0o700)
    open(f"{player}/Tarveld.iDB", "w").close()
    port = free_port()
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "HUB_RUNTIME_DIR": f"{home}/run",
        "HUB_CONFIG_DIR": f"{home}/config",
        "HUB_REGISTRY": f"{home}/config/registry.db",
        "HUB_OBJECT_NAMESPACE": f"nginx{os.getpid()}",
        "HUB_UI_DRIVER": "terminal",
        "HUB_UI_WAIT_MS": "0",
        "HUB_FOLDER_PLAYERS": f"{player}|H300|48300001",
        "TMPDIR": home,
        "LC_ALL": "C.UTF-8",
    })
    env.pop("XDG_RUNTIME_DIR", None)

    def run(*cmd, timeout=120):
        p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        return p.stdout + p.stderr

    run(tools["hubreg"], "create", KEY)
    for name, value in (("Vad_InstallResult", "0x80040000"), ("KW_PortT", str(port)),
                        ("Gen_DisableKestMgrCloseConfirm", "1")):
        run(tools["hubreg"], "set", KEY, name, "dword", value)
    run(tools["hubreg"], "set", KEY, "Gen_AppDataDir", "sz", f"{home}/data")

    manager = nginx_proc = None
    log = open(f"{top}/manager.log", "w")
    try:
        manager = subprocess.Popen([tools["irivmgr"]], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.time() + 60
        while time.time() < deadline and "KDPWNC_TV" not in run(tools["hubplat"], "list"):
            time.sleep(0.05)
        run(tools["kdpcall"], "Connect", "0")
        if not wait_for_port(port):
            print("the manager's web server did not start", file=sys.stderr)
            return 1

        sources = [("Big", 50 << 20)] + [(f"Small{i:02}", 33 << 10) for i in range(16)]
        urls = {}
        for title, size in sources:
            path = f"{pc}/{title}.mp3"
            make_file(path, size, len(title))
            out = run(tools["kdpcall"], "AddTrackFile", path, f"artist=Bench;album=Streams;title={title};track=1")
            m = re.search(r"id (\d+)", out)
            if not m:
                print(f"AddTrackFile {title}: {out}", file=sys.stderr)
                return 1
            track = m.group(1)
            # The copy runs in the background: wait until the file has its final name.
            deadline = time.time() + 120
            player_path = ""
            while time.time() < deadline:
                player_path = re.sub(r"^T ", "", run(tools["kdpcall"], "GetTrackFilePath", track).strip())
                rel = player_path.split(":", 1)[-1].lstrip("\\").replace("\\", "/")
                if rel and os.path.isfile(f"{player}/{rel}") and os.path.getsize(f"{player}/{rel}") == size:
                    break
                time.sleep(0.1)
            quoted = urllib.parse.quote(rel)
            urls[title] = (f"http://127.0.0.1:{port}/stream/{track}/{urllib.parse.quote(os.path.basename(rel))}",
                           f"http://127.0.0.1:{{nginx}}/{quoted}")
        run(tools["kdpcall"], "SaveDatabase")

        nginx_port = free_port()
        conf = f"{top}/nginx.conf"
        with open(conf, "w") as f:
            f.write(f"""
worker_processes auto;
{"user root;" if os.geteuid() == 0 else ""}
pid {top}/nginx.pid;
error_log {top}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path {top}/nginx-body;
  proxy_temp_path {top}/nginx-proxy;
  fastcgi_temp_path {top}/nginx-fastcgi;
  uwsgi_temp_path {top}/nginx-uwsgi;
  scgi_temp_path {top}/nginx-scgi;
  server {{
    listen 127.0.0.1:{nginx_port};
    root {player};
  }}
}}
""")
        nginx_proc = subprocess.Popen([nginx, "-p", top, "-c", conf, "-g", "daemon off;"], stdin=subprocess.DEVNULL)
        if not wait_for_port(nginx_port):
            print("nginx did not start", file=sys.stderr)
            return 1

        def pick(side, titles):
            return ",".join(urls[t][side].replace("{nginx}", str(nginx_port)) for t in titles)
        small = [t for t, _ in sources[1:]]
        bench = subprocess.run([tools["bench"], "--against",
                                "manager", pick(0, ["Big"]), pick(0, small),
                                "nginx", pick(1, ["Big"]), pick(1, small)],
                               env=env, stdin=subprocess.DEVNULL, timeout=900)
        return bench.returncode
    finally:
        if nginx_proc:
            nginx_proc.terminate()
            nginx_proc.wait(timeout=30)
        if manager:
            manager.terminate()
            try:
                manager.wait(timeout=30)
            except subprocess.TimeoutExpired:
                manager.kill()
                manager.wait()
        log.close()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
