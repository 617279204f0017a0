"""Damaged research volume files: each is refused in one line naming the file and what is wrong,
by ``read_volume`` and by ``zendral render``, before any library past our checks sees it. Among
them the kinds that crashed ITK's own parsers (an NRRD of ascii encoding over binary data,
MetaImage NDims of -1 or 100)."""

import gzip
import struct
import subprocess
import sys

import numpy as np
import pytest

from volume_writers import Grid, write_metaimage, write_nifti, write_nrrd

BOUND = "more than the 2147483648 a volume may have"


@pytest.fixture(scope="module")
def grid():
    rng = np.random.default_rng(5)
    affine = np.diag([0.8, 0.9, 1.5, 1.0])
    affine[:3, 3] = (-10, 4, 30)
    return Grid(rng.integers(-1000, 2000, (6, 7, 8)).astype(np.int16), affine)


def patched(offset, fmt, *values):
    def damage(data):
        data = bytearray(data)
        data[offset:offset + struct.calcsize(fmt)] = struct.pack(fmt, *values)
        return bytes(data)
    return damage


def nifti(damage, name="v.nii", datatype=None):
    def write(folder, grid):
        path, _ = write_nifti(folder / "v.nii", grid, "qform")
        data = damage(path.read_bytes())
        if name.endswith(".gz"):
            path.unlink()
            path = folder / name
            data = gzip.compress(data, mtime=0)
        path.write_bytes(data)
        return path
    return write


def gz_damaged(damage):
    def write(folder, grid):
        path, _ = write_nifti(folder / "v.nii.gz", grid, "qform")
        path.write_bytes(damage(path.read_bytes()))
        return path
    return write


def nrrd_header(lines, payload=b""):
    def write(folder, grid):
        path = folder / "v.nrrd"
        path.write_bytes(("NRRD0004\n" + "".join(line + "\n" for line in lines) + "\n").encode() + payload)
        return path
    return write


def nrrd(damage):
    def write(folder, grid):
        path, _ = write_nrrd(folder / "v.nrrd", grid)
        path.write_bytes(damage(path.read_bytes()))
        return path
    return write


def metaimage(old, new, cut=0):
    def write(folder, grid):
        path, _ = write_metaimage(folder / "v.mha", grid)
        data = path.read_bytes()
        assert old in data
        data = data.replace(old, new)
        path.write_bytes(data[:len(data) - cut])
        return path
    return write


