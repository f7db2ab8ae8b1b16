#!/usr/bin/env bash
# Installs what is missing, builds a release configuration and runs what the
# engine has so far: the foundation demonstration program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target vantor_demo
exec "$root/build/release/src/vantor_demo" "$@"
