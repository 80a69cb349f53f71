#!/usr/bin/env python3
"""The benchmark figures of one run of scripts/bench.sh as one table.

Reads RESULTS/<program>.json (Google Benchmark's JSON output) and
RESULTS/<program>.log (what the program printed) and prints every figure
beside its baseline measured in the same run, with figure / baseline and the
goal. A program that did not run leaves its rows "not measured".

usage: bench_table.py RESULTS
"""

import json
import re
import sys
from pathlib import Path

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Results:
    def __init__(self, directory):
        self.directory = Path(directory)
        self.runs = {}  # program -> {family name -> [iteration runs]}
        self.logs = {}
        for path in sorted(self.directory.glob("*.json")):
            try:
                data = json.loads(path.read_text())
            except (OSError, ValueError):
                continue
            families = {}
            for run in data.get("benchmarks", []):
                if run.get("run_type") != "iteration" or run.get("error_occurred"):
                    continue
                families.setdefault(family(run["name"]), []).append(run)
            self.runs[path.stem] = families
        for path in sorted(self.directory.glob("*.log")):
            self.logs[path.stem] = path.read_text(errors="replace")

    def times_ns(self, program, name):
        """Real time per iteration of each repetition, in nanoseconds."""
        runs = self.runs.get(program, {}).get(name, [])
        return [run["real_time"] * UNIT_NS[run.get("time_unit", "ns")] for run in runs]

    def time_ns(self, program, name):
        times = self.times_ns(program, name)
        return sum(times) / len(times) if times else None

    def fastest_ns(self, program, name):
        times = self.times_ns(program, name)
        return min(times) if times else None

    def counter(self, program, name, counter):
        runs = self.runs.get(program, {}).get(name, [])
        values = [run[counter] for run in runs if counter in run]
        return sum(values) / len(values) if values else None

    def counter_min(self, program, name, counter):
        """The least value of a counter over the repetitions."""
        runs = self.runs.get(program, {}).get(name, [])
        values = [run[counter] for run in runs if counter in run]
        return min(values) if values else None

    def log_number(self, program, pattern):
        match = re.search(pattern, self.logs.get(program, ""), re.MULTILINE)
        return float(match.group(1)) if match else None


def family(name):
    """A run's name without the options that Google Benchmark appends."""
    parts = [p for p in name.split("/")
             if not re.match(r"(iterations|repeats|min_time|manual_time|real_time)", p)]
    return "/".join(parts)


def duration(ns):
    if ns is None:
        return "not measured"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}" if ns / scale < 100 else f"{ns / scale:.0f} {unit}"
    return f"{ns:.3g} ns"


def count(value):
    return "not measured" if value is None else f"{value:.0f}"


