#!/usr/bin/env python3
"""Sums up the goal lines of several runs of the benchmark programs.

Reads lines "<run>\t<goal line>" (the run's number, a tab, then the line as
a program printed it) and prints one line per goal, in the order the goals
first appeared, with the median ratio of the runs that measured it and their
spread:

  goal: <what> ratio <median> (<min>-<max>, <n> runs) target <= <t> met|NOT met
  goal: <what> ratio <median> (<min>-<max>, <n> runs) measured
  goal: <what> skipped: <why>

A goal is met when its median is; a run that could not measure it (a ratio
below 0) counts as a failed run and is named. Then how many goals with a
target were met, and the lines that had none of the known forms. Exit status
0 (goals not met do not fail the run).
"""

import re
import statistics
import sys

TARGET = re.compile(r"^goal: (?P<what>.*) ratio (?P<ratio>-?[0-9.eE+-]+|nan|-?inf)"
                    r"(?: \([^)]*\))? target (?P<op><=|>=) (?P<target>[0-9.eE+-]+) (?:met|NOT met)$")
MEASURED = re.compile(r"^goal: (?P<what>.*) ratio (?P<ratio>-?[0-9.eE+-]+|nan|-?inf)(?: \([^)]*\))? measured$")
SKIPPED = re.compile(r"^goal: (?P<what>.*) skipped: (?P<why>.*)$")


def number(text):
    return f"{text:.2f}" if abs(text) >= 0.1 or text == 0 else f"{text:.3g}"


def main():
    order = []
    goals = {}
    malformed = []
    for raw in sys.stdin:
        raw = raw.rstrip("\n")
        run, _, line = raw.partition("\t")
        match = TARGET.match(line) or MEASURED.match(line)
        skipped = SKIPPED.match(line)
        what = (match or skipped).group("what") if (match or skipped) else None
        if what is None:
            malformed.append(line)
            continue
        goal = goals.get(what)
        if goal is None:
            goal = goals[what] = {"ratios": [], "failed": [], "target": None, "op": None, "why": None}
            order.append(what)
        if skipped:
            goal["why"] = skipped.group("why")
            continue
        if "target" in match.groupdict():
            goal["target"] = float(match.group("target"))
            goal["op"] = match.group("op")
        ratio = float(match.group("ratio"))
        if ratio >= 0 and ratio == ratio:
            goal["ratios"].append(ratio)
        else:
            goal["failed"].append(run)

    met = 0
    total = 0
    for what in order:
        goal = goals[what]
        ratios = goal["ratios"]
        if not ratios and goal["target"] is None and goal["why"] is not None:
            print(f"goal: {what} skipped: {goal['why']}")
            continue
        runs = len(ratios)
        failed = f"; run {', '.join(goal['failed'])} did not measure it" if goal["failed"] else ""
        if ratios:
            median = statistics.median(ratios)
            measured = f"ratio {number(median)} ({number(min(ratios))}-{number(max(ratios))}, " \
                       f"{runs} run{'s' if runs != 1 else ''}{failed})"
        else:
            median = None
            measured = f"ratio -1 (no run measured it{failed})"
        if goal["target"] is None:
            print(f"goal: {what} {measured} measured")
            continue
        total += 1
        target = goal["target"]
        ok = median is not None and (median <= target if goal["op"] == "<=" else median >= target)
        met += ok
        print(f"goal: {what} {measured} target {goal['op']} {target:.2f} {'met' if ok else 'NOT met'}")
    print(f"{met} of {total} goals met")
    for line in malformed:
        print(f"  (not a goal line in a known form: {line})")
    if malformed:
        print(f"{len(malformed)} goal lines in no known form")
    return 0


if __name__ == "__main__":
    sys.exit(main())
