#!/usr/bin/env python3
"""Mutation campaign over every reader a user's file reaches (not run by CI or pytest).

Each run damages one small valid file (or one set of NumPy arguments), hands it to one route
in a child process (20 s, 4 GiB of address space) and sorts the outcome:

  crash    killed by a signal other than the timeout's
  hang     still running at the timeout
  flood    MemoryError, bad_alloc, "cannot allocate", the address-space limit, more than
           --flood-mib of resident memory, or more than 256 MiB written to a file
  unclear  a refusal that is not one line naming the file (or shows a traceback, an address,
           raw library text)
  ok       the input loaded and rendered, or was refused in one clear line

    .venv/bin/python tests/fuzz/campaign.py --runs 3000 --readers mesh,volume,array,envmap,scene,tf \
        --jobs 2 --out /tmp/campaign.json
    .venv/bin/python tests/fuzz/campaign.py --replay build/campaign/failures

Every failing input is kept with its stderr under --keep (default build/campaign/failures),
one folder per run holding case.json (the route and command) for --replay. Runs are
deterministic from --seed: run i of a reader is the same input whatever --jobs is.
"""

import argparse
import base64
import collections
import concurrent.futures
import gzip
import json
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

READERS = ("mesh", "volume", "array", "envmap", "scene", "tf")
TITLES = {
    "mesh": "mesh files (PLY ascii/binary, OBJ, STL, glTF/GLB)",
    "volume": "NIfTI, NRRD, MetaImage",
    "array": "NumPy arrays",
    "envmap": "environment images (EXR, HDR, PNG)",
    "scene": "scene files (--scene)",
    "tf": "transfer-function files",
}
CLASSES = ("crash", "hang", "flood", "unclear", "ok")
GIB = 1 << 30
MAX_OUTPUT_FILE = 256 << 20
FILM = ["--res", "128", "128", "--spp", "1", "--png", "campaign"]
BASE_VOLUME = "base.nii"   # the small valid volume routes render beside the damaged file

# Values that break the arithmetic of counts, sizes, offsets and spacings.
NUMBER_TOKENS = ("0", "-1", "1", "-0", "2", "255", "65535", "65536", "20000", "2147483647", "-2147483648",
                 "4294967295", "4294967296", "9223372036854775807", "99999999999999999999999", "1e9", "1e30",
                 "3.4e38", "1e308", "-1e308", "1e-300", "inf", "-inf", "nan", "1.5", "0.0001")
INT_VALUES = (0, 1, -1, 2, 3, 7, 8, 127, 128, 255, 256, 32767, 32768, 65535, 65536, 0x7FFFFFFF, 0x80000000,
              0xFFFFFFFF, 20000, 100000, 1 << 40)
FLOAT_VALUES = (0.0, -0.0, -1.0, 1e-30, 1e-300, 1e9, 3.4e38, 1e308, float("inf"), float("-inf"), float("nan"))

FLOOD_MARKERS = ("MemoryError", "bad_alloc", "cannot allocate", "Cannot allocate", "Unable to allocate",
                 "out of memory", "Out of memory")
UNCLEAR_MARKERS = ("Traceback", "ITK ERROR", "bad_alloc", "Error -3", "incompatible function arguments",
                   "terminate called", "Fatal Python error")
ADDRESS = re.compile(r"0x[0-9a-fA-F]{6,}")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")
LOCATION = re.compile(r" in \S+ at line \d+$")
NUMBER = re.compile(rb"(?<![A-Za-z_])[-+]?(?:\d+\.?\d*(?:[eE][-+]?\d+)?|\.\d+)")


# ----------------------------------------------------------------------------------------------
# Seeds: small valid files of every format, written by this script

CUBE_V = [(x, y, z) for z in (4.0, 20.0) for y in (4.0, 20.0) for x in (4.0, 20.0)]
CUBE_F = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
          (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]


def _normal(face):
    a, b, c = (CUBE_V[i] for i in face)
    u = [b[k] - a[k] for k in range(3)]
    v = [c[k] - a[k] for k in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    length = sum(x * x for x in n) ** 0.5 or 1.0
    return tuple(x / length for x in n)


def ply_ascii():
    lines = ["ply", "format ascii 1.0", "comment a cube in the patient frame", f"element vertex {len(CUBE_V)}",
             "property float x", "property float y", "property float z", f"element face {len(CUBE_F)}",
             "property list uchar int vertex_indices", "end_header"]
    lines += [f"{x} {y} {z}" for x, y, z in CUBE_V] + [f"3 {a} {b} {c}" for a, b, c in CUBE_F]
    return ("\n".join(lines) + "\n").encode()


def ply_binary(order="<"):
    name = "binary_little_endian" if order == "<" else "binary_big_endian"
    header = (f"ply\nformat {name} 1.0\nelement vertex {len(CUBE_V)}\nproperty float x\nproperty float y\n"
              f"property float z\nelement face {len(CUBE_F)}\nproperty list uchar int vertex_indices\n"
              "end_header\n").encode()
    body = b"".join(struct.pack(order + "3f", *v) for v in CUBE_V)
    body += b"".join(struct.pack(order + "B3i", 3, *f) for f in CUBE_F)
    return header + body


def obj():
    lines = ["# cube", "o cube"] + [f"v {x} {y} {z}" for x, y, z in CUBE_V]
    lines += ["vn 0 0 1", "vt 0 0"] + [f"f {a + 1} {b + 1} {c + 1}" for a, b, c in CUBE_F]
    return ("\n".join(lines) + "\n").encode()


def stl_ascii():
    out = ["solid cube"]
    for f in CUBE_F:
        out.append("  facet normal %g %g %g" % _normal(f))
        out.append("    outer loop")
        out += ["      vertex %g %g %g" % CUBE_V[i] for i in f]
        out += ["    endloop", "  endfacet"]
    out.append("endsolid cube")
    return ("\n".join(out) + "\n").encode()


def stl_binary():
    body = b"".join(struct.pack("<12fH", *_normal(f), *CUBE_V[f[0]], *CUBE_V[f[1]], *CUBE_V[f[2]], 0)
                    for f in CUBE_F)
    return b"campaign cube".ljust(80, b" ") + struct.pack("<I", len(CUBE_F)) + body


def _gltf_parts():
    positions = b"".join(struct.pack("<3f", *v) for v in CUBE_V)
    indices = b"".join(struct.pack("<3H", *f) for f in CUBE_F)
    indices += b"\0" * (-len(indices) % 4)
    blob = positions + indices
    doc = {
        "asset": {"version": "2.0"},
        "scene": 0, "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0, "name": "cube"}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "mode": 4}]}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": len(CUBE_V), "type": "VEC3",
             "min": [4.0, 4.0, 4.0], "max": [20.0, 20.0, 20.0]},
            {"bufferView": 1, "componentType": 5123, "count": 3 * len(CUBE_F), "type": "SCALAR"}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(positions), "target": 34962},
                        {"buffer": 0, "byteOffset": len(positions), "byteLength": 6 * len(CUBE_F),
                         "target": 34963}],
        "buffers": [{"byteLength": len(blob)}],
    }
    return doc, blob


def gltf_text(doc=None, blob=None):
    if doc is None:
        doc, blob = _gltf_parts()
    doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(blob).decode()
    return json.dumps(doc, indent=1).encode()


def glb(doc=None, blob=None):
    if doc is None:
        doc, blob = _gltf_parts()
    doc["buffers"][0].pop("uri", None)
    text = json.dumps(doc).encode()
    text += b" " * (-len(text) % 4)
    blob += b"\0" * (-len(blob) % 4)
    chunks = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(blob), b"BIN\0") + blob
    return struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks


def _volume_array():
    import numpy as np

    z, y, x = np.mgrid[0:16, 0:16, 0:16]
    ball = ((x - 7.5) ** 2 + (y - 7.5) ** 2 + (z - 7.5) ** 2) < 36
    return np.where(ball, 400, -1000).astype(np.int16) + (x * 3).astype(np.int16)