def flip_middle(data):
    data = bytearray(data)
    for i in range(len(data) // 2, min(len(data) // 2 + 16, len(data) - 8)):
        data[i] ^= 0x5A
    return bytes(data)


NRRD_3D = ["type: short", "dimension: 3", "sizes: 8 7 6", "endian: little"]
# name -> (writer, what the one line says after the file's name)
DAMAGED = {
    "nrrd ascii over binary": (nrrd_header(NRRD_3D + ["encoding: ascii"], bytes(range(256)) * 3 + b",,,," * 64),
                               "its ascii voxels are not 336 numbers"),
    "nrrd text over binary": (nrrd_header(NRRD_3D + ["encoding: text"], b"\x2c" * 700),
                              "its ascii voxels are not 336 numbers"),
    "nrrd sizes huge": (nrrd_header(["type: short", "dimension: 3", "sizes: 100000 100000 100000", "endian: little",
                                     "encoding: raw"]), BOUND),
    "nrrd negative size": (nrrd(lambda d: d.replace(b"sizes: 8 7 6", b"sizes: 8 -7 6")), "include one below 1"),
    "nrrd cut short": (nrrd(lambda d: d[:-100]), "voxels are cut short: the header promises 672 bytes"),
    "nrrd gzip damaged": (nrrd_header(NRRD_3D + ["encoding: gzip"], flip_middle(gzip.compress(bytes(range(256)) * 3, mtime=0))),
                          "damaged"),
    "nrrd data file outside": (nrrd_header(NRRD_3D + ["encoding: raw", "data file: ../../etc/passwd"]),
                               "lies outside the header's folder"),
    "nrrd field without value": (nrrd_header(NRRD_3D + ["encoding raw"]), "line 6 of its header is no field"),
    "metaimage NDims -1": (metaimage(b"NDims = 3", b"NDims = -1"), "its NDims -1 is out of range"),
    "metaimage NDims 100": (metaimage(b"NDims = 3", b"NDims = 100"), "its NDims 100 is out of range"),
    "metaimage DimSize huge": (metaimage(b"DimSize = 8 7 6", b"DimSize = 4000 4000 4000"), BOUND),
    "metaimage data short": (metaimage(b"NDims", b"NDims", cut=10), "voxels are cut short: the header promises 672"),
    "metaimage DimSize before NDims": (metaimage(b"NDims = 3\n", b""), "TransformMatrix comes before NDims"),
    "metaimage compressed without size": (metaimage(b"CompressedData = False", b"CompressedData = True"),
                                          "compressed but its header has no CompressedDataSize"),
    "metaimage direction 1e308": (metaimage(b"TransformMatrix = 1 0 0", b"TransformMatrix = 1e308 0 0"),
                                  "its TransformMatrix is no set of independent unit directions"),
    "metaimage direction flat": (metaimage(b"TransformMatrix = 1 0 0 0 1 0", b"TransformMatrix = 1 0 0 1 0 0"),
                                 "its TransformMatrix is no set of independent unit directions"),
    "metaimage two channels": (metaimage(b"ElementType", b"ElementNumberOfChannels = 2\nElementType"),
                               "holds 2 values per voxel"),
    "nifti vox_offset inf": (nifti(patched(108, "<f", float("inf"))), "its vox_offset inf is no place for voxels"),
    "nifti vox_offset inf gz": (nifti(patched(108, "<f", float("inf")), "v.nii.gz"), "vox_offset inf"),
    "nifti gz truncated": (gz_damaged(lambda d: d[:len(d) // 2]), "the file is cut short"),
    "nifti gz corrupt": (gz_damaged(flip_middle), "damaged"),
    "nifti size zero": (nifti(patched(42, "<h", 0)), "gives a size of 0"),
    "nifti size negative": (nifti(patched(44, "<h", -7)), "gives a size of -7"),
    "nifti sizes huge": (nifti(patched(42, "<3h", 32767, 32767, 32767)), BOUND),
    "nifti dim[0] 9": (nifti(patched(40, "<h", 9)), "gives 9 dimensions"),
    "nifti complex": (nifti(patched(70, "<2h", 32, 64)), "its voxels are complex values (NIfTI datatype 32)"),
    # One flipped bit of a pixdim gave spacings the renderer never crosses.
    "nifti spacing huge": (nifti(patched(80, "<f", 3.4e38)), "has a side outside the 1e-06 to 100000 mm"),
    "metaimage spacing huge": (metaimage(b"ElementSpacing = 0.8 ", b"ElementSpacing = 1e9 "), "outside the 1e-06 to 100000"),
    "nifti cut short": (nifti(lambda d: d[:-50]), "is cut short: its header needs 1024 bytes, the file holds 974"),
}


@pytest.mark.parametrize("name", sorted(DAMAGED))
def test_a_damaged_file_is_refused_in_one_line(tmp_path, grid, name):
    import pyzendral

    writer, words = DAMAGED[name]
    path = writer(tmp_path, grid)
    assert path.stat().st_size < 4096
    with pytest.raises(pyzendral.VolumeInputError) as error:
        pyzendral.read_volume(path)
    message = str(error.value)
    assert str(path) in message and words in message and "\n" not in message, message
    assert "0x" not in message and "Error -3" not in message, message


def zendral(*args, cwd):
    return subprocess.run([sys.executable, "-m", "pyzendral", "render", *map(str, args), "--res", "128", "128"],
                          cwd=cwd, capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("name", ["nrrd ascii over binary", "metaimage NDims -1", "metaimage NDims 100",
                                  "nifti vox_offset inf", "nifti gz corrupt", "nifti sizes huge"])
def test_zendral_render_refuses_a_damaged_file_in_one_line(tmp_path, grid, name):
    writer, words = DAMAGED[name]
    path = writer(tmp_path, grid)
    result = zendral(path.name, cwd=tmp_path)
    assert result.returncode != 0
    assert result.stderr.count("\n") == 1 and words in result.stderr and "Traceback" not in result.stderr, \
        result.stderr


def test_a_label_file_of_complex_voxels_is_refused_in_one_line(tmp_path, grid):
    write_nifti(tmp_path / "v.nii", grid, "qform")
    (tmp_path / "labels").mkdir()
    labels = nifti(patched(70, "<2h", 32, 64))(tmp_path / "labels", grid)
    result = zendral("v.nii", "--labels", labels, cwd=tmp_path)
    assert result.returncode != 0
    assert result.stderr.count("\n") == 1 and "complex values" in result.stderr and str(labels) in result.stderr, \
        result.stderr
