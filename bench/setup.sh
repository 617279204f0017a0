#!/usr/bin/env bash
# Installs the benchmark's peers, which the module never needs; safe to run again.
#   Debian: Mesa's EGL and software OpenGL (llvmpipe) for VTK's offscreen window, and a recent
#           libLLVM for Dr.Jit's LLVM backend (Mitsuba's llvm_* variants abort on LLVM 15).
#   PyPI, into .venv: VTK, Mitsuba 3 (with Dr.Jit) and SimpleITK; pydicom and NumPy are
#           already there (requirements-dev.txt); Blender's Cycles (bpy) into a virtual
#           environment of its own, build/bench/cycles-venv.
# Expects scripts/setup.sh to have run (make bench runs it first).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for package in libegl1 libegl-mesa0 libgl1-mesa-dri libembree-dev; do
  installed "$package" || missing+=("$package")
done
recent_llvm() {
  compgen -G "/usr/lib/x86_64-linux-gnu/libLLVM.so.1[6-9]*" >/dev/null ||
    compgen -G "/usr/lib/x86_64-linux-gnu/libLLVM.so.[2-9][0-9]*" >/dev/null
}
if ((${#missing[@]})) || ! recent_llvm; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # The newest libLLVM the archive offers; without one the bench falls back to Mitsuba's scalar variant.
  if ! recent_llvm; then
    for version in 19 18 17 16; do
      if apt-cache show "libllvm$version" >/dev/null 2>&1; then
        missing+=("libllvm$version")
        break
      fi
    done
  fi
  if ((${#missing[@]})); then
    echo "bench/setup: installing Debian packages: ${missing[*]}"
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

PY=.venv/bin/python
if [ ! -x "$PY" ]; then
  echo "bench/setup: .venv is missing; run scripts/setup.sh first" >&2
  exit 1
fi
if ! "$PY" -c "import vtk, mitsuba, drjit, SimpleITK" >/dev/null 2>&1; then
  echo "bench/setup: installing the Python peers (vtk, mitsuba, SimpleITK) into .venv"
  "$PY" -m pip install -q vtk mitsuba SimpleITK
fi

# Blender's Cycles (bpy) for bench/equal_quality.py, in a virtual environment of its own: bpy pins
# an older NumPy than the module's. Its wheels exist for one Python version only (3.11 for bpy 5):
# elsewhere the Cycles rows are skipped.
CYCLES_VENV=build/bench/cycles-venv
if ! "$CYCLES_VENV/bin/python" -c "import bpy" >/dev/null 2>&1; then
  echo "bench/setup: installing Blender's Cycles (bpy) into $CYCLES_VENV"
  mkdir -p build/bench
  "$PY" -m venv --clear "$CYCLES_VENV"
  "$CYCLES_VENV/bin/python" -m pip install -q bpy ||
    echo "bench/setup: no bpy for this Python; bench/equal_quality.py leaves Cycles out" >&2
fi
