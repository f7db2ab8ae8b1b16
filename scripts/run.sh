#!/usr/bin/env bash
# Installs what is missing, builds a release configuration with the sample
# game's content and runs the sample game: in a window when a display is
# present, headless otherwise (where it runs for five seconds and then gets
# one stop request, by scripts/run_headless.sh).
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
exec "$root/scripts/run_headless.sh" 5 "$vantor" -data-dir "$content" "$@"
