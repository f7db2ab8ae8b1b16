#!/usr/bin/env bash
# Installs what is missing, builds every test under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them; then the threading tests under
# ThreadSanitizer, then every fuzz target for a bounded time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

# Drawing and window tests fail without a GL 4.5 context or Xvfb; only a
# developer's machine may let them skip (VANTOR_ALLOW_SKIP_GL=1), never CI.
if [ -n "${CI:-}" ]; then unset VANTOR_ALLOW_SKIP_GL; fi
if [ "${VANTOR_ALLOW_SKIP_GL:-0}" = "1" ]; then echo "note: GL and window tests may skip (VANTOR_ALLOW_SKIP_GL=1)"; fi

jobs="$(nproc)"
# Fuzz targets run in parallel, one per core: keep the stage short on small machines.
if [ "$jobs" -ge 4 ]; then default_fuzz_seconds=20; else default_fuzz_seconds=6; fi
fuzz_seconds="${VANTOR_FUZZ_SECONDS:-$default_fuzz_seconds}"

configure_and_build() {
  local dir="$1"; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

echo "== address and undefined-behaviour sanitizers"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs" -L "unit|tsan"

echo "== thread sanitizer"
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=thread -DVANTOR_TSAN_ONLY=ON
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -L tsan

echo "== fuzz targets (${fuzz_seconds}s each)"
configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVANTOR_FUZZ=ON -DVANTOR_FUZZ_SECONDS="$fuzz_seconds"
ctest --test-dir "$root/build/fuzz" --output-on-failure -j "$jobs" -L fuzz
