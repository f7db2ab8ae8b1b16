#!/usr/bin/env bash
# Builds the benchmarks in a release configuration, runs them and collects
# their goals (not part of CI).
#
#   scripts/bench.sh                      every benchmark program, quick sizes
#   scripts/bench.sh bench_memory bench_io    only these programs
#   VANTOR_BENCH_FULL=1 scripts/bench.sh  every size, longer rounds
#   BENCH_ARGS="--benchmark_filter=small" scripts/bench.sh bench_memory
#
# Each program runs in a temporary folder of its own (also its TMPDIR),
# removed afterwards. Every program prints one line per goal, in one of
# three forms:
#   goal: <what is compared> ratio <ours/baseline> target <=|>= <t> met|NOT met
#   goal: <what is compared> ratio <r> measured      (no target: not counted)
#   goal: <what is compared> skipped: <why>          (baseline missing at build time)
# and the summary at the end repeats them all and counts the goals with a
# target that were met; a goal line in none of these forms is named as such.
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

goals="$(mktemp)"
failed=()
trap 'rm -f "$goals"' EXIT

for b in $(find "$build/bench" -type f -executable -name 'bench_*' | sort); do
  name="$(basename "$b")"
  if [ "$#" -gt 0 ]; then
    case " $* " in *" $name "*) ;; *) continue ;; esac
  fi
  echo "== $name"
  work="$(mktemp -d "${TMPDIR:-/tmp}/vantor_$name.XXXXXX")"
  # shellcheck disable=SC2086
  (cd "$work" && TMPDIR="$work" "$b" ${BENCH_ARGS:-}) | tee "$work/output.txt"
  status="${PIPESTATUS[0]}"
  sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$work/output.txt" | grep '^goal: ' >>"$goals"
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "bench.sh: $name ended with status $status" >&2
    failed+=("$name")
  fi
done

echo
echo "== goals"
met=0
total=0
malformed=0
while IFS= read -r line; do
  echo "$line"
  case "$line" in
    *" ratio "*" target "*" NOT met") total=$((total + 1)) ;;
    *" ratio "*" target "*" met") total=$((total + 1)); met=$((met + 1)) ;;
    *" ratio "*" measured" | *" skipped: "*) ;;
    *) malformed=$((malformed + 1)); echo "  (the line above has neither a target nor the measured form)" ;;
  esac
done <"$goals"
echo "$met of $total goals met"
if [ "$malformed" -gt 0 ]; then
  echo "$malformed goal lines in no known form"
fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "programs that failed: ${failed[*]}"
  exit 1
fi
exit 0
