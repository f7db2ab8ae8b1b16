#!/usr/bin/env bash
# Builds the benchmarks in a release configuration and runs them (not part of CI).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
VANTOR_WITH_BENCH_DEPS=1 "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=ON >/dev/null
cmake --build "$root/build/bench" -j "$(nproc)"
for b in $(find "$root/build/bench/bench" -type f -executable -name 'bench_*' | sort); do
  [ -x "$b" ] || continue
  case " $* " in "  ") ;; *" $(basename "$b") "*) ;; *) continue ;; esac
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions="${BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true
done
