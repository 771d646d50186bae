#!/usr/bin/env python3
"""Start-up and core-load benchmarks (run by ./dev bench).

Start-up: the client against the minimal Qt Quick program (bin/minimal_quick), alternating,
on each renderer: time from exec to the first frame on screen (both report it with
CORVANE_REPORT_FIRST_FRAME=1), RSS and PSS 3 s and 10 s after it, and CPU use between those
two points (the idle window). Medians, and the client's figures as ratios / differences.
Goals: first frame within 1.3x of the minimal program on the same renderer; PSS within 15 MB;
idle CPU under 1 %.

Core load: the client's configuration with the real 77k-line strategy against the same
configuration without a strategy, both as `bin/xray -test -config stdin:` (read and build, then
exit) and from exec until the core's first inbound accepts connections (on ports the system
reports free). Wall and CPU time; goal: within 10x.

corvanectl: `rules-parse` of the real 77k-line list (goal: at least 5x faster than the 0.6-0.8 s
it took before rule files were written without a JSON value per rule), and `shape` with that
list stored as the client stores it (`--strategy-rules STORED.json`) against a plain `shape`
(goal: within 100 ms). Wall time and peak resident size of each whole process.

Runs under the display in DISPLAY, else a private Xvfb. The client gets a private home,
configuration and runtime directory, so nothing of the user's is read or changed.
"""
import argparse
import json
import os
import re
import shutil
import resource
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

LINK = ("vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?type=ws&security=tls"
        "&path=%2Fws&host=cdn.example.com&sni=cdn.example.com#bench")


def start_private_xvfb():
    n = 90
    while os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
        n += 1
    proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            break
        time.sleep(0.05)
    os.environ["DISPLAY"] = f":{n}"
    return proc


def memory_kb(pid):
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def sleep_until(deadline_ns):
    delay = (deadline_ns - time.monotonic_ns()) / 1e9
    if delay > 0:
        time.sleep(delay)


def run_once(program, env, timeout_s=30):
    """One start: first frame (ms after exec), memory at +3 s and +10 s, CPU % in between."""
    home = tempfile.mkdtemp(prefix="corvane-bench-")
    runtime = home
    try:
        # A desktop session's runtime directory (/run/user/<uid>) is a tmpfs; on a disk the
        # single-instance lock's fdatasync alone would add tens of milliseconds.
        runtime = tempfile.mkdtemp(prefix="corvane-bench-run-",
                                   dir="/dev/shm" if os.path.isdir("/dev/shm") else home)
        env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=runtime,
                   CORVANE_REPORT_FIRST_FRAME="1")
        start = time.monotonic_ns()
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        first = {}
        seen = threading.Event()

        def read():
            for line in proc.stderr:
                m = re.match(r"corvane: first frame (\d+)", line)
                if m and not seen.is_set():
                    first["ns"] = int(m.group(1))
                    seen.set()

        threading.Thread(target=read, daemon=True).start()
        try:
            if not seen.wait(timeout_s):
                raise RuntimeError(f"{program}: no first frame within {timeout_s} s")
            frame = first["ns"]
            sleep_until(frame + 3_000_000_000)
            rss3, pss3 = memory_kb(proc.pid)
            ticks3, t3 = cpu_ticks(proc.pid), time.monotonic_ns()
            sleep_until(frame + 10_000_000_000)
            rss10, pss10 = memory_kb(proc.pid)
            ticks10, t10 = cpu_ticks(proc.pid), time.monotonic_ns()
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        cpu = (ticks10 - ticks3) / os.sysconf("SC_CLK_TCK") / ((t10 - t3) / 1e9) * 100
        return {"first_ms": (frame - start) / 1e6, "rss3": rss3 / 1024, "pss3": pss3 / 1024,
                "rss10": rss10 / 1024, "pss10": pss10 / 1024, "cpu": cpu}
    finally:
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)