def write_volume_seeds(folder):
    """{name: {file name: bytes}} for each research-volume seed, written through the libraries
    users write them with."""
    import nibabel
    import numpy as np
    import SimpleITK as sitk

    array = _volume_array()
    affine = np.diag([1.5, 1.5, 2.0, 1.0])
    seeds = {}
    work = pathlib.Path(tempfile.mkdtemp(dir=folder))
    image = nibabel.Nifti1Image(np.transpose(array, (2, 1, 0)), affine)
    image.header.set_qform(affine, 1)
    image.header.set_sform(affine, 1)
    for name in ("fuzzed_volume.nii", "fuzzed_volume.nii.gz"):
        nibabel.save(image, str(work / name))
        seeds[name.split(".", 1)[1].replace(".", "_")] = {name: (work / name).read_bytes()}
    itk = sitk.GetImageFromArray(array)
    itk.SetSpacing((1.5, 1.5, 2.0))
    itk.SetOrigin((-12.0, -12.0, -16.0))
    sitk.WriteImage(itk, str(work / "fuzzed_volume.nrrd"))
    seeds["nrrd_raw"] = {"fuzzed_volume.nrrd": (work / "fuzzed_volume.nrrd").read_bytes()}
    sitk.WriteImage(itk, str(work / "gz.nrrd"), True)
    seeds["nrrd_gzip"] = {"fuzzed_volume.nrrd": (work / "gz.nrrd").read_bytes()}
    header = (b"NRRD0004\ntype: short\ndimension: 3\nspace: left-posterior-superior\nsizes: 16 16 16\n"
              b"space directions: (1.5,0,0) (0,1.5,0) (0,0,2)\nkinds: domain domain domain\n"
              b"encoding: ascii\nspace origin: (-12,-12,-16)\n\n")
    seeds["nrrd_ascii"] = {"fuzzed_volume.nrrd": header + " ".join(map(str, array.ravel().tolist())).encode() + b"\n"}
    sitk.WriteImage(itk, str(work / "fuzzed_volume.mha"))
    seeds["mha"] = {"fuzzed_volume.mha": (work / "fuzzed_volume.mha").read_bytes()}
    sitk.WriteImage(itk, str(work / "fuzzed_volume.mhd"))
    raw_name = re.search(rb"ElementDataFile = (\S+)", (work / "fuzzed_volume.mhd").read_bytes()).group(1).decode()
    seeds["mhd_raw"] = {"fuzzed_volume.mhd": (work / "fuzzed_volume.mhd").read_bytes(),
                        raw_name: (work / raw_name).read_bytes()}
    labels = nibabel.Nifti1Image(np.transpose((array > 0).astype(np.uint8) * 2, (2, 1, 0)), affine)
    nibabel.save(labels, str(work / "labels.nii"))
    extra = {"base": (work / "fuzzed_volume.nii").read_bytes(), "labels": (work / "labels.nii").read_bytes(),
             "raw16": array[:8].astype("<i2").tobytes()}
    shutil.rmtree(work)
    return seeds, extra


def exr_bytes(folder):
    import numpy as np
    import OpenEXR

    v, u = np.mgrid[0:16, 0:32]
    image = np.stack([u / 31.0, v / 15.0, np.full(u.shape, 0.5)], axis=-1).astype(np.float32) * 2.0
    path = pathlib.Path(tempfile.mkstemp(suffix=".exr", dir=folder)[1])
    header = {"compression": OpenEXR.ZIP_COMPRESSION, "type": OpenEXR.scanlineimage}
    with OpenEXR.File(header, {"RGB": image}) as file:
        file.write(str(path))
    data = path.read_bytes()
    path.unlink()
    return data


def _rgbe(r, g, b):
    import math

    top = max(r, g, b)
    if top < 1e-32:
        return (0, 0, 0, 0)
    mantissa, exponent = math.frexp(top)
    scale = mantissa * 256.0 / top
    return (int(r * scale), int(g * scale), int(b * scale), exponent + 128)


def hdr_bytes(rle=True, width=32, height=16):
    """A Radiance picture; with rle, new-style run-length scanlines (runs and literal spans)."""
    out = bytearray(b"#?RADIANCE\n# campaign seed\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n")
    out += f"-Y {height} +X {width}\n".encode()
    for y in range(height):
        pixels = [_rgbe(1.0 + (x // 8), 0.5 * y / height + 0.1, 0.25) for x in range(width)]
        if not rle:
            out += bytes(c for p in pixels for c in p)
            continue
        out += bytes((2, 2, width >> 8, width & 255))
        for channel in range(4):
            values = [p[channel] for p in pixels]
            x = 0
            while x < width:
                run = 1
                while x + run < width and run < 127 and values[x + run] == values[x]:
                    run += 1
                if run >= 3:
                    out += bytes((128 + run, values[x]))
                    x += run
                else:
                    span = min(width - x, 2)
                    out += bytes((span,)) + bytes(values[x:x + span])
                    x += span
    return bytes(out)


def png_bytes(folder):
    from PIL import Image

    image = Image.new("RGB", (32, 16))
    image.putdata([(x * 8, y * 16, 128) for y in range(16) for x in range(32)])
    path = pathlib.Path(tempfile.mkstemp(suffix=".png", dir=folder)[1])
    image.save(path)
    data = path.read_bytes()
    path.unlink()
    return data


def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def big_png(width, height, cache):
    """A valid grey PNG of width x height zero pixels: a few hundred kB that promise gigabytes."""
    path = cache / f"big_{width}x{height}.png"
    if path.exists():
        return path.read_bytes()
    packer = zlib.compressobj(9)
    row = b"\0" * (width + 1)
    parts = []
    for _ in range(height):
        parts.append(packer.compress(row))
    parts.append(packer.flush())
    data = (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + _png_chunk(b"IDAT", b"".join(parts)) + _png_chunk(b"IEND", b""))
    path.write_bytes(data)
    return data


SCENE_SEEDS = {
    "close_up": ("[camera]\nexposure = 0.85\nfov = 20.0\n[film]\nwidth = 128\nheight = 128\n[volume]\n"
                 "bound = [0.2, 0.0, 0.0, 0.8, 1.0, 0.6]\n[transfer_function]\npreset = \"CT-Bone\"\n"),
    "sky": ("[visualizer]\nrendererType = 1\n[film]\nwidth = 128\nheight = 128\n[environment]\n"
            "useEnvironmentMap = 1\nlightMode = 1\nbackgroundMode = 1\nlightFilePath = \"sky.exr\"\n"
            "lightRotation = [0.0, 90.0]\nscale = [1.5, 1.0]\n[[vis_light]]\nkind = \"directional\"\n"
            "intensity = 2.0\ntheta = 60.0\nphi = 200.0\n"),
    "raw": ("[film]\nwidth = 128\nheight = 128\n[volume]\nresolution_load = [16, 16, 8]\n"
            "voxelPacing_load = [0.8, 0.8, 1.5]\n[[volume_file]]\nVolumeType = 0\nfileType = 0\n"
            "filePath = \"head.raw\"\ndataFormat = 3\n[transfer_function]\npreset = \"CT-Bone\"\n"),
    "meshes": ("[visualizer]\nrendererType = 6\n[film]\nwidth = 128\nheight = 128\n[[mesh]]\nfile = \"cube.obj\"\n"
               "color = [0.8, 0.2, 0.2]\nframe = \"LPS\"\nscale = [1.0, 1.0, 1.0]\n[[sphere]]\n"
               "center = [8.0, 8.0, 8.0]\nradius = 3.0\ncolor = [0.2, 0.2, 0.8]\n"),
    "labels": ("[film]\nwidth = 128\nheight = 128\n[render]\nlabels = \"labels.nii\"\nshow = [2]\nmode = \"colour\"\n"
               "spp = 4\nseed = 7\n"),
}


def build_seeds(folder):
    """{reader: {seed name: {"files": {name: bytes}, "main": name, ...}}}."""
    folder.mkdir(parents=True, exist_ok=True)
    volumes, extra = write_volume_seeds(folder)
    seeds = {reader: {} for reader in READERS}
    for name, data in (("ply_ascii", ply_ascii()), ("ply_binary", ply_binary()), ("ply_binary_be", ply_binary(">")),
                       ("obj", obj()), ("stl_ascii", stl_ascii()), ("stl_binary", stl_binary()),
                       ("gltf", gltf_text()), ("glb", glb())):
        ext = {"ply": "ply", "obj": "obj", "stl": "stl", "gltf": "gltf", "glb": "glb"}[name.split("_")[0]]
        seeds["mesh"][name] = {"files": {f"fuzzed_mesh.{ext}": data}, "main": f"fuzzed_mesh.{ext}"}
    for name, files in volumes.items():
        main = next(n for n in files if not n.endswith(".raw"))
        seeds["volume"][name] = {"files": files, "main": main}
    seeds["volume_extra"] = extra
    exr = exr_bytes(folder)
    for name, data, ext in (("exr", exr, "exr"), ("hdr_rle", hdr_bytes(True), "hdr"),
                            ("hdr_flat", hdr_bytes(False), "hdr"), ("png", png_bytes(folder), "png")):
        seeds["envmap"][name] = {"files": {f"fuzzed_env.{ext}": data}, "main": f"fuzzed_env.{ext}"}
    companions = {"sky": {"sky.exr": exr}, "raw": {"head.raw": extra["raw16"]}, "meshes": {"cube.obj": obj()},
                  "labels": {"labels.nii": extra["labels"]}}
    for name, text in SCENE_SEEDS.items():
        files = {"fuzzed_scene.toml": text.encode(), **companions.get(name, {})}
        seeds["scene"][name] = {"files": files, "main": "fuzzed_scene.toml", "no_input": name == "raw"}
    presets = pathlib.Path(__file__).resolve().parents[2] / "pyzendral" / "presets"
    for path in sorted(presets.glob("*.txt")):
        seeds["tf"][path.stem] = {"files": {"fuzzed_tf.txt": path.read_bytes()}, "main": "fuzzed_tf.txt"}
    return seeds


# ----------------------------------------------------------------------------------------------
# Mutations

def _pos(rng, data, header_bias=512):
    if not data:
        return 0
    if rng.random() < 0.5:
        return rng.randrange(min(len(data), header_bias))
    return rng.randrange(len(data))


def flip_bytes(data, rng):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 4, 16))):
        if data:
            data[_pos(rng, data)] = rng.randrange(256)
    return bytes(data), "byte flips"


