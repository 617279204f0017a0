#!/usr/bin/env bash
# The repaired wheel as a user gets it (make wheel-check, CI): a fresh virtual environment in a
# temporary folder holding only the wheel and its PyPI dependencies, used from a folder outside
# the source tree with no PYTHONPATH.
#   (a) auditwheel show, and ldd on the installed module and mesh reader: every library outside
#       the manylinux policy (GDCM and its codecs, Assimp, OpenEXR/Imath, ...) loads from the wheel;
#   (b) zendral phantom + zendral render, the object API, a mesh through the mesh reader, and the
#       real CT of ../shared/data when it is there;
#   (c) the wheel's size and its largest members.
# Usage: scripts/check_wheel.sh [DIST_DIR]   (default build/dist, where make wheel writes it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "${1:-$root/build/dist}" && pwd)
PYTHON=${PYTHON:-python3}

fail() { echo "check_wheel: $*" >&2; exit 1; }

shopt -s nullglob
wheels=("$dist"/pyzendral-*-manylinux_*.whl)
((${#wheels[@]} == 1)) || fail "expected one repaired wheel in $dist, found ${#wheels[@]} (run make wheel)"
wheel=${wheels[0]}
echo "wheel: $(basename "$wheel")"

work=$(mktemp -d -t zendral-wheel-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
unset PYTHONPATH ZENDRAL_MESH_READER

# (a) What auditwheel sees in the wheel.
PATH="$root/.venv/bin:$PATH" auditwheel show "$wheel"

start=$SECONDS
"$PYTHON" -m venv env
env/bin/python -m pip install -q "$wheel"
echo "installed the wheel and its dependencies into a fresh environment: $((SECONDS - start)) s"

site=$(env/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
module=$(env/bin/python -c 'import pyzendral_core; print(pyzendral_core.__file__)')
package=$(env/bin/python -c 'import os, pyzendral; print(os.path.dirname(pyzendral.__file__))')
reader=$package/zendral-mesh-reader
case "$module" in "$site"/*) ;; *) fail "pyzendral_core comes from $module, not from the environment $site" ;; esac
case "$package" in "$site"/*) ;; *) fail "pyzendral comes from $package, not from the environment $site" ;; esac
[ -x "$reader" ] || fail "the mesh reader is missing from the installed package ($reader)"

# The libraries the wheel's manylinux policy lets it take from the system (auditwheel's own
# list for the wheel's tag) and the loader; anything else must come from the wheel.
tag=$(basename "$wheel" .whl)
tag=${tag##*-}
allowed=$("$root/.venv/bin/python" - "${tag%_x86_64}" <<'PY'
import json, pathlib, sys
import auditwheel
policies = json.loads((pathlib.Path(auditwheel.__file__).parent / "policy" / "manylinux-policy.json").read_text())
print(" ".join(next((p["lib_whitelist"] for p in policies if p["name"] == sys.argv[1]), [])))
PY
)
[ -n "$allowed" ] || fail "auditwheel has no manylinux policy named after the wheel's tag $tag"
allowed="$allowed linux-vdso.so.1 ld-linux-x86-64.so.2"
check_ldd() {
  local elf=$1 must=$2 listing line name target
  listing=$(ldd "$elf") || fail "ldd cannot read $elf"
  echo "--- ldd $(basename "$elf")"
  echo "$listing"
  ! grep -q "not found" <<<"$listing" || fail "$(basename "$elf") has libraries that resolve nowhere"
  while read -r line; do
    name=${line%% *}
    target=$(sed -n 's/.*=> \([^ ]*\) .*/\1/p' <<<"$line")
    [ -n "$target" ] || continue
    [[ " $allowed " == *" $name "* ]] && continue
    case "$target" in
      "$site"/*) ;;
      *) fail "$(basename "$elf") loads $name from $target, outside the installed wheel" ;;
    esac
  done <<<"$listing"
  local library
  for library in $must; do
    grep -Eq "^\s*${library}[^ ]* => $site/" <<<"$listing" ||
      fail "$(basename "$elf") does not load $library from inside the wheel"
  done
}
check_ldd "$module" "libgdcmMSFF libgdcmCommon libOpenEXR libImath"
check_ldd "$reader" "libassimp"

# (b) Renders from the installed wheel.
env/bin/zendral phantom phantom >/dev/null
env/bin/zendral render phantom --spp 2 -o phantom.png
env/bin/python - <<'EOF'
import numpy as np
import pyzendral
from PIL import Image

def lit(path):
    pixels = np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)
    return pixels.mean(axis=2).std() > 5.0   # an image of something, not one flat colour

assert lit("phantom.png"), "zendral render wrote a flat image of the phantom"
with pyzendral.Scene("phantom") as scene:
    image = scene.render(passes=2)
image.save("phantom_api.png")
assert lit("phantom_api.png"), "Scene.render gave a flat image of the phantom"
print("rendered the phantom with zendral render and with pyzendral.Scene")
EOF

# A tetrahedron through the installed mesh reader: named outright, then found beside the module.
cat > tetra.ply <<'EOF'
ply
format ascii 1.0
element vertex 4
property float x
property float y
property float z
element face 4
property list uchar int vertex_indices
end_header
0 0 0
40 0 0
0 40 0
0 0 40
3 0 2 1
3 0 1 3
3 0 3 2
3 1 2 3
EOF
ZENDRAL_MESH_READER=$reader env/bin/python -c '
import pyzendral_core
info = pyzendral_core.mesh_info("tetra.ply")
assert info["triangles"] == 4, info
print("the installed mesh reader read tetra.ply:", info)'
env/bin/zendral render phantom --spp 2 --renderer volume-surfaces --mesh tetra.ply:red -o phantom_mesh.png

real=$root/../shared/data/ct_pancreas_philips
if [ -d "$real" ]; then
  env/bin/zendral render "$real" --spp 2 -o ct_pancreas_philips.png
else
  echo "no $real here: the real CT render is skipped"
fi

# (c) Size and what dominates it.
env/bin/python - "$wheel" <<'EOF'
import os, sys, zipfile
path = sys.argv[1]
members = sorted(zipfile.ZipFile(path).infolist(), key=lambda m: -m.compress_size)
unpacked = sum(m.file_size for m in members)
print(f"{os.path.basename(path)}: {os.path.getsize(path) / 2**20:.1f} MiB, "
      f"{unpacked / 2**20:.1f} MiB unpacked, {len(members)} files; the largest (compressed, unpacked):")
for m in members[:12]:
    print(f"  {m.compress_size / 2**20:6.2f} MiB {m.file_size / 2**20:6.2f} MiB  {m.filename}")
EOF
echo "check_wheel: the wheel installs, loads its libraries from itself and renders"
