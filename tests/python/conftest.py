import os
import pathlib
import subprocess
import sys
import textwrap
from typing import NamedTuple

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
REAL_DATA = REPO.parent / "shared" / "data"
DICOM_DUMP = pathlib.Path(os.environ.get("ZENDRAL_DICOM_DUMP",
                                         REPO / "build" / "python" / "tests" / "cpp" / "dicom_dump"))
ANSI = __import__("re").compile(r"\x1b\[[0-9;]*m")


class DumpedSeries(NamedTuple):
    volume: np.ndarray      # [Z, Y, X] float32
    resolution: tuple       # (X, Y, Z)
    spacing: tuple          # (x, y, z) mm
    affine: np.ndarray      # voxel index (i, j, k, 1) to the patient frame (LPS, mm)
    modality: str
    log: list               # the loader's lines, colour codes removed


@pytest.fixture
def dicom_dump(tmp_path):
    """Loads a series with the renderer's loader (the dicom_dump tool); skips when the tool is not built."""
    if not DICOM_DUMP.is_file():
        pytest.skip(f"{DICOM_DUMP} is not built (cmake --build build/python --target dicom_dump)")

    def load(folder):
        out = tmp_path / "dump.raw"
        result = subprocess.run([str(DICOM_DUMP), str(folder), str(out)], capture_output=True, text=True,
                                timeout=600)
        assert result.returncode == 0, result.stdout + result.stderr
        lines = result.stdout.splitlines()
        words = lines[-1].split()
        assert words[0] == "resolution" and words[4] == "spacing" and words[8] == "origin", lines[-1]
        resolution = tuple(int(w) for w in words[1:4])
        spacing = tuple(float(w) for w in words[5:8])
        origin = np.array([float(w) for w in words[9:12]])
        axes = np.array([float(w) for w in words[13:22]]).reshape(3, 3)
        affine = np.eye(4)
        affine[:3, :3] = axes.T * np.array(spacing)
        affine[:3, 3] = origin
        modality = words[23] if len(words) > 23 else ""
        volume = np.fromfile(out, dtype="<f4").reshape(resolution[2], resolution[1], resolution[0])
        return DumpedSeries(volume, resolution, spacing, affine, modality, [ANSI.sub("", l) for l in lines[:-1]])

    return load


@pytest.fixture
def run_fresh(tmp_path):
    """Runs a script in a new interpreter (fresh module state) inside tmp_path; returns (stdout, stderr) as bytes."""

    def run(script, check=True):
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=tmp_path,
                                capture_output=True, env=dict(os.environ, PYTHONUNBUFFERED="1"))
        if check:
            assert result.returncode == 0, result.stderr.decode(errors="replace")
        return result.stdout, result.stderr

    return run


@pytest.fixture(scope="session")
def zdl_initialised(tmp_path_factory):
    """The module of this test process, initialised once in a scratch working directory."""
    import pyzendral_core

    previous = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("module"))
    try:
        pyzendral_core.init()
    finally:
        os.chdir(previous)
    return pyzendral_core


def zendral(cwd, *args):
    """Runs the zendral command in cwd; returns (status, stdout, stderr)."""
    # errors="replace": the progress bar is not UTF-8.
    result = subprocess.run([sys.executable, "-m", "pyzendral", *args], cwd=cwd, capture_output=True, text=True,
                            errors="replace", env=dict(os.environ, PYTHONUNBUFFERED="1"), timeout=600)
    return result.returncode, result.stdout, result.stderr


@pytest.fixture(scope="session")
def viewer_series(tmp_path_factory):
    """A small phantom CT series for the viewer's tests: quick to load and to render."""
    from pyzendral.phantom import write_phantom

    folder = tmp_path_factory.mktemp("viewer") / "phantom"
    write_phantom(folder, size=96, slices=48)
    return folder


@pytest.fixture(scope="module")
def viewer_server(viewer_series, tmp_path_factory):
    """`zendral view` on the phantom in its own process, for one test module."""
    from viewer_harness import ViewerServer

    server = ViewerServer(viewer_series, tmp_path_factory.mktemp("viewer-cwd"))
    yield server
    assert server.stop() == 0


@pytest.fixture(scope="session")
def phantom_series(tmp_path_factory):
    """The phantom CT series as ``zendral phantom`` writes it (default size), written once per session."""
    from pyzendral.phantom import write_phantom

    folder = tmp_path_factory.mktemp("phantom") / "series"
    write_phantom(folder)
    return folder