def flip_bits(data, rng):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 3, 8))):
        if data:
            data[_pos(rng, data)] ^= 1 << rng.randrange(8)
    return bytes(data), "bit flips"


def truncate(data, rng):
    cut = _pos(rng, data) if rng.random() < 0.7 else max(0, len(data) - rng.randrange(1, 64))
    return data[:cut], f"truncated at {cut}"


def insert_run(data, rng):
    at = _pos(rng, data)
    size = rng.choice((1, 4, 16, 256, 4096))
    run = bytes(rng.randrange(256) for _ in range(size)) if rng.random() < 0.5 else bytes((rng.randrange(256),)) * size
    return data[:at] + run + data[at:], f"{size} bytes inserted at {at}"


def delete_run(data, rng):
    at = _pos(rng, data)
    size = rng.choice((1, 4, 16, 256))
    return data[:at] + data[at + size:], f"{size} bytes deleted at {at}"


def overwrite_int(data, rng):
    if len(data) < 8:
        return flip_bytes(data, rng)
    at = _pos(rng, data[:-8] or data)
    size = rng.choice((1, 2, 4, 8))
    value = rng.choice(INT_VALUES) & ((1 << (8 * size)) - 1)
    raw = value.to_bytes(size, rng.choice(("little", "big")))
    return data[:at] + raw + data[at + size:], f"{size}-byte integer {value} at {at}"


BYTE_MUTATIONS = (flip_bytes, flip_bits, truncate, insert_run, delete_run, overwrite_int)


def text_number(data, rng, limit=None):
    """One number in the text (or in its first `limit` bytes) replaced by an edge value."""
    region = data if limit is None else data[:limit]
    found = list(NUMBER.finditer(region))
    if not found:
        return flip_bytes(data, rng)
    match = rng.choice(found[:4000])
    token = rng.choice(NUMBER_TOKENS)
    return data[:match.start()] + token.encode() + data[match.end():], f"number {match.group().decode()!r} -> {token}"


