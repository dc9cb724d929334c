#!/usr/bin/env python3
"""A launch beside a shell that does not answer (stopped): the time from its exec to the first
window it shows, the sign that it waits, over a number of launches:

    scripts/on-own-display bench/waiting_sign.py --shell BUILD_DIR/tests/ambrel-desktop-blackbox
                                                 [--launches 10]

A first shell starts in a new home and, once its window shows, is stopped (SIGSTOP). Each launch
then starts in the same home; its first visible window titled as the product is found with
xdotool, polled every 10 ms, and the launch is ended. Prints each launch's time and the median,
the least and the most. The first shell's page need not load: its window is what counts.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time


def shell_environment(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "HOME"}
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    return env


def window_of(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                                "^Ambrel$"], capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.01)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--launches", type=int, default=10)
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix="ambrel-sign-", dir="/tmp")
    env = shell_environment(home)
    first = subprocess.Popen([args.shell], env=env, stderr=subprocess.DEVNULL)
    try:
        if not window_of(first.pid, 30):
            raise SystemExit("the first shell showed no window")
        os.kill(first.pid, signal.SIGSTOP)
        times = []
        for n in range(args.launches):
            started = time.monotonic()
            launch = subprocess.Popen([args.shell], env=env, stderr=subprocess.DEVNULL)
            shown = window_of(launch.pid, 40)
            took = (time.monotonic() - started) * 1000
            launch.kill()
            launch.wait()
            if not shown:
                raise SystemExit(f"launch {n + 1} showed nothing within 40 s")
            times.append(took)
            print(f"launch {n + 1}: first sign after {took:.0f} ms")
        print(f"median {statistics.median(times):.0f} ms, least {min(times):.0f} ms, most {max(times):.0f} ms "
              f"over {len(times)} launches")
    finally:
        os.kill(first.pid, signal.SIGCONT)
        first.kill()
        first.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
