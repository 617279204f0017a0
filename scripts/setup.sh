#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need; safe to run again.
#   Debian packages: compilers, CMake helpers and the libraries the core links.
#   Python packages: into the project's virtual environment (.venv).
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  g++ make pkg-config
  libgdcm-dev libassimp-dev libopenexr-dev libstb-dev libgtest-dev
  chromium chromium-driver  # the viewer's browser tests (headless)
)
# `setup.sh fuzz` (make fuzz, make test-valgrind) adds valgrind, llvm-symbolizer and
# clang with its libFuzzer and sanitizer runtimes: clang 19, since the C++20 library
# headers need builtins that clang 14 (Debian 12's default) lacks.
if [ "${1:-}" = fuzz ]; then
  DEBIAN_PACKAGES+=(clang-19 libclang-rt-19-dev llvm valgrind)
fi

install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "setup: installing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

install_missing "${DEBIAN_PACKAGES[@]}"

PYTHON=${PYTHON:-python3}
VENV=.venv
if [ ! -x "$VENV/bin/python" ]; then
  echo "setup: creating the virtual environment $VENV"
  "$PYTHON" -m venv "$VENV"
fi

# Reinstall the Python packages only when their list changed.
stamp="$VENV/.requirements.sha256"
wanted=$(sha256sum requirements-dev.txt | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  echo "setup: installing Python packages from requirements-dev.txt"
  "$VENV/bin/python" -m pip install -q --upgrade pip
  "$VENV/bin/python" -m pip install -q -r requirements-dev.txt
  echo "$wanted" > "$stamp"
fi

if command -v nvcc >/dev/null 2>&1 || [ -x /usr/local/cuda/bin/nvcc ]; then
  echo "setup: nvcc found, the CUDA backend will be built"
else
  echo "setup: nvcc not found, the CUDA backend will be skipped"
fi