def duplicate_lines(data, rng):
    """A line or a block of lines repeated, up to a few MB."""
    lines = data.split(b"\n")
    if len(lines) < 2:
        return insert_run(data, rng)
    start = rng.randrange(len(lines))
    length = rng.choice((1, 1, 2, 5, 12))
    block = lines[start:start + length]
    copies = rng.choice((2, 10, 1000, 20000, 200000))
    copies = max(1, min(copies, (8 << 20) // max(1, len(b"\n".join(block)) + 1)))
    new = lines[:start] + block * copies + lines[start + length:]
    return b"\n".join(new), f"lines {start}..{start + length - 1} repeated {copies} times"


def header_limit(data, marker):
    at = data.find(marker)
    return None if at < 0 else at + len(marker)


def binary_fields(data, fields, rng, byte_order="<"):
    """One binary header field (offset, struct code) set to an edge value."""
    fields = [(o, c) for o, c in fields if o + struct.calcsize(c) <= len(data)]
    if not fields:
        return flip_bytes(data, rng)
    offset, code = rng.choice(fields)
    if code in "fd":
        value = rng.choice(FLOAT_VALUES + (1.0, 2.0))
    else:
        bits = 8 * struct.calcsize(code)
        value = rng.choice(INT_VALUES + (-1, -2, -32768)) % (1 << bits)
        if code.islower():
            value = value - (1 << bits) if value >= 1 << (bits - 1) else value
    try:
        raw = struct.pack(byte_order + code, value)
    except OverflowError:   # 1e308 as a float32: its nearest, infinity
        raw = struct.pack(byte_order + code, value * float("inf"))
    return data[:offset] + raw + data[offset + len(raw):], f"field at {offset} ({code}) -> {value}"


NIFTI_FIELDS = ([(0, "i")] + [(40 + 2 * k, "h") for k in range(8)] + [(70, "h"), (72, "h")]
                + [(76 + 4 * k, "f") for k in range(8)] + [(108, "f"), (112, "f"), (116, "f"), (252, "h"),
                                                            (254, "h")]
                + [(256 + 4 * k, "f") for k in range(6)] + [(280 + 4 * k, "f") for k in range(12)])


def mutate_nifti(data, rng, compressed):
    raw = gzip.decompress(data) if compressed else data
    roll = rng.random()
    if roll < 0.55:
        raw, what = binary_fields(raw, NIFTI_FIELDS, rng)
    elif roll < 0.7:
        raw, what = overwrite_int(raw, rng)
    elif compressed:
        return rng.choice(BYTE_MUTATIONS)(data, rng)   # damage the gzip stream itself
    else:
        raw, what = rng.choice(BYTE_MUTATIONS)(raw, rng)
    return (gzip.compress(raw, 6) if compressed else raw), what


def mutate_text_header(data, rng, end_marker, replacements):
    """Header lines of NRRD, MetaImage, PLY: a value swapped, a number set to an edge value."""
    limit = header_limit(data, end_marker) if end_marker else None
    roll = rng.random()
    if roll < 0.35 and replacements:
        pattern, values = rng.choice(replacements)
        value = rng.choice(values)
        new, count = re.subn(pattern, value.encode(), data, count=1)
        if count:
            return new, f"{pattern.decode()} -> {value}"
    if roll < 0.75:
        return text_number(data, rng, limit)
    if roll < 0.85:
        return duplicate_lines(data, rng)
    return rng.choice(BYTE_MUTATIONS)(data, rng)


NRRD_SWAPS = [
    (rb"(?m)^encoding: \S+", ("encoding: ascii", "encoding: text", "encoding: raw", "encoding: gzip",
                              "encoding: bzip2", "encoding: hex", "encoding: zzz")),
    (rb"(?m)^type: \S+", ("type: double", "type: uchar", "type: int64", "type: block", "type: float", "type: foo")),
    (rb"(?m)^dimension: \d+", ("dimension: 0", "dimension: -1", "dimension: 100", "dimension: 1", "dimension: 4")),
    (rb"(?m)^endian: \S+", ("endian: big",)),
    (rb"(?m)^space origin: .*", ("space origin: (nan,nan,nan)", "space origin: (1e308,0,0)", "space origin: ()")),
    (rb"(?m)^space directions: .*", ("space directions: (0,0,0) (0,0,0) (0,0,0)", "space directions: none none none",
                                     "space directions: (1e308,0,0) (0,1,0) (0,0,1)",
                                     "space directions: (nan,0,0) (0,1,0) (0,0,1)")),
    (rb"(?m)^sizes: .*", ("sizes: 16 16", "sizes: 0 16 16", "sizes: 65536 65536 65536", "sizes: -1 16 16")),
    (rb"(?m)^kinds: .*", ("kinds: RGB-color domain domain", "kinds: ???")),
]
NRRD_DETACHED = [(rb"(?m)^encoding: ", ("data file: /dev/zero\nencoding: ", "data file: LIST\nencoding: ",
                                        "data file: missing%03d.raw 0 99 1\nencoding: "))]
META_SWAPS = [
    (rb"(?m)^NDims = \d+", ("NDims = -1", "NDims = 0", "NDims = 100", "NDims = 2", "NDims = 4")),
    (rb"(?m)^ElementType = \S+", ("ElementType = MET_DOUBLE", "ElementType = MET_OTHER", "ElementType = MET_STRING",
                                  "ElementType = MET_UCHAR", "ElementType = MET_LONG_LONG", "ElementType = zzz")),
    (rb"(?m)^ElementSpacing = .*", ("ElementSpacing = 1e308 1 1", "ElementSpacing = 0 0 0",
                                    "ElementSpacing = nan 1 1", "ElementSpacing = 1e9 1e9 1e9", "ElementSpacing = -1")),
    (rb"(?m)^DimSize = .*", ("DimSize = 0 16 16", "DimSize = 65536 65536 65536", "DimSize = -1 16 16", "DimSize = 16")),
    (rb"(?m)^ElementDataFile = \S+", ("ElementDataFile = /dev/zero", "ElementDataFile = LIST",
                                      "ElementDataFile = missing.raw", "ElementDataFile = fuzzed_volume.mhd")),
    (rb"(?m)^BinaryDataByteOrderMSB = \S+", ("BinaryDataByteOrderMSB = True",)),
    (rb"(?m)^CompressedData = \S+", ("CompressedData = True",)),
    (rb"(?m)^TransformMatrix = .*", ("TransformMatrix = 0 0 0 0 0 0 0 0 0", "TransformMatrix = nan 0 0 0 1 0 0 0 1")),
    (rb"(?m)^ElementNumberOfChannels = \d+", ("ElementNumberOfChannels = 0", "ElementNumberOfChannels = 100000")),
]
META_ADDITIONS = [(rb"(?m)^NDims", ("HeaderSize = -1\nNDims", "HeaderSize = 1000000000\nNDims",
                                    "ElementNumberOfChannels = 65536\nNDims", "CompressedData = True\nNDims"))]
PLY_SWAPS = [
    (rb"(?m)^format \S+", ("format binary_big_endian", "format binary_little_endian", "format ascii")),
    (rb"(?m)^end_header\n", ("",)),
    (rb"(?m)^element vertex \d+", ("element vertex 0", "element vertex 4294967295", "element vertex -1",
                                   "element vertex 99999999")),
    (rb"(?m)^element face \d+", ("element face 0", "element face 4294967295", "element face 1000000000")),
    (rb"(?m)^property list uchar int", ("property list uint int", "property list uchar double",
                                        "property list int int", "property list uchar uchar")),
]


def mutate_ply(data, rng):
    roll = rng.random()
    binary = b"format binary" in data[:200]
    end = data.find(b"end_header\n") + len(b"end_header\n")
    if roll < 0.12:
        # A face past the vertex count, or a face with no indices.
        if binary:
            order = "<" if b"little" in data[:200] else ">"
            face_start = end + 12 * len(CUBE_V)
            k = rng.randrange(len(CUBE_F))
            at = face_start + 13 * k
            if rng.random() < 0.5:
                value = rng.choice((8, 1000, 2 ** 31 - 1, -1, -2 ** 31))
                return (data[:at + 1] + struct.pack(order + "i", value) + data[at + 5:],
                        f"face {k} index -> {value}")
            return data[:at] + b"\0" + data[at + 1:], f"face {k} count -> 0"
        text = data.split(b"\n")
        k = len(text) - 2 - rng.randrange(len(CUBE_F))
        text[k] = rng.choice((b"3 0 1 1000", b"3 0 1 -1", b"0", b"3 0 1 4294967296", b"255 0 1 2", b"3 0 1"))
        return b"\n".join(text), f"face line {k} -> {text[k].decode()}"
    if binary and roll < 0.5:
        return rng.choice(BYTE_MUTATIONS)(data, rng)
    return mutate_text_header(data, rng, b"end_header\n", PLY_SWAPS)


def mutate_obj(data, rng):
    roll = rng.random()
    if roll < 0.08:
        count = rng.choice((1000, 200000))
        face = b"f " + b" ".join(str(1 + i % 8).encode() for i in range(count))
        return data + face + b"\n", f"face with {count} vertices"
    if roll < 0.16:
        line = rng.choice((b"f 1 2 100000", b"f 1 2 -100", b"f 0 0 0", b"f", b"f 1//1 2//999 3//1", b"v nan nan nan",
                           b"v 1e308 1e308 1e308", b"mtllib /dev/zero", b"mtllib missing.mtl", b"usemtl x",
                           b"f 1/99999999999999999999 2 3"))
        return data + line + b"\n", f"line added: {line.decode()}"
    if roll < 0.55:
        return text_number(data, rng)
    if roll < 0.7:
        return duplicate_lines(data, rng)
    return rng.choice(BYTE_MUTATIONS)(data, rng)


def mutate_stl(data, rng):
    if data.startswith(b"solid"):
        roll = rng.random()
        if roll < 0.5:
            return text_number(data, rng)
        if roll < 0.65:
            return duplicate_lines(data, rng)
        return rng.choice(BYTE_MUTATIONS)(data, rng)
    if rng.random() < 0.4:
        return binary_fields(data, [(80, "I")], rng)
    if rng.random() < 0.3:
        return data[:rng.randrange(80, len(data))], "truncated body"
    return rng.choice(BYTE_MUTATIONS)(data, rng)


def _deep_nodes(doc, depth):
    doc["nodes"] = [{"children": [i + 1]} for i in range(depth)] + [{"mesh": 0}]
    doc["scenes"] = [{"nodes": [0]}]


def mutate_gltf_doc(doc, blob, rng):
    roll = rng.randrange(12)
    if roll == 0:
        depth = rng.choice((1000, 50000))
        _deep_nodes(doc, depth)
        return f"node chain {depth} deep"
    if roll == 1:
        depth = rng.choice((2000, 100000))
        doc["extras"] = "@@NEST@@"
        doc["__nest__"] = depth
        return f"JSON nested {depth} deep"
    if roll == 2:
        doc["accessors"][0]["sparse"] = {"count": rng.choice((1, 8, 100000)),
                                         "indices": {"bufferView": 1, "componentType": 5123},
                                         "values": {"bufferView": 0, "byteOffset": rng.choice((0, 96, 1 << 30))}}
        return "sparse accessor"
    if roll == 3:
        doc["nodes"][0]["children"] = [0]
        return "node cycle"
    if roll == 4:
        doc["buffers"][0]["uri"] = rng.choice(("/dev/zero", "missing.bin", "../../../../etc/passwd",
                                               "data:application/octet-stream;base64,@@@", "file:///dev/urandom"))
        return f"buffer uri {doc['buffers'][0]['uri']}"
    if roll == 5:
        doc["meshes"][0]["primitives"] *= rng.choice((1000, 100000))
        return "primitives repeated"
    targets = [("accessors", 0, "count"), ("accessors", 1, "count"), ("accessors", 0, "byteOffset"),
               ("accessors", 1, "componentType"), ("accessors", 0, "componentType"), ("bufferViews", 0, "byteLength"),
               ("bufferViews", 1, "byteOffset"), ("bufferViews", 0, "byteStride"), ("buffers", 0, "byteLength"),
               ("meshes", 0, None), ("nodes", 0, "mesh"), ("accessors", 1, "bufferView")]
    table, index, key = rng.choice(targets)
    value = rng.choice((0, -1, 1, 4294967295, 2 ** 31, 1e308, float("nan"), 10 ** 30, "x", None, [], 5121, 5130))
    if key is None:
        doc[table][index]["primitives"][0]["mode"] = value
        return f"primitive mode -> {value}"
    doc[table][index][key] = value
    return f"{table}[{index}].{key} -> {value}"


def _dump_gltf(doc):
    depth = doc.pop("__nest__", None)
    text = json.dumps(doc).encode()
    if depth:
        text = text.replace(b'"@@NEST@@"', b"[" * depth + b"]" * depth)
    return text


def mutate_gltf(data, rng, binary):
    if rng.random() < 0.45:
        if binary and rng.random() < 0.5:
            length = struct.unpack_from("<I", data, 12)[0] if len(data) >= 16 else 0
            return binary_fields(data, [(4, "I"), (8, "I"), (12, "I"), (20 + length, "I")], rng)
        return rng.choice(BYTE_MUTATIONS + (text_number,))(data, rng)
    doc, blob = _gltf_parts()
    what = mutate_gltf_doc(doc, blob, rng)
    if binary:
        text = _dump_gltf(doc)
        text += b" " * (-len(text) % 4)
        chunks = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(blob), b"BIN\0") + blob
        return struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks, what
    if not what.startswith("buffer uri"):
        doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(blob).decode()
    return _dump_gltf(doc), what


def exr_fields(data):
    """(offset, code) of the EXR header's numbers: windows, compression, line order, the first
    chunk offsets."""
    fields, at = [], 8
    try:
        while at < len(data) and data[at] != 0:
            name_end = data.index(b"\0", at)
            type_end = data.index(b"\0", name_end + 1)
            kind = data[name_end + 1:type_end]
            size = struct.unpack_from("<i", data, type_end + 1)[0]
            fields.append((type_end + 1, "i"))
            value = type_end + 5
            if kind == b"box2i":
                fields += [(value + 4 * k, "i") for k in range(4)]
            elif kind in (b"compression", b"lineOrder"):
                fields.append((value, "B"))
            elif kind in (b"float", b"v2f"):
                fields.append((value, "f"))
            elif kind == b"chlist":
                fields += [(value + k, "i") for k in range(0, min(size, 48), 4)]
            at = value + size
        fields += [(at + 1 + 8 * k, "q") for k in range(4)]
    except (ValueError, struct.error):
        pass
    return fields


def mutate_env(name, data, rng, cache):
    roll = rng.random()
    if name == "png":
        if roll < 0.06:
            width, height = rng.choice(((20000, 10000), (65535, 16384), (16384, 16384)))
            return big_png(width, height, cache), f"valid PNG of {width} x {height}"
        if roll < 0.5:
            new, what = binary_fields(data, [(16, "I"), (20, "I"), (24, "B"), (25, "B"), (26, "B"), (27, "B"),
                                             (28, "B"), (33, "I")], rng, ">")
            if rng.random() < 0.8:   # a correct CRC, so the decoder believes the header
                new = new[:29] + struct.pack(">I", zlib.crc32(new[12:29]) & 0xFFFFFFFF) + new[33:]
            return new, what
        return rng.choice(BYTE_MUTATIONS)(data, rng)
    if name == "exr":
        if roll < 0.5:
            return binary_fields(data, exr_fields(data), rng)
        return rng.choice(BYTE_MUTATIONS)(data, rng)
    # Radiance HDR
    header_end = data.find(b"\n\n") + 2
    body = data.index(b"\n", header_end) + 1
    if roll < 0.3:
        cut = rng.randrange(body, len(data))
        return data[:cut], f"pixels truncated at {cut}"
    if roll < 0.5:
        return text_number(data, rng, body)
    if roll < 0.6:
        swap = rng.choice((b"FORMAT=32-bit_rle_xyze", b"FORMAT=zzz", b"", b"FORMAT=32-bit_rle_rgbe\n" * 1000))
        return data.replace(b"FORMAT=32-bit_rle_rgbe", swap, 1), "format line swapped"
    if roll < 0.7:
        at = body + rng.randrange(0, 64)
        return data[:at] + bytes((rng.choice((0, 128, 255, 2)),)) + data[at + 1:], f"run byte at {at}"
    return rng.choice(BYTE_MUTATIONS)(data, rng)


def mutate_toml(data, rng):
    roll = rng.random()
    if roll < 0.3:
        return text_number(data, rng)
    if roll < 0.45:
        return duplicate_lines(data, rng)
    if roll < 0.6:
        tables = re.findall(rb"(?ms)^\[\[?[a-z_]+\]\]?\n(?:[^\[].*?\n)*", data)
        if tables:
            block = rng.choice(tables)
            copies = rng.choice((2, 100, 20000))
            if block.startswith(b"[["):
                title = block.split(b"\n")[0].decode()
                return data + block * copies, f"table {title} repeated {copies} times"
    if roll < 0.7:
        key = rng.choice((b"show", b"bound", b"position", b"lightRotation", b"resolution_load"))
        count = rng.choice((1000, 1000000))
        line = key + b" = [" + b"1, " * count + b"1]\n"
        if b"[render]\n" in data:   # a second [render] table would be refused before the list is read
            return data.replace(b"[render]\n", b"[render]\n" + line, 1), f"{key.decode()} list of {count}"
        return data + b"\n[render]\n" + line, f"{key.decode()} list of {count}"
    if roll < 0.78:
        line = rng.choice((b"a = " + b"[" * 5000 + b"]" * 5000, b"x = \"\\ud800\"", b"[camera]\nfov = 1e309",
                           b"[film]\nwidth = 99999999999999999999999", b"[[vis_light]]\nkind = \"point\"\n" * 1000,
                           b"[[volume_file]]\nfilePath = \"/dev/zero\"\nfileType = 0\ndataFormat = 3",
                           b"[transfer_function]\nfile = \"/dev/zero\"", b"[environment]\nlightFilePath = \"/dev/zero\"",
                           b"[[mesh]]\nfile = \"/dev/zero\"", b"[render]\ninput = \"/dev/zero\""))
        return data + b"\n" + line + b"\n", f"added {line[:40]!r}"
    if roll < 0.9:
        values = (b"nan", b"inf", b"-inf", b"1e308", b"-1", b"0", b"2147483648", b"\"x\"", b"[]", b"true", b"{}")
        lines = data.split(b"\n")
        k = rng.randrange(len(lines))
        if b" = " in lines[k]:
            value = rng.choice(values)
            lines[k] = lines[k].split(b" = ")[0] + b" = " + value
            return b"\n".join(lines), f"line {k} value -> {value.decode()}"
    return rng.choice(BYTE_MUTATIONS)(data, rng)


def mutate_tf(data, rng):
    roll = rng.random()
    if roll < 0.4:
        return text_number(data, rng)
    if roll < 0.55:
        return duplicate_lines(data, rng)
    if roll < 0.65:
        block = re.search(rb"(?s)NormalizedIntensity.*?HG_Phase[^\n]*\n", data)
        if block:
            copies = rng.choice((2, 1000, 100000))
            at = block.end()
            return data[:at] + block.group() * copies + data[at:], f"node repeated {copies} times"
    if roll < 0.75:
        token = rng.choice((b"1e999", b"-1e999", b"99999999999999999999999999999999999999999" * 10, b"nan", b"0x10",
                            b"1,5", b"\xff\xfe"))
        found = list(NUMBER.finditer(data))
        if found:
            m = rng.choice(found)
            return data[:m.start()] + token + data[m.end():], f"number -> {token[:20]!r}"
    return rng.choice(BYTE_MUTATIONS)(data, rng)


def mutate_volume(seed_name, seed, rng):
    files = dict(seed["files"])
    main = seed["main"]
    if seed_name in ("nii", "nii_gz"):
        files[main], what = mutate_nifti(files[main], rng, seed_name == "nii_gz")
        return files, what
    if seed_name.startswith("nrrd"):
        end = files[main].find(b"\n\n")
        roll = rng.random()
        if roll < 0.08:
            new, what = mutate_text_header(files[main], rng, None, NRRD_DETACHED)
        elif roll < 0.7:
            new, what = mutate_text_header(files[main], rng, b"\n\n", NRRD_SWAPS)
        elif seed_name == "nrrd_gzip" or end < 0:
            new, what = rng.choice(BYTE_MUTATIONS)(files[main], rng)
        else:   # damage in the data, past the header
            head, body = files[main][:end + 2], files[main][end + 2:]
            body, what = rng.choice(BYTE_MUTATIONS)(body, rng)
            new, what = head + body, "data: " + what
        files[main] = new
        return files, what
    if seed_name == "mhd_raw" and rng.random() < 0.2:
        raw = next(n for n in files if n.endswith(".raw"))
        files[raw], what = rng.choice((truncate, insert_run, flip_bytes))(files[raw], rng)
        return files, "raw file: " + what
    data = files[main]
    roll = rng.random()
    if roll < 0.1:
        new, what = mutate_text_header(data, rng, None, META_ADDITIONS)
    elif roll < 0.75:
        new, what = mutate_text_header(data, rng, b"ElementDataFile", META_SWAPS)
    else:
        new, what = rng.choice(BYTE_MUTATIONS)(data, rng)
    files[main] = new
    return files, what


SPECIAL = ("fifo", "dir", "devzero", "empty")


def mutate_file_case(reader, seeds, rng, cache):
    name = rng.choice(sorted(seeds[reader]))
    seed = seeds[reader][name]
    main = seed["main"]
    if rng.random() < 0.02:
        special = rng.choice(SPECIAL)
        files = dict(seed["files"])
        files[main] = {"special": special}
        return name, files, f"the file is {special}"
    files = dict(seed["files"])
    try:
        return name, *_mutate_seed(reader, name, seed, files, rng, cache)
    except Exception as error:   # a mutator's own fault must not end a long campaign: report it, damage bytes instead
        print(f"campaign: the {reader} mutator failed on {name}: {type(error).__name__}: {error}", file=sys.stderr)
        files[main], what = flip_bytes(seed["files"][main], rng)
        return name, files, what


def _mutate_seed(reader, name, seed, files, rng, cache):
    main = seed["main"]
    data = files[main]
    if reader == "mesh":
        kind = name.split("_")[0]
        if kind == "ply":
            files[main], what = mutate_ply(data, rng)
        elif kind == "obj":
            files[main], what = mutate_obj(data, rng)
        elif kind == "stl":
            files[main], what = mutate_stl(data, rng)
        else:
            files[main], what = mutate_gltf(data, rng, kind == "glb")
    elif reader == "volume":
        files, what = mutate_volume(name, seed, rng)
    elif reader == "envmap":
        files[main], what = mutate_env(name.split("_")[0], data, rng, cache)
    elif reader == "scene":
        files[main], what = mutate_toml(data, rng)
    else:
        files[main], what = mutate_tf(data, rng)
    return files, what


# NumPy arguments: one to three of them set to edge values.
ARRAY_BASE = {"shape": [8, 8, 8], "dtype": "int16", "fill": "ramp", "layout": "c", "spacing": [1.0, 1.0, 1.0],
              "origin": [0.0, 0.0, 0.0], "direction": [[1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0]], "modality": "CT",
              "res": [128, 128]}
EDGE = (0.0, -1.0, 1e-30, 1e-300, 1e9, 3.4e38, 1e308, float("inf"), float("-inf"), float("nan"))
ARRAY_MUTATIONS = {
    "shape": [[0, 8, 8], [1, 1, 1], [8, 8], [8], [], [2, 2, 2, 2], [1, 1, 100000], [100000, 1, 1], [3, 5, 7],
              [1024, 1024, 1024], [65536, 65536, 2], [2, 2, 2 ** 40]],
    "dtype": ["bool", "int8", "uint8", "uint16", "int32", "uint32", "int64", "uint64", "float16", "float32",
              "float64", "complex64", "object", "<U4", "datetime64[s]", "V4", ">i2", ">f8"],
    "fill": ["nan", "inf", "-inf", "max", "min", "zeros", "random", "one_nan"],
    "layout": ["f", "reversed", "strided", "broadcast", "readonly", "nested_list"],
    "spacing": [None, [], [1.0, 1.0], [1.0, 1.0, 1.0, 1.0], "abc", ["1", "1", "1"], 5, [[1, 1, 1]]],
    "origin": [None, [1e308, 0, 0], [float("nan")] * 3, [0, 0], "x", [1e9, 1e9, 1e9], [float("inf"), 0, 0]],
    "direction": [None, [[0] * 3] * 3, [[float("nan")] * 3] * 3, [[1, 0, 0], [1, 0, 0], [0, 0, 1]], [[1, 0], [0, 1]],
                  [1, 0, 0, 0, 1, 0, 0, 0, 1], [[1e308, 0, 0], [0, 1, 0], [0, 0, 1]], [[1, 0.5, 0], [0, 1, 0], [0, 0, 1]],
                  "x", [[-1, 0, 0], [0, -1, 0], [0, 0, -1]]],
    "modality": [None, 5, "", "X" * 100000, "CT\0", "mr", "\u00c4\u00d6", ["CT"], "PT"],
    "res": [[0, 0], [-1, 5], [100000, 100000], [128], None, [2048, 2048], [1e9, 1], [65536, 65536], "128x128"],
    "labels": ["mismatch", "float_nan", "huge", "negative", "many", "bool"],
    "show": [[2 ** 40], list(range(100000)), [-1], "1,2", [], [1.5]],
}


def mutate_array_case(rng):
    case = json.loads(json.dumps(ARRAY_BASE))
    whats = []
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        key = rng.choice(("shape", "dtype", "fill", "layout", "spacing", "spacing", "spacing", "origin", "direction",
                          "modality", "res", "labels", "show"))
        if key in ("spacing", "origin") and rng.random() < 0.6:
            value = list(case[key]) if isinstance(case[key], list) and len(case[key]) == 3 else [1.0, 1.0, 1.0]
            k = rng.randrange(3)
            value[k] = rng.choice(EDGE)
            if rng.random() < 0.3:
                value = [value[k]] * 3
        else:
            value = rng.choice(ARRAY_MUTATIONS[key])
        case[key] = value
        whats.append(f"{key}={_short(value)}")
    return case, ", ".join(whats)


def _short(value):
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


# ----------------------------------------------------------------------------------------------
# The child: the routes through the Python API run this driver; the others run `zendral render`.

DRIVER = r'''
import faulthandler, json, os, re, sys
faulthandler.enable()
route, case_path, result_path = sys.argv[1:4]
case = json.load(open(case_path))
out = open("module_out.txt", "w")
os.dup2(out.fileno(), 1)    # the module's console lines: read back for the refusal
sys.stdout = open(1, "w", buffering=1, closefd=False)
COLOUR = re.compile(r"\x1b\[[0-9;]*m")

def result(**fields):
    with open(result_path, "w") as f:
        json.dump(fields, f)

def module_lines(start):
    sys.stdout.flush()
    with open("module_out.txt", "rb") as f:
        f.seek(start)
        text = f.read().decode("utf-8", "replace")
    lines = [COLOUR.sub("", l).strip() for l in text.splitlines()]
    return [l for l in lines if l and not l.startswith("Info:") and not l.startswith("[")]

def build_array(c, np):
    shape = tuple(c["shape"])
    dtype = np.dtype(c["dtype"])
    n = int(np.prod(shape)) if shape else 1
    if c["layout"] == "broadcast" or n > (1 << 26):
        return np.broadcast_to(np.array(1, dtype=dtype), shape)
    if dtype.kind == "O":
        a = np.empty(shape, object); a.fill(3); return a
    if dtype.kind in "UV":
        return np.zeros(shape, dtype)
    if dtype.kind == "M":
        return np.zeros(shape, dtype)
    fill = c["fill"]
    if fill == "ramp":
        a = (np.arange(n) % 200).reshape(shape).astype(dtype)
    elif fill == "random":
        a = (np.random.RandomState(0).rand(*shape) * 1000).astype(dtype)
    elif fill == "zeros":
        a = np.zeros(shape, dtype)
    elif fill in ("max", "min"):
        info = np.finfo(dtype) if dtype.kind in "fc" else (np.iinfo(dtype) if dtype.kind in "iu" else None)
        a = np.full(shape, (getattr(info, fill) if info else 1), dtype)
    else:
        a = np.zeros(shape, dtype)
        if dtype.kind in "fc":
            value = {"nan": np.nan, "inf": np.inf, "-inf": -np.inf, "one_nan": np.nan}[fill]
            if fill == "one_nan":
                a.flat[n // 2] = value
            else:
                a.fill(value)
    layout = c["layout"]
    if layout == "f":
        a = np.asfortranarray(a)
    elif layout == "reversed" and a.ndim:
        a = a[::-1]
    elif layout == "strided" and a.ndim:
        a = np.repeat(a, 2, axis=-1)[..., ::2]
    elif layout == "readonly":
        a.setflags(write=False)
    elif layout == "nested_list":
        a = a.tolist()
    return a

def build_labels(kind, shape, np):
    if kind == "mismatch":
        return np.zeros((3, 3, 3), np.uint8)
    if kind == "float_nan":
        return np.full(shape, np.nan, np.float32)
    if kind == "huge":
        return np.full(shape, np.iinfo(np.int64).max, np.int64)
    if kind == "negative":
        return np.full(shape, -5, np.int32)
    if kind == "many":
        return (np.arange(int(np.prod(shape))) % 100).reshape(shape).astype(np.int32)
    return np.ones(shape, bool)

try:
    import pyzendral
    if route == "mesh_info":
        import pyzendral_core
        pyzendral_core.mesh_info(case["path"])
        result(status="ok")
        sys.exit(0)
    pyzendral.init()
    start = os.lseek(1, 0, os.SEEK_CUR)
    stage = "load"
    if route == "load_volume":
        loaded = pyzendral.load_volume(case["path"], labels=case.get("labels"), res=(128, 128),
                                       renderer=case.get("renderer", "raycasting"))
    else:
        import numpy as np
        try:
            array = build_array(case, np)
            shape = tuple(case["shape"]) if isinstance(case["shape"], list) else (8, 8, 8)
            labels = build_labels(case["labels"], shape, np) if isinstance(case.get("labels"), str) else None
        except MemoryError:  # the harness's own input, not the renderer, outgrew the run's memory
            result(status="skipped", reason="the input arrays do not fit the run's memory limit")
            sys.exit(0)
        if route == "load_array":
            keywords = {"labels": labels} if labels is not None else {}
            if case.get("show") is not None:
                keywords["show"] = case["show"]
            loaded = pyzendral.load_array(array, spacing=case["spacing"], origin=case["origin"],
                                          direction=case["direction"], modality=case["modality"],
                                          res=case["res"], **keywords)
        else:
            import pyzendral_core
            loaded = pyzendral_core.init_scene_from_array(array, spacing=case["spacing"], origin=case["origin"],
                                                          direction=case["direction"], modality=case["modality"],
                                                          labels=labels, res=case["res"])
            if loaded:
                pyzendral.set_view("anterior", 1.0)
    if loaded:
        start = os.lseek(1, 0, os.SEEK_CUR)
        stage = "render"
        loaded = pyzendral.rendering_and_save_to_png(1, png="campaign")
    if loaded:
        result(status="ok")
    else:
        lines = module_lines(start)
        result(status="false", stage=stage, lines=lines[-20:])
    sys.exit(0)
except MemoryError:
    raise
except Exception as error:
    result(status="exception", type=type(error).__name__, message=str(error),
           expected=isinstance(error, (ValueError, TypeError, OSError)) or type(error).__name__.endswith("Error")
           and type(error).__module__.startswith("pyzendral"))
    sys.exit(2)
'''


def _limits(memory_bytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (memory_bytes, memory_bytes))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_FSIZE, (MAX_OUTPUT_FILE, MAX_OUTPUT_FILE))
    return apply