def startup(bin_dir, runs, renderers):
    client, minimal = os.path.join(bin_dir, "corvane"), os.path.join(bin_dir, "minimal_quick")
    base = {k: v for k, v in os.environ.items() if k not in ("QT_QUICK_BACKEND", "QT_QPA_PLATFORM")}
    base["QT_QPA_PLATFORM"] = "xcb"
    keys = ["first_ms", "rss3", "pss3", "rss10", "pss10", "cpu"]
    print(f"start-up, medians of {runs} alternating runs (ms; MB; % of a core from +3 s to +10 s)")
    print(f"{'':34}" + "".join(f"{k:>9}" for k in keys))
    for renderer in renderers:
        env_client = dict(base, CORVANE_RENDERER=renderer)
        env_minimal = dict(base)
        if renderer == "software":
            env_minimal["QT_QUICK_BACKEND"] = "software"
        results = {"client": [], "minimal": []}
        for _ in range(runs):
            results["minimal"].append(run_once(minimal, env_minimal))
            results["client"].append(run_once(client, env_client))
        med = {name: {k: statistics.median(r[k] for r in rs) for k in keys}
               for name, rs in results.items()}
        for name in ("client", "minimal"):
            print(f"{name + ', ' + renderer:34}" + "".join(f"{med[name][k]:9.1f}" for k in keys))
        c, m = med["client"], med["minimal"]
        print(f"  -> first frame {c['first_ms'] / m['first_ms']:.2f}x the minimal program "
              f"(goal <= 1.3x); PSS +{c['pss10'] - m['pss10']:.1f} MB at +10 s (goal <= 15); "
              f"idle CPU {c['cpu']:.2f} % (goal < 1)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def on_free_ports(config):
    """The configuration with every inbound on a port the system just reported free, and the
    first inbound's port (no fixed ports: other runs on the machine may hold 1080 and 10809)."""
    c = json.loads(config)
    for inbound in c.get("inbounds", []):
        inbound["port"] = free_port()
    return json.dumps(c, separators=(",", ":"), ensure_ascii=False).encode(), c["inbounds"][0]["port"]


def children_cpu_s():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def core_test(core, config):
    """`-test`: the core reads the configuration and builds everything, then exits."""
    cpu, t = children_cpu_s(), time.monotonic_ns()
    subprocess.run([core, "-test", "-config", "stdin:"], input=config, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic_ns() - t) / 1e6, (children_cpu_s() - cpu) * 1e3


def core_ready(core, config, timeout_s=30):
    """Exec to the first inbound accepting connections, as the tunnel host waits for it."""
    config, port = on_free_ports(config)
    cpu, t = children_cpu_s(), time.monotonic_ns()
    proc = subprocess.Popen([core, "-config", "stdin:"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        proc.stdin.write(config)
        proc.stdin.close()
        deadline = time.monotonic() + timeout_s
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"{core}: not ready on port {port}")
                time.sleep(0.002)
        ready = (time.monotonic_ns() - t) / 1e6
    finally:
        proc.terminate()
        proc.wait()
    return ready, (children_cpu_s() - cpu) * 1e3


def timed_process(args, stdout=subprocess.DEVNULL):
    """Wall ms, CPU ms and peak resident MB of one whole process."""
    t = time.monotonic_ns()
    proc = subprocess.Popen(args, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = (time.monotonic_ns() - t) / 1e6
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{args[:2]} exited {proc.returncode}")
    return wall, (usage.ru_utime + usage.ru_stime) * 1e3, usage.ru_maxrss / 1024


def ctl_commands(bin_dir, data_dir, runs):
    ctl = os.path.join(bin_dir, "corvanectl")
    rule_list = os.path.join(data_dir, "shadowrocket", "sr_top500_banlist_ad.conf")
    with tempfile.TemporaryDirectory(prefix="corvane-bench-") as tmp:
        stored = os.path.join(tmp, "stored.json")
        with open(stored, "wb") as out:
            subprocess.run([ctl, "rules-parse", rule_list], stdout=out, stderr=subprocess.DEVNULL,
                           check=True)
        shape = [ctl, "shape", LINK, "--proxy-mode", "smart"]
        cases = (("rules-parse, 77k list", [ctl, "rules-parse", rule_list]),
                 ("shape, plain", shape),
                 ("shape, stored 77k strategy", shape + ["--strategy-rules", stored]))
        results = {name: [] for name, _ in cases}
        for _ in range(runs):
            for name, args in cases:
                results[name].append(timed_process(args))
        med = {name: tuple(statistics.median(r[i] for r in rs) for i in range(3))
               for name, rs in results.items()}
    print(f"corvanectl, whole process, medians of {runs} (wall ms, CPU ms, peak resident MB):")
    for name, _ in cases:
        print(f"  {name:28} {med[name][0]:7.1f} ms {med[name][1]:7.1f} ms {med[name][2]:7.1f} MB")
    rp = med["rules-parse, 77k list"][0]
    extra = med["shape, stored 77k strategy"][0] - med["shape, plain"][0]
    print(f"  -> rules-parse {600 / rp:.1f}x to {800 / rp:.1f}x faster than the 0.6-0.8 s before "
          f"(goal >= 5x); the stored strategy adds {extra:.0f} ms to a shape (goal <= 100)")


def core_load(bin_dir, data_dir, runs):
    core, ctl = os.path.join(bin_dir, "xray"), os.path.join(bin_dir, "corvanectl")
    strategy = os.path.join(data_dir, "shadowrocket", "sr_top500_banlist_ad.conf")
    shape = [ctl, "shape", LINK, "--proxy-mode", "global"]
    plain = subprocess.run(shape, check=True, capture_output=True).stdout
    t = time.monotonic_ns()
    large = subprocess.run(shape + ["--strategy-rules", strategy], check=True,
                           capture_output=True).stdout
    shape_ms = (time.monotonic_ns() - t) / 1e6
    rules = json.loads(large)["routing"]["rules"]
    values = [v for r in rules for k in ("domain", "ip") for v in r.get(k, [])]
    # The plain configuration carrying the strategy's values in a member the core ignores: what
    # reading the text alone costs the core.
    text_only = json.loads(plain)
    text_only["unused"] = values
    text_only = json.dumps(text_only, separators=(",", ":"), ensure_ascii=False).encode()

    def medians(measure, config):
        results = [measure(core, config) for _ in range(runs)]
        return tuple(statistics.median(r[i] for r in results) for i in range(2))

    print(f"core load (Debian v2ray as bin/xray), medians of {runs}, wall ms / CPU ms:")
    print(f"  configuration {len(large) / 1e6:.2f} MB, {len(rules)} rules, {len(values)} values; "
          f"`corvanectl shape` with the strategy {shape_ms:.0f} ms (process included)")
    for name, measure in (("-test", core_test), ("exec to ready", core_ready)):
        pw, pc = medians(measure, plain)
        lw, lc = medians(measure, large)
        print(f"  {name:14} plain {pw:6.0f} / {pc:4.0f}   77k strategy {lw:6.0f} / {lc:4.0f}"
              f"   -> {lw / pw:.1f}x wall, {lc / pc:.1f}x CPU (goal <= 10x)")
    tw, tc = medians(core_test, text_only)
    print(f"  -test with the values in an ignored member (reading the text only): "
          f"{tw:.0f} / {tc:.0f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("bin_dir")
    ap.add_argument("data_dir")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--renderers", default="software,gpu")
    ap.add_argument("--parts", default="ctl,core,startup", help="ctl, core and/or startup")
    args = ap.parse_args()
    xvfb = None
    if not os.environ.get("DISPLAY"):
        xvfb = start_private_xvfb()
    try:
        parts = args.parts.split(",")
        if "ctl" in parts:
            ctl_commands(args.bin_dir, args.data_dir, args.runs)
        if "core" in parts:
            core_load(args.bin_dir, args.data_dir, args.runs)
        if "startup" in parts:
            startup(args.bin_dir, args.runs, args.renderers.split(","))
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
