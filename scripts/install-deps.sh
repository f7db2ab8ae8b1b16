#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
# Both the run and the test command call this first; CI runs it as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev lld pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libsdl2-dev libbullet-dev libluajit-5.1-dev libx11-dev libstb-dev
  # Drawing and window tests fail without these: Mesa's EGL (surfaceless) and
  # GLX with its software rasteriser, and an X server for the windowed tests.
  libegl-dev libgl-dev libegl1 libegl-mesa0 libgl1 libglx-mesa0 libgl1-mesa-dri xvfb xauth
  # The mouse-look test moves the X pointer through XTest.
  libxtst-dev
)
# Only used by the benchmarks; a machine without them still builds and tests.
optional_packages=(libtbb-dev libmimalloc-dev libabsl-dev libeigen3-dev libopenal-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

if [ "${VANTOR_WITH_BENCH_DEPS:-0}" = "1" ]; then
  opt_missing=()
  for p in "${optional_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || opt_missing+=("$p")
  done
  if [ "${#opt_missing[@]}" -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${opt_missing[@]}" ||
      echo "note: benchmark baselines not installed: ${opt_missing[*]}"
  fi
fi