def child_env():
    env = dict(os.environ)
    env.update(OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1",
               ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS="1", PYTHONFAULTHANDLER="1", NO_COLOR="1")
    return env


def run_child(command, cwd, timeout, memory_bytes):
    """(exit status or -signal, timed out, peak RSS in MiB, seconds, stderr text)."""
    err_path = pathlib.Path(cwd) / "child_stderr.txt"
    started = time.monotonic()
    with open(err_path, "wb") as err, open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=null, stderr=err,
                                 env=child_env(), preexec_fn=_limits(memory_bytes), start_new_session=True)
        deadline = started + timeout
        timed_out = False
        delay = 0.005
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                timed_out = True
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                pid, status, usage = os.wait4(child.pid, 0)
                break
            time.sleep(delay)
            delay = min(delay * 1.5, 0.05)
        child.returncode = os.waitstatus_to_exitcode(status)
    try:   # whatever the child left running in its group (helpers) goes too
        os.killpg(child.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    seconds = time.monotonic() - started
    stderr = err_path.read_bytes()[-200000:].decode("utf-8", "replace")
    return child.returncode, timed_out, usage.ru_maxrss / 1024.0, seconds, stderr


# ----------------------------------------------------------------------------------------------
# Cases and routes

ROUTES = {"mesh": ("mesh_info", "render --mesh"), "volume": ("load_volume", "render", "render", "render --labels"),
          "array": ("load_array", "load_array", "init_scene_from_array"), "envmap": ("render --envmap",),
          "scene": ("render --scene",), "tf": ("render --datamapper",)}


def make_case(reader, index, seeds, base_seed, cache, pristine=None, route=None):
    """Run `index` of `reader`; `pristine` (a seed name) and `route` give an undamaged case."""
    rng = random.Random(f"{base_seed}:{reader}:{index}")
    case = {"reader": reader, "index": index}
    if reader == "array":
        args, what = (json.loads(json.dumps(ARRAY_BASE)), "none") if pristine else mutate_array_case(rng)
        route = route or rng.choice(ROUTES[reader])
        case.update(seed="arguments", mutation=what, route=route, files={}, given=[], array=args)
        return case
    if pristine:
        seed_name, files, what = pristine, dict(seeds[reader][pristine]["files"]), "none"
    else:
        seed_name, files, what = mutate_file_case(reader, seeds, rng, cache)
    main = seeds[reader][seed_name]["main"]
    case.update(seed=seed_name, mutation=what, files=files, given=[n for n in files if n != BASE_VOLUME])
    path = "{d}/" + main
    python = [sys.executable, "-m", "pyzendral", "render"]
    if reader == "mesh":
        route = route or rng.choice(ROUTES[reader])
        command = (["{driver}", "mesh_info", "{case}"] if route == "mesh_info"
                   else python + ["{d}/" + BASE_VOLUME, "--mesh", path] + FILM)
    elif reader == "volume":
        route = route or rng.choice(ROUTES[reader])
        renderer = "realistic" if rng.random() < 0.2 else "raycasting"
        case["api"] = {"path": path, "renderer": renderer}
        if route == "load_volume":
            command = ["{driver}", "load_volume", "{case}"]
        elif route == "render":
            command = python + [path, "--renderer", renderer] + FILM
        else:
            command = python + ["{d}/" + BASE_VOLUME, "--labels", path] + FILM
    elif reader == "envmap":
        route = "render --envmap"
        command = python + ["{d}/" + BASE_VOLUME, "--renderer", "realistic", "--envmap", path] + FILM
    elif reader == "scene":
        route = "render --scene"
        inputs = [] if seeds["scene"][seed_name].get("no_input") else ["{d}/" + BASE_VOLUME]
        command = python + inputs + ["--scene", path, "--spp", "1", "--png", "campaign"]
    else:
        route = "render --datamapper"
        renderer = "realistic" if rng.random() < 0.3 else "raycasting"
        command = python + ["{d}/" + BASE_VOLUME, "--renderer", renderer, "--datamapper", path] + FILM
    if reader != "array":
        files.setdefault(BASE_VOLUME, seeds["volume_extra"]["base"])
    case.update(route=route, command=command)
    return case


def write_case_files(case, folder):
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in case["files"].items():
        path = folder / name
        if isinstance(data, dict):
            kind = data["special"]
            if kind == "fifo":
                os.mkfifo(path)
            elif kind == "dir":
                path.mkdir()
            elif kind == "devzero":
                os.symlink("/dev/zero", path)
            else:
                path.write_bytes(b"")
        else:
            path.write_bytes(data)


def command_of(case, folder, driver):
    case_file = folder / "case_args.json"
    if case["reader"] == "array":
        args = case["array"]
    else:
        api = dict(case.get("api", {}))
        api.setdefault("path", "{d}/" + next(iter(case["given"])))
        args = {k: (v.replace("{d}", str(folder)) if isinstance(v, str) else v) for k, v in api.items()}
    case_file.write_text(json.dumps(args))
    command = case.get("command") or ["{driver}", case["route"], "{case}"]
    out = []
    for part in command:
        if part == "{driver}":
            out += [sys.executable, str(driver)]
        elif part == "{case}":
            out += [str(case_file), str(folder / "driver_result.json")]
        else:
            out.append(part.replace("{d}", str(folder)))
    return out


def classify(case, folder, rc, timed_out, peak_mib, stderr, flood_mib):
    """(class, reason)."""
    names = [n for n in case["given"]] or []
    special = next((d["special"] for d in case.get("files", {}).values() if isinstance(d, dict)), None)
    special = special if special in ("fifo", "dir", "devzero") else None
    if timed_out:
        return "hang", "still running at the timeout"
    extra = ""
    result = {}
    result_path = folder / "driver_result.json"
    if result_path.exists():
        try:
            result = json.loads(result_path.read_text())
        except ValueError:
            result = {}
        extra = "\n".join(result.get("lines", [])) + "\n" + result.get("message", "")
    text = stderr + "\n" + extra
    if any(marker in text for marker in FLOOD_MARKERS):
        return "flood", "allocation refused: " + next(m for m in FLOOD_MARKERS if m in text)
    if rc == -signal.SIGXFSZ:
        return "flood", "wrote more than 256 MiB to a file"
    if peak_mib > flood_mib:
        return "flood", f"peak memory {peak_mib:.0f} MiB"
    if rc < 0:
        return "crash", f"signal {signal.Signals(-rc).name}"
    if case["route"] in ("mesh_info", "load_volume", "load_array", "init_scene_from_array"):
        if rc != 0 and not result:
            return "unclear", "driver ended with status %d without a result: %s" % (rc, _last_line(stderr))
        status = result.get("status")
        if status == "ok":
            return "ok", "loaded"
        if status == "skipped":
            return "ok", "skipped: " + result.get("reason", "")
        if status == "exception":
            message = result["message"]
            if not result.get("expected"):
                return "unclear", f"{result['type']}: {_last_line(message)}"
            return _judge_refusal([message], names, f"{result['type']}", special)
        lines = result.get("lines", [])
        if not lines:
            return "unclear", f"False from the {result.get('stage')} with no message"
        # The module's last plain or Error line is its refusal; the lines before it are its log.
        refusal = LOCATION.sub("", lines[-1])
        bad = [line for line in lines if _unclear_marker(line)]
        if bad:
            return "unclear", "module printed: " + bad[0][:200]
        return _judge_refusal([refusal], names, f"False from the {result.get('stage')}", special)
    if rc == 0:
        return "ok", "rendered"
    lines = [line for line in stderr.splitlines() if line.strip()
             and not line.startswith("zendral: warning:") and not line.startswith("Warning:")]
    return _judge_refusal(lines, names, f"exit {rc}", special)


def _unclear_marker(line):
    marker = next((m for m in UNCLEAR_MARKERS if m in line), None)
    if marker is None and ADDRESS.search(line):
        marker = "an address"
    return marker


def _judge_refusal(lines, names, how, special=None):
    if len(lines) != 1 or "\n" in lines[0].strip():
        count = len(lines) if len(lines) != 1 else lines[0].strip().count("\n") + 1
        first = lines[0].strip().splitlines()[0] if lines and lines[0].strip() else ""
        return "unclear", f"{how}: {count} lines, first: {first[:160]}"
    line = lines[0].strip()
    marker = _unclear_marker(line)
    if marker:
        return "unclear", f"{how}: {marker}: {line[:200]}"
    if names and not any(name in line for name in names):
        return "unclear", f"{how}: does not name the file: {line[:200]}"
    if special and "not found" in line:
        return "unclear", f"{how}: a {special} reported as missing: {line[:200]}"
    return "ok", f"refused: {line[:200]}"


def _last_line(text):
    lines = [l for l in text.strip().splitlines() if l.strip()]
    return lines[-1][:200] if lines else ""


def execute(case, folder, scratch, driver, args, stderr_name="stderr.txt"):
    """Runs one case whose files are in `folder`, with `scratch` as its working folder."""
    if scratch.exists():
        shutil.rmtree(scratch)
    scratch.mkdir(parents=True)
    command = command_of(case, folder, driver)
    rc, timed_out, peak, seconds, stderr = run_child(command, scratch, args.timeout, int(args.memory_gib * GIB))
    result_path = folder / "driver_result.json"
    if (scratch / "child_stderr.txt").exists():
        shutil.copy(scratch / "child_stderr.txt", folder / stderr_name)
    kind, reason = classify(case, folder, rc, timed_out, peak, stderr, args.flood_mib)
    record = {"reader": case["reader"], "index": case["index"], "seed": case["seed"], "mutation": case["mutation"],
              "route": case["route"], "class": kind, "reason": reason, "status": rc, "seconds": round(seconds, 3),
              "peak_mib": round(peak, 1)}
    if result_path.exists():
        result_path.unlink()
    module_out = scratch / "module_out.txt"
    if kind != "ok" and module_out.exists():
        data = module_out.read_bytes()
        (folder / "module_out_tail.txt").write_bytes(data[-20000:])
    return record


def run_campaign(args):
    out_dir = pathlib.Path(args.keep).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="zendral-campaign-"))
    seeds = build_seeds(work / "seeds")
    cache = pathlib.Path(args.cache).resolve()
    cache.mkdir(parents=True, exist_ok=True)
    driver = work / "driver.py"
    driver.write_text(DRIVER)
    readers = [r.strip() for r in args.readers.split(",") if r.strip()]
    for reader in readers:
        if reader not in READERS:
            raise SystemExit(f"campaign: unknown reader {reader!r} (one of {', '.join(READERS)})")
    if args.check_seeds:   # every undamaged seed through every route: each must render
        jobs = [(reader, (name, route)) for reader in readers
                for name in (sorted(seeds[reader]) if reader != "array" else ["arguments"])
                for route in sorted(set(ROUTES[reader]))]
    else:
        jobs = [(reader, index) for index in range(args.runs) for reader in readers]
    slots = collections.deque(range(args.jobs))
    records = []
    kept = 0

    def one(job):
        reader, index = job
        slot = slots.popleft()
        try:
            if isinstance(index, tuple):
                case = make_case(reader, 0, seeds, args.seed, cache, pristine=index[0], route=index[1])
                index = 0
            else:
                case = make_case(reader, index, seeds, args.seed, cache)
            folder = work / f"run{slot}"
            if folder.exists():
                shutil.rmtree(folder)
            write_case_files(case, folder)
            record = execute(case, folder, work / f"scratch{slot}", driver, args)
            if args.check_seeds:
                print(f"{reader} {case['seed']} via {case['route']}: {record['class']}: {record['reason'][:200]}",
                      flush=True)
            elif record["class"] != "ok":
                keep = out_dir / reader / f"{index:05d}-{record['class']}"
                if keep.exists():
                    shutil.rmtree(keep)
                special = {n for n, d in case["files"].items() if isinstance(d, dict)}   # made again on replay
                shutil.copytree(folder, keep, symlinks=True,
                                ignore=lambda d, names: [n for n in names if n == "case_args.json" or n in special])
                saved = {k: v for k, v in case.items() if k != "files"}
                saved["files"] = {n: (d if isinstance(d, dict) else "bytes") for n, d in case["files"].items()}
                saved["record"] = record
                (keep / "case.json").write_text(json.dumps(saved, indent=1, default=str))
                record["kept"] = str(keep)
            return record
        finally:
            slots.append(slot)

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for done, record in enumerate(pool.map(one, jobs), 1):
            records.append(record)
            if record["class"] != "ok":
                kept += 1
                print(f"[{done}/{len(jobs)}] {record['reader']} #{record['index']} {record['seed']} "
                      f"({record['mutation'][:70]}) via {record['route']}: {record['class']}: {record['reason'][:160]}",
                      flush=True)
            elif done % 50 == 0:
                print(f"[{done}/{len(jobs)}] {time.monotonic() - started:.0f} s", flush=True)
    shutil.rmtree(work, ignore_errors=True)
    summary = summarise(records, readers)
    print_table(summary, readers)
    payload = {"seed": args.seed, "runs_per_reader": args.runs, "timeout_s": args.timeout,
               "memory_gib": args.memory_gib, "flood_mib": args.flood_mib, "jobs": args.jobs,
               "seconds": round(time.monotonic() - started, 1), "kept": str(out_dir), "summary": summary,
               "runs": records}
    pathlib.Path(args.out).write_text(json.dumps(payload, indent=1))
    print(f"\n{len(records)} runs in {payload['seconds']} s; {kept} failing inputs kept under {out_dir}; "
          f"JSON in {args.out}")
    return 1 if kept else 0


