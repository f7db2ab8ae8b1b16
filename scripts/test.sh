#!/usr/bin/env bash
# Installs what is missing, builds every test and fuzz target with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer (one build serves
# both) and runs the tests; then builds the threading tests with g++ under
# ThreadSanitizer, optimised as the release build is, and runs them; then runs
# every fuzz target for a bounded time. Every build treats a warning as an
# error: clang sees every source, and so does g++ (the sources of the other
# tests are compiled by it for their warnings alone, not linked or run).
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

# A compiler cache, when one is installed, makes a build of unchanged sources
# mostly cache hits. It hides no warning: a hit prints what the compiler
# printed, and with warnings as errors a compile that warns fails, and a
# failed compile is never cached. Without one the launcher is left empty.
launcher="$(command -v ccache || true)"

configure_and_build() {
  local dir="$1"; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DVANTOR_WERROR=ON \
    -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

# Line tables are all the sanitizers' reports need, and much cheaper to build
# and link than full debug information.
echo "== address and undefined-behaviour sanitizers (clang)"
configure_and_build build/test-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DVANTOR_SANITIZE=address,undefined -DVANTOR_UNIT_TESTS=ON -DVANTOR_FUZZ=ON -DVANTOR_FUZZ_SECONDS="$fuzz_seconds"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build/test-asan" --output-on-failure -j "$jobs" -L "unit|tsan"

# Optimised as the release build is (-O3), so that g++ also warns about what
# only its optimisers see; the other tests' sources are compiled too, for
# their warnings alone, at -O2 (cmake/vantor.cmake says why).
echo "== thread sanitizer (g++, release optimisation)"
configure_and_build build/test-tsan -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g1" -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g1" \
  -DVANTOR_SANITIZE=thread -DVANTOR_TSAN_ONLY=ON
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  ctest --test-dir "$root/build/test-tsan" --output-on-failure -j "$jobs" -L tsan

# Each target's random seed comes from the commit (VANTOR_FUZZ_SEED sets
# another), and each run starts from its seed folder alone, so a run can be
# repeated; a failing input is kept in build/test-asan and the log gives the
# commands that replay it.
echo "== fuzz targets (${fuzz_seconds}s each, seed $(bash "$root/cmake/run_fuzz.sh" --seed "$root"))"
ctest --test-dir "$root/build/test-asan" --output-on-failure -j "$jobs" -L fuzz
