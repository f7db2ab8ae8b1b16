#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time, as CTest's fuzz tests do, so
# that a red run can be repeated from its log alone:
# - the random seed comes from the source folder's commit (the first 8 hex
#   digits), or from VANTOR_FUZZ_SEED when set, and is printed first;
# - every run starts from the seed folders alone (the working corpus is
#   emptied), so the seed, the commit and the number of runs fix what it tries;
# - an input that fails is kept in the crash folder, never removed, and the
#   commands that replay it and that repeat the search are printed.
#
# Usage: run_fuzz.sh <program> <seconds> <corpus folder> <crash folder>
#                    <source folder> [seed folder...]
#        run_fuzz.sh --seed <source folder>   (prints the seed a run takes)
set -uo pipefail

# Sets seed and origin (where the seed came from) for the source folder $1.
choose_seed() {
  local commit
  if [ -n "${VANTOR_FUZZ_SEED:-}" ]; then
    if ! [[ "$VANTOR_FUZZ_SEED" =~ ^[1-9][0-9]{0,8}$ ]]; then
      echo "VANTOR_FUZZ_SEED must be a whole number from 1 to 999999999" >&2
      exit 2
    fi
    seed="$VANTOR_FUZZ_SEED"
    origin="VANTOR_FUZZ_SEED"
  elif commit="$(git -C "$1" rev-parse HEAD 2>/dev/null)"; then
    # libFuzzer takes 0 as "pick one at random": keep the seed above it.
    seed=$(( 16#${commit:0:8} % 2147483646 + 1 ))
    origin="commit ${commit:0:12}"
    if [ -n "$(git -C "$1" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
      origin="$origin with uncommitted changes"
    fi
  else
    seed=1
    origin="no commit found; fixed"
  fi
}

# run_fuzz.sh --seed <source folder>: only print the seed a run would take.
if [ "${1:-}" = "--seed" ] && [ "$#" -eq 2 ]; then
  choose_seed "$2"
  echo "$seed ($origin)"
  exit 0
fi
if [ "$#" -lt 5 ]; then
  echo "usage: run_fuzz.sh <program> <seconds> <corpus folder> <crash folder> <source folder> [seed folder...]" >&2
  echo "       run_fuzz.sh --seed <source folder>" >&2
  exit 2
fi
program="$1" seconds="$2" corpus="$3" crashes="$4"
choose_seed "$5"
shift 5
name="$(basename "$program")"

# The sanitizer settings the run had, so that a replay behaves the same.
settings=""
for variable in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!variable:-}" ]; then settings+="$variable='${!variable}' "; fi
done

rm -rf "$corpus"
mkdir -p "$corpus" "$crashes"
log="$corpus.log"
echo "fuzz $name: seed $seed ($origin), ${seconds}s, seeds from: $*"
"$program" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$crashes/" "$corpus" "$@" > "$log" 2>&1
status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
  input="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  echo
  echo "fuzz $name FAILED (exit $status) with seed $seed ($origin)"
  if [ -n "$input" ]; then
    echo "the failing input is kept at: $input"
    echo "replay it:"
    echo "  $settings$program $input"
  fi
  echo "repeat the search (same binary, from the seed folders alone):"
  echo "  $settings$program -seed=$seed ${runs:+-runs=$runs }-timeout=10 -rss_limit_mb=2048 \$(mktemp -d) $*"
fi
exit "$status"
