#!/usr/bin/env bash
# Installs what is missing, builds a release configuration and runs the
# engine: in a window when a display is present, headless otherwise (where it
# runs for a few seconds and then closes its window itself).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target vantor

content="$root/build/release/run_content"
mkdir -p "$content"
if [ ! -f "$content/settings.ini" ]; then
  cat > "$content/settings.ini" <<'INI'
boot_package = "boot"
render_config = "core/render_config"
win32 = {
	window_name = "vantor"
	renderer = { screen_resolution = [1280, 720] }
}
INI
fi

vantor="$root/build/release/bin/vantor"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${VANTOR_HEADLESS:-}" ]; then
  exec "$vantor" -data-dir "$content" "$@"
fi
echo "no display: running headless for 5 seconds"
VANTOR_HEADLESS=1 VANTOR_TRACE_STEPS=1 timeout -s TERM 10 "$vantor" -data-dir "$content" "$@" &
pid=$!
sleep 5
kill -TERM "$pid" 2>/dev/null || true
wait "$pid"
