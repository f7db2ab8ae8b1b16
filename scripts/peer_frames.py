#!/usr/bin/env python3
"""Frames of `vantor` side by side with another engine's frames of the same
scenes, and the sample's lamps against the sample without its per-light
shading (not part of CI).

The other engine's scenes (the sample's yard, and crowds of boxes) are a
project of their own, given with --peer: its README says how it is run. Both
engines print `<scene>: frame N after S s` once a second; a run is timed
between the line after --warm-up seconds and the one --seconds later: the
wall time and the processor time of every thread of the process
(/proc/<pid>/stat) per frame. Every run is limited to the same processors
(--cpus, by taskset) with LP_NUM_THREADS=2, in one Xvfb at 1280x720 that
this script starts. Rounds interleave the runs (ours, theirs, and the next
round theirs first), so that a change of the machine's pace falls on both
alike; each figure is the median of its rounds with their range.

Goals (ours / theirs, wall and processor time, in a window): the sample and
crowds of 100, 1,000 and 4,000 boxes at most 0.5x. The lamps (headless,
processor time): the sample at most 1.10x the same sample whose render
configuration has no per-light deferred shading.

With --lamps-breakdown the lamps' rounds also run two samples that tell
where the light volumes' cost goes, each against the sample without them:
"volumes, none shaded", whose light proxies are drawn against the depth
buffer with a test no pixel passes (what drawing the volumes costs before
any pixel reaches a light's shader), and "volumes, shaders leave at once",
whose light shaders discard every pixel as they start (what running a
shader over the volumes costs, with no lighting done).

  scripts/peer_frames.py --build build/release --rounds 5
  scripts/peer_frames.py --build build/release --scenes lamps --rounds 7
  scripts/peer_frames.py --build build/release --scenes lamps --lamps-breakdown --cpus 4,5
"""

import argparse
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LINE = re.compile(rb"(sample|boxes): frame (\d+) after (\d+) s")
TICKS = os.sysconf("SC_CLK_TCK")


