"""libFuzzer (through atheris) over the research volume readers: NIfTI, NRRD and MetaImage files
through ``pyzendral.volume_files.read_volume``, the entry point ``zendral render`` and the labels use.
The first byte picks the file's suffix, the rest is the file. Any exception other than a one-line
VolumeInputError is a failure (as is a crash, a hang or a flood, which libFuzzer reports itself).

    tests/fuzz/run_volume_files.sh SECONDS          # seeds, corpus and artifacts under build/fuzz
    python tests/fuzz/fuzz_volume_files.py --seeds DIR   # write the seed files only
"""

import pathlib
import sys
import tempfile

import atheris

with atheris.instrument_imports(include=["pyzendral.volume_files", "pyzendral.volume_formats", "nibabel", "nrrd"]):
    import numpy as np

    from pyzendral.volume_files import VolumeInputError, read_volume

SUFFIXES = (".nii", ".nii.gz", ".nrrd", ".nhdr", ".mha", ".mhd")
_FOLDER = pathlib.Path(tempfile.mkdtemp(prefix="fuzz_volume_files_"))


def test_one_input(data):
    if not data:
        return
    suffix = SUFFIXES[data[0] % len(SUFFIXES)]
    path = _FOLDER / ("v" + suffix)
    path.write_bytes(data[1:])
    try:
        volume = read_volume(path)
    except VolumeInputError as error:
        if "\n" in str(error) or not str(error):
            raise AssertionError(f"a refusal of more or less than one line: {str(error)!r}") from None
        return
    assert volume.array.ndim == 3 and volume.array.size <= 2 ** 31


def write_seeds(folder):
    """One small valid file of each kind (the first byte its suffix), written as the tests write them."""
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
    from volume_writers import Grid, write_metaimage, write_nifti, write_nrrd

    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="fuzz_volume_seeds_"))
    affine = np.array([[0.0, -0.9, 0.0, 12.0], [0.8, 0.0, 0.0, -4.0], [0.0, 0.0, 1.5, 30.0], [0.0, 0.0, 0.0, 1.0]])
    grid = Grid(np.arange(4 * 3 * 5, dtype=np.int16).reshape(4, 3, 5) * 7 - 100, affine)
    written = [(".nii", write_nifti(scratch / "q.nii", grid, "qform")[0]),
               (".nii.gz", write_nifti(scratch / "s.nii.gz", grid, "sform")[0]),
               (".nrrd", write_nrrd(scratch / "l.nrrd", grid)[0]),
               (".nrrd", write_nrrd(scratch / "r.nrrd", grid, "right-anterior-superior")[0]),
               (".mha", write_metaimage(scratch / "m.mha", grid)[0])]
    text = (b"NRRD0004\ntype: short\ndimension: 3\nsizes: 2 2 2\nencoding: ascii\n"
            b"space: left-posterior-superior\nspace directions: (1,0,0) (0,1,0) (0,0,1)\n\n1 2 3 4 5 6 7 8\n")
    compressed = (b"ObjectType = Image\nNDims = 3\nBinaryData = True\nCompressedData = True\nCompressedDataSize = 11\n"
                  b"DimSize = 2 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n"
                  + __import__("zlib").compress(bytes(8)))
    for index, (suffix, path) in enumerate(written):
        (folder / f"seed{index}").write_bytes(bytes([SUFFIXES.index(suffix)]) + path.read_bytes())
    (folder / "seed_ascii").write_bytes(bytes([SUFFIXES.index(".nrrd")]) + text)
    (folder / "seed_compressed").write_bytes(bytes([SUFFIXES.index(".mha")]) + compressed)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--seeds":
        write_seeds(sys.argv[2])
    else:
        atheris.Setup(sys.argv, test_one_input)
        atheris.Fuzz()
