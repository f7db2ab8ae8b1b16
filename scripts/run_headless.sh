#!/usr/bin/env bash
# Runs a game headless for a number of seconds and then stops it cleanly:
#
#   scripts/run_headless.sh SECONDS VANTOR [vantor options ...]
#
# After SECONDS the game gets one stop request (SIGTERM), which ends its
# frame loop and shuts it down; one that has not ended 15 s later is killed.
# Ctrl-C reaches the game itself (it runs in the terminal's foreground
# process group), which shuts down as at the stop request; this script then
# waits for it. A SIGTERM sent to this script alone is passed on to the game
# once. The exit status is the game's.
set -euo pipefail
if [ $# -lt 2 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS VANTOR [vantor options ...]" >&2
  exit 2
fi
seconds="$1"
shift

# A command started in the background of a script ignores SIGINT; the game
# takes Ctrl-C as its stop request, so it gets the default back.
VANTOR_HEADLESS=1 env --default-signal=INT "$@" &
game=$!

stopped=0
stop_once() {
  if [ "$stopped" = 0 ]; then
    stopped=1
    kill -TERM "$game" 2>/dev/null || true
  fi
}
# The terminal's Ctrl-C went to the game too: it is not sent again.
trap 'stopped=1' INT
trap 'stop_once' TERM

# The clock is read without a subshell: a Ctrl-C that reaches a subshell
# ends it (traps are not inherited), and its failure would end this script.
now=0
read_clock() { local t="${EPOCHREALTIME//[!0-9]/}"; now=$((10#$t / 1000)); }
running() { kill -0 "$game" 2>/dev/null; }

read_clock
stop_at=$((now + seconds * 1000))
kill_at=""
while running; do
  read_clock
  if [ "$stopped" = 0 ] && [ "$now" -ge "$stop_at" ]; then
    stop_once
  fi
  if [ "$stopped" = 1 ] && [ -z "$kill_at" ]; then
    kill_at=$((now + 15000))
  fi
  if [ -n "$kill_at" ] && [ "$now" -ge "$kill_at" ]; then
    echo "the game did not end 15 s after its stop request: killed" >&2
    kill -KILL "$game" 2>/dev/null || true
    break
  fi
  sleep 0.1 || true
done
status=0
wait "$game" || status=$?
exit "$status"