def kibibytes(value):
    return "not measured" if value is None else f"{value / 1024:.1f} KiB"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, value, baseline, base_value, goal="", test=None, show=duration):
        """`test` takes (value, baseline value) and says whether the goal is met."""
        ratio = ""
        verdict = goal
        if value is not None and base_value:
            ratio = f"{value / base_value:.3g}"
            if test is not None:
                verdict = f"{goal}: {'met' if test(value, base_value) else 'MISSED'}"
        self.rows.append((figure, show(value), baseline, show(base_value), ratio, verdict))

    def section(self, title):
        self.rows.append((title,))

    def print(self):
        header = ("figure", "value", "baseline (same run)", "value", "ratio", "goal")
        full = [r for r in self.rows if len(r) > 1] + [header]
        widths = [max(len(r[i]) for r in full) for i in range(len(header))]

        def line(cells):
            return "  ".join(c.ljust(w) if i in (0, 2, 5) else c.rjust(w)
                             for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

        print(line(header))
        print("  ".join("-" * w for w in widths))
        for row in self.rows:
            print(row[0] if len(row) == 1 else line(row))


def main(directory):
    r = Results(directory)
    t = Table()

    t.section("tracing (bench_trace; fastest of 9 repetitions, per statement)")
    steps = 16
    empty = r.fastest_ns("bench_trace", "empty_iteration")
    disabled = r.fastest_ns("bench_trace", "disabled_statement")
    t.add("disabled trace statement", disabled and disabled / steps,
          "empty loop iteration", empty and empty / steps,
          "under 1 ns more", lambda v, b: v - b < 1.0)

    t.section("restart history (bench_history; 10 records)")
    for row, label in (("10_lines_of_100_B", "10 lines of 100 B"),
                       ("10_lines_of_100_KB", "10 lines of 100 KB"),
                       ("10_lines_of_10_MB", "10 lines of 10 MB"),
                       ("1_GB_of_short_lines", "1 GB log of short lines"),
                       ("page_boundary", "line in progress at a page boundary")):
        name = f"paired/{row}"
        mine = r.counter_min("bench_history", name, "history_ns")
        bare = r.counter_min("bench_history", name, "minimal_ns")
        t.add(f"reboot_history, {label}", mine, "minimal reader, in turns", bare,
              "<= 1.2", lambda v, b: v / b <= 1.2)
        t.add(f"  peak allocation of a call, {label}",
              r.counter_min("bench_history", name, "history_peak_bytes"),
              "the minimal reader's",
              r.counter_min("bench_history", name, "minimal_peak_bytes"),
              "< 100 KiB", lambda v, b: v < 100 * 1024, show=kibibytes)
    for size, label in (("10_lines", "10-line log"), ("1_GB", "1 GB log")):
        t.add(f"reboot_history, {label}", r.time_ns("bench_history", f"history/{size}"),
              f"backward stdio scan, {label}", r.time_ns("bench_history", f"stdio_scan/{size}"),
              "<= 0.02 (50x faster)", lambda v, b: v / b <= 0.02)
    t.add("reboot_history, 1 GB log (growth)", r.time_ns("bench_history", "history/1_GB"),
          "reboot_history, 10-line log", r.time_ns("bench_history", "history/10_lines"),
          "<= 1.2", lambda v, b: v / b <= 1.2)
    for size in ("10 lines", "1 GB"):
        t.add(f"system calls on the log, history, {size}",
              r.log_number("bench_history", rf"^system calls on the file, history, {size}\s+([0-9.]+)"),
              f"the same, stdio scan, {size}",
              r.log_number("bench_history", rf"^system calls on the file, stdio scan, {size}\s+([0-9.]+)"),
              "history <= 6", lambda v, b: v <= 6, show=count)

    t.section("restart notification (bench_notify; per subscriber, all acknowledge at once)")
    for n in (1, 100, 1000):
        mine = r.time_ns("bench_notify", f"reboot_notify/{n}")
        bare = r.time_ns("bench_notify", f"bare_loop/{n}")
        t.add(f"reboot_notify, {n} subscriber{'s' if n > 1 else ''}", mine and mine / n,
              "bare loop of its system calls", bare and bare / n,
              "<= 1.3", lambda v, b: v / b <= 1.3)

    t.section("LMC server (bench_lmc_round_trip)")
    t.add("reboot_lmc_server_check_lmc round trip",
          r.time_ns("bench_lmc_round_trip", "check_lmc_round_trip"),
          "bare Unix datagram round trip",
          r.time_ns("bench_lmc_round_trip", "bare_unix_datagram_round_trip"),
          "<= 2", lambda v, b: v / b <= 2)

    t.section("ordered restart (bench_ordered_restart; 10 subscribers, mean of 200 rounds)")
    program = "bench_ordered_restart"
    whole = r.time_ns(program, "ordered_restart/reboot_with_pid")
    road = r.time_ns(program, "ordered_restart/stages")
    t.add("reboot_with_pid", whole, "the same road, stage by stage", road,
          "under 5 ms", lambda v, b: v < 5e6)
    slowest = r.counter(program, "ordered_restart/reboot_with_pid", "slowest_us")
    t.add("slowest round of reboot_with_pid", slowest and slowest * 1e3,
          "its mean round", whole, "no time-out waited (< 1 s)", lambda v, b: v < 1e9)
    for stage, label in (("lmc", "LMC set-up and lookup"), ("record", "restart record"),
                         ("boot_mode", "boot mode"), ("notice", "event-server notice"),
                         ("notify", "notification, 10 subscribers"),
                         ("board_restart", "board restart")):
        us = r.counter(program, "ordered_restart/stages", f"{stage}_us")
        t.add(f"  stage: {label}", us and us * 1e3, "the road stage by stage", road,
              "share of the road")
    t.print()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1])