def summarise(records, readers):
    summary = {}
    for reader in readers:
        mine = [r for r in records if r["reader"] == reader]
        row = {c: sum(r["class"] == c for r in mine) for c in CLASSES}
        row["runs"] = len(mine)
        row["seconds_per_run"] = round(sum(r["seconds"] for r in mine) / max(1, len(mine)), 3)
        by_seed = collections.defaultdict(collections.Counter)
        for r in mine:
            by_seed[f"{r['seed']} via {r['route']}"][r["class"]] += 1
        row["by_seed_and_route"] = {k: dict(v) for k, v in sorted(by_seed.items())}
        row["unclear_kinds"] = dict(collections.Counter(_unclear_kind(r["reason"]) for r in mine
                                                        if r["class"] == "unclear"))
        summary[reader] = row
    return summary


UNCLEAR_KINDS = (("lines", "more than one line"), ("does not name the file", "file not named"),
                 ("without a result", "no refusal line"), ("with no message", "no refusal line"))


def _unclear_kind(reason):
    if "reported as missing" in reason:
        return "special file reported as missing"
    for needle, kind in UNCLEAR_KINDS:
        if needle in reason:
            return kind
    if re.match(r"(exit \d+|False from the \w+|\w+Error): [^:]*(Traceback|ITK ERROR|bad_alloc|Error -3|incompatible|"
                r"terminate|Fatal|an address)", reason):
        return "library text, traceback or address"
    if reason.startswith("module printed"):
        return "library text, traceback or address"
    return "unexpected exception" if re.match(r"\w+(Error|Exception)\b", reason) else "other"