def processor_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return None


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def timed_run(command, env, warm_up, seconds, limit):
    """Wall and processor milliseconds per frame between the line after
    warm_up seconds and the one seconds later; None when the run failed."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    start = time.monotonic()
    first = None
    pending = b""
    try:
        while time.monotonic() - start < limit:
            ready, _, _ = select.select([process.stdout], [], [], 1.0)
            if not ready:
                if process.poll() is not None:
                    return None
                continue
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                return None
            now = time.monotonic()
            cpu = processor_seconds(process.pid)
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                found = LINE.search(line)
                if not found or cpu is None:
                    continue
                frames, whole = int(found.group(2)), int(found.group(3))
                if first is None and whole >= warm_up:
                    first = (frames, whole, now, cpu)
                elif first is not None and whole >= first[1] + seconds:
                    n = frames - first[0]
                    if n <= 0:
                        return None
                    return (1000 * (now - first[2]) / n, 1000 * (cpu - first[3]) / n, n)
        return None
    finally:
        stop(process)


def build_content(builder, source, out):
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    subprocess.run([builder, "build", source, out], check=True, stdout=subprocess.DEVNULL)


def stage_boxes(sample, peer, stage, count):
    shutil.copytree(sample, stage)
    with open(os.path.join(peer, "ours", "main.lua")) as f:
        main = f.read()
    with open(os.path.join(stage, "main.lua"), "w") as f:
        f.write(f"BOXES_COUNT = {count}\n" + main)
    shutil.copytree(os.path.join(peer, "ours", "bench"), os.path.join(stage, "bench"))
    with open(os.path.join(stage, "boot.package"), "a") as f:
        f.write("\nbench/ground.unit\nbench/box.unit\n")


def stage_without_lamps(sample, stage):
    """The sample whose render configuration lights no point light one at a
    time: the per-light deferred shading modifier is left out."""
    shutil.copytree(sample, stage)
    path = os.path.join(stage, "core", "render.render_config")
    with open(path) as f:
        text = f.read()
    cut = re.sub(r"\n\t*\{ type = \"deferred_shading\".*?\] \}\n", "\n", text, count=1, flags=re.S)
    if cut == text:
        sys.exit("peer_frames.py: the sample's render configuration has no deferred_shading modifier")
    with open(path, "w") as f:
        f.write(cut)


LIGHT_TEMPLATES = ("light_omni", "light_omni:SHADOW_MAPPING", "light_spot", "light_spot:SHADOW_MAPPING")


def edit_light_templates(stage, edit):
    """Applies edit(template text) to each per-light template of the staged
    lighting library; exits when one is missing."""
    path = os.path.join(stage, "core", "lighting.shader_library")
    with open(path) as f:
        text = f.read()
    for name in LIGHT_TEMPLATES:
        start = text.find(f'name = "{name}"\n')
        if start < 0:
            sys.exit(f"peer_frames.py: the sample's lighting library has no template {name}")
        end = text.find("\n  {\n    name = ", start)
        end = len(text) if end < 0 else end
        edited = edit(text[start:end])
        if edited is None:
            sys.exit(f"peer_frames.py: the template {name} is not as the lamps' breakdown expects")
        text = text[:start] + edited + text[end:]
    with open(path, "w") as f:
        f.write(text)


def stage_volumes_unshaded(sample, stage):
    """The sample whose light proxies are drawn against the depth buffer with
    a test that no pixel passes (render state 12, comparison 1: never)."""
    shutil.copytree(sample, stage)

    def never(template):
        found = re.search(r"states = \[(.*?)\]\n", template, flags=re.S)
        if not found:
            return None
        kept = [s for s in re.findall(r"\{[^}]*\}", found.group(1))
                if not re.match(r"\{id = 1[012] ", s)]
        states = "states = [" + " ".join(kept + ["{id = 10 value = 1}", "{id = 11 value = 0}",
                                                 "{id = 12 value = 1}"]) + "]\n"
        return template[:found.start()] + states + template[found.end():]
    edit_light_templates(stage, never)
    path = os.path.join(stage, "core", "render.render_config")
    with open(path) as f:
        text = f.read()
    bound = text.replace('{ type = "deferred_shading" output = "back_buffer"',
                         '{ type = "deferred_shading" output = "back_buffer" depth_stencil_target = "depth"', 1)
    if bound == text:
        sys.exit("peer_frames.py: the sample's render configuration has no deferred_shading modifier into the "
                 "back buffer")
    with open(path, "w") as f:
        f.write(bound)


def stage_volumes_discarded(sample, stage):
    """The sample whose light shaders discard every pixel as they start."""
    shutil.copytree(sample, stage)

    def leave(template):
        pixel = template.find("pixel = {")
        start = template.find("void main() {\n", pixel) if pixel >= 0 else -1
        if start < 0:
            return None
        start += len("void main() {\n")
        return template[:start] + "    discard;\n" + template[start:]
    edit_light_templates(stage, leave)


def start_xvfb(cpus):
    for display in range(90, 140):
        if os.path.exists(f"/tmp/.X11-unix/X{display}") or os.path.exists(f"/tmp/.X{display}-lock"):
            continue
        xvfb = subprocess.Popen(["taskset", "-c", cpus, "Xvfb", f":{display}", "-screen", "0", "1280x720x24",
                                 "-noreset", "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                return xvfb, f":{display}"
            if xvfb.poll() is not None:
                break
            time.sleep(0.1)
        stop(xvfb)
    sys.exit("peer_frames.py: no Xvfb started")


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(root, "build", "release"))
    parser.add_argument("--peer", default=os.path.join(root, "..", "shared", "peer"))
    parser.add_argument("--peer-command", default="godot3")
    parser.add_argument("--scenes", default="sample,100,1000,4000,lamps")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpus", default="6,7")
    parser.add_argument("--warm-up", type=int, default=4)
    parser.add_argument("--seconds", type=int, default=6)
    parser.add_argument("--lamps-breakdown", action="store_true",
                        help="also time the lamps' volumes with no pixel shaded and with shaders that leave at once")
    args = parser.parse_args()

    vantor = os.path.join(args.build, "bin", "vantor")
    builder = os.path.join(args.build, "bin", "vantor_content")
    sample = os.path.join(root, "sample", "content")
    work = tempfile.mkdtemp(prefix="peer_frames.")
    scenes = args.scenes.split(",")
    contents = {}
    for scene in scenes:
        if scene in ("sample", "lamps"):
            contents["sample"] = os.path.join(args.build, "sample_content")
        if scene == "lamps":
            stage_without_lamps(sample, os.path.join(work, "nolamps_src"))
            build_content(builder, os.path.join(work, "nolamps_src"), os.path.join(work, "nolamps"))
            contents["nolamps"] = os.path.join(work, "nolamps")
            if args.lamps_breakdown:
                for name, stage in (("unshaded", stage_volumes_unshaded), ("discarded", stage_volumes_discarded)):
                    stage(sample, os.path.join(work, f"{name}_src"))
                    build_content(builder, os.path.join(work, f"{name}_src"), os.path.join(work, name))
                    contents[name] = os.path.join(work, name)
        elif scene != "sample":
            stage_boxes(sample, args.peer, os.path.join(work, f"boxes_{scene}_src"), int(scene))
            build_content(builder, os.path.join(work, f"boxes_{scene}_src"), os.path.join(work, f"boxes_{scene}"))
            contents[scene] = os.path.join(work, f"boxes_{scene}")

    xvfb, display = start_xvfb(args.cpus)
    base_env = dict(os.environ, LP_NUM_THREADS="2", DISPLAY=display)
    base_env.pop("VANTOR_HEADLESS", None)
    taskset = ["taskset", "-c", args.cpus]
    limit = 120 + args.warm_up + args.seconds
    results = {}
    try:
        for round_index in range(args.rounds):
            for scene in scenes:
                if scene == "lamps":
                    env = dict(base_env, VANTOR_HEADLESS="1")
                    runs = [("with lamps", taskset + [vantor, "-data-dir", contents["sample"]], env),
                            ("without", taskset + [vantor, "-data-dir", contents["nolamps"]], env)]
                    if args.lamps_breakdown:
                        runs += [("volumes, none shaded", taskset + [vantor, "-data-dir", contents["unshaded"]], env),
                                 ("volumes, shaders leave at once",
                                  taskset + [vantor, "-data-dir", contents["discarded"]], env)]
                else:
                    peer_args = [] if scene == "sample" else [f"boxes={scene}"]
                    runs = [("ours", taskset + [vantor, "-data-dir", contents[scene]], base_env),
                            ("peer", taskset + [args.peer_command, "--path", args.peer, "--audio-driver", "Dummy"] +
                             peer_args, base_env)]
                if round_index % 2:
                    runs.reverse()
                figures = {}
                for name, command, env in runs:
                    figures[name] = timed_run(command, env, args.warm_up, args.seconds, limit)
                    shown = ("failed" if figures[name] is None else
                             f"{figures[name][0]:.1f} ms wall, {figures[name][1]:.1f} ms processor per frame "
                             f"({figures[name][2]} frames)")
                    print(f"round {round_index + 1}, {scene}, {name}: {shown}", flush=True)
                a, b = (figures["with lamps"], figures["without"]) if scene == "lamps" else (figures["ours"],
                                                                                              figures["peer"])
                if a and b:
                    results.setdefault(scene, []).append((a[0] / b[0], a[1] / b[1]))
                if scene == "lamps" and b:
                    for name in ("volumes, none shaded", "volumes, shaders leave at once"):
                        if figures.get(name):
                            results.setdefault(name, []).append((figures[name][0] / b[0], figures[name][1] / b[1]))
    finally:
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)

    print()
    for scene in scenes:
        ratios = results.get(scene, [])
        if not ratios:
            print(f"{scene}: no round ran")
            continue
        wall = [r[0] for r in ratios]
        cpu = [r[1] for r in ratios]
        if scene == "lamps":
            print(f"the sample's lamps, headless: frame / frame without per-light shading: processor time "
                  f"{spread(cpu)}, wall {spread(wall)}, {len(ratios)} rounds; target <= 1.10 "
                  f"{'met' if statistics.median(cpu) <= 1.10 else 'NOT met'}")
            for name in ("volumes, none shaded", "volumes, shaders leave at once"):
                parts = results.get(name, [])
                if parts:
                    print(f"  {name}: frame / frame without per-light shading: processor time "
                          f"{spread([r[1] for r in parts])}, wall {spread([r[0] for r in parts])}, "
                          f"{len(parts)} rounds")
        else:
            name = "the sample" if scene == "sample" else f"{scene} boxes"
            met = statistics.median(cpu) <= 0.5 and statistics.median(wall) <= 0.5
            print(f"{name}, window: ours / peer: wall {spread(wall)}, processor time {spread(cpu)}, "
                  f"{len(ratios)} rounds; target <= 0.50 {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
