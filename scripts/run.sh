#!/usr/bin/env bash
# Installs what is missing, builds a release configuration with the sample
# game's content and runs the sample game: in a window when a display is
# present, headless otherwise (where it runs for a few seconds and then
# closes its window itself).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target vantor sample_content

vantor="$root/build/release/bin/vantor"
content="$root/build/release/sample_content"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${VANTOR_HEADLESS:-}" ]; then
  exec "$vantor" -data-dir "$content" "$@"
fi
echo "no display: running the sample headless for 5 seconds"
VANTOR_HEADLESS=1 timeout -s KILL 20 "$vantor" -data-dir "$content" "$@" &
pid=$!
sleep 5
kill -TERM "$pid" 2>/dev/null || true
wait "$pid"