def print_table(summary, readers):
    print("\n| input | runs | crashes | hangs | floods | unclear | s/run |")
    print("|---|---|---|---|---|---|---|")
    for reader in readers:
        row = summary[reader]
        print(f"| {TITLES[reader]} | {row['runs']} | {row['crash']} | {row['hang']} | {row['flood']} | "
              f"{row['unclear']} | {row['seconds_per_run']:.2f} |")
    kinds = [(reader, summary[reader]["unclear_kinds"]) for reader in readers if summary[reader]["unclear_kinds"]]
    if kinds:
        print("\nunclear refusals by kind:")
        for reader, counts in kinds:
            print(f"  {reader}: " + ", ".join(f"{k} {n}" for k, n in sorted(counts.items(), key=lambda x: -x[1])))


def replay(args):
    root = pathlib.Path(args.replay).resolve()
    cases = sorted(root.rglob("case.json"))
    if not cases:
        raise SystemExit(f"campaign: no case.json under {root}")
    work = pathlib.Path(tempfile.mkdtemp(prefix="zendral-replay-"))
    driver = work / "driver.py"
    driver.write_text(DRIVER)
    records = []
    for path in cases:
        case = json.loads(path.read_text())
        folder = path.parent
        for name, data in case["files"].items():   # special files are not copied: make them again
            if isinstance(data, dict) and not os.path.lexists(folder / name):
                write_case_files({"files": {name: data}}, folder)
        before = case["record"]["class"]
        record = execute(case, folder, work / "scratch", driver, args, "stderr_replay.txt")
        records.append(record)
        print(f"{folder}: was {before}, now {record['class']}: {record['reason'][:160]}", flush=True)
    shutil.rmtree(work, ignore_errors=True)
    readers = [r for r in READERS if any(x["reader"] == r for x in records)]
    summary = summarise(records, readers)
    print_table(summary, readers)
    if args.out:
        pathlib.Path(args.out).write_text(json.dumps({"replayed": str(root), "summary": summary, "runs": records},
                                                     indent=1))
    return 1 if any(r["class"] != "ok" for r in records) else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=100, help="runs per reader")
    parser.add_argument("--readers", default=",".join(READERS), help=f"comma list of {', '.join(READERS)}")
    parser.add_argument("--jobs", type=int, default=1, help="children at once")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds one run may take")
    parser.add_argument("--memory-gib", type=float, default=4.0, help="address-space limit of a child")
    parser.add_argument("--flood-mib", type=float, default=1024.0, help="peak resident memory counted as a flood")
    parser.add_argument("--out", default="build/campaign/campaign.json", help="JSON of every run")
    parser.add_argument("--keep", default="build/campaign/failures", help="where failing inputs are kept")
    parser.add_argument("--cache", default="build/campaign/cache", help="large generated inputs, made once")
    parser.add_argument("--replay", metavar="DIR", help="run the kept failures under DIR again")
    parser.add_argument("--check-seeds", action="store_true", help="run each undamaged seed through each route")
    args = parser.parse_args()
    if args.out:
        pathlib.Path(args.out).resolve().parent.mkdir(parents=True, exist_ok=True)
    if args.replay:
        return replay(args)
    return run_campaign(args)


if __name__ == "__main__":
    sys.exit(main())
