#!/usr/bin/env bash
# Builds the benchmarks in a release configuration, runs them and collects
# their goals (not part of CI).
#
#   scripts/bench.sh                      every benchmark program, quick sizes
#   scripts/bench.sh bench_memory bench_io    only these programs
#   VANTOR_BENCH_FULL=1 scripts/bench.sh  every size, longer rounds
#   VANTOR_BENCH_RUNS=3 scripts/bench.sh  three runs of each program (default 5)
#   BENCH_ARGS="--benchmark_filter=small" scripts/bench.sh bench_memory
#
# The programs run in rounds, each program once a round (a, b, c, a, b, c,
# ...), so that a busy moment of the machine falls on one run of a goal, not
# on all of them. Each run is in a temporary folder of its own (also its
# TMPDIR), removed afterwards. Every program prints one line per goal, in one
# of three forms:
#   goal: <what is compared> ratio <ours/baseline> target <=|>= <t> met|NOT met
#   goal: <what is compared> ratio <r> measured      (no target: not counted)
#   goal: <what is compared> skipped: <why>          (baseline missing at build time)
# and the summary at the end gives each goal once: the median of its runs'
# ratios with their spread,
#   goal: <what> ratio <median> (<min>-<max>, <n> runs) target <= <t> met
# met when the median is (scripts/bench_goals.py), and counts the goals with
# a target that were met; a goal line in none of these forms is named as such.
# Colour codes a reporter writes are removed before the lines are read. A
# program whose baseline library is missing says so and goes on; one that
# fails is named in the summary and the others still run. Exit status: 0 when
# every program ran, 1 otherwise (goals not met do not fail the run).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"

VANTOR_WITH_BENCH_DEPS=1 "$root/scripts/install-deps.sh" ||
  echo "note: could not install every dependency; baselines that are missing are skipped"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=ON "${launcher[@]}" >/dev/null ||
  { echo "bench.sh: configuring failed" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" || { echo "bench.sh: building failed" >&2; exit 1; }

runs="${VANTOR_BENCH_RUNS:-5}"
programs=()
for b in $(find "$build/bench" -type f -executable -name 'bench_*' | sort); do
  name="$(basename "$b")"
  if [ "$#" -gt 0 ]; then
    case " $* " in *" $name "*) ;; *) continue ;; esac
  fi
  programs+=("$b")
done

goals="$(mktemp)"
failed=()
trap 'rm -f "$goals"' EXIT

for run in $(seq 1 "$runs"); do
  for b in "${programs[@]}"; do
    name="$(basename "$b")"
    echo "== $name (run $run of $runs)"
    work="$(mktemp -d "${TMPDIR:-/tmp}/vantor_$name.XXXXXX")"
    # shellcheck disable=SC2086
    (cd "$work" && TMPDIR="$work" "$b" ${BENCH_ARGS:-}) | tee "$work/output.txt"
    status="${PIPESTATUS[0]}"
    sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$work/output.txt" | grep '^goal: ' | sed "s/^/$run\t/" >>"$goals"
    rm -rf "$work"
    if [ "$status" -ne 0 ]; then
      echo "bench.sh: $name ended with status $status (run $run)" >&2
      case " ${failed[*]} " in *" $name "*) ;; *) failed+=("$name") ;; esac
    fi
  done
done

echo
echo "== goals (median of $runs runs, min-max)"
python3 "$root/scripts/bench_goals.py" <"$goals"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "programs that failed: ${failed[*]}"
  exit 1
fi
exit 0
