"""Every input that once made a Python DICOM reader fail its fuzz target (tests/fuzz/fuzz_dicom_files.py)
replayed through that target: each must end in a result or a one-line VolumeInputError. A file is the
route byte the target reads first, then the file."""

import importlib.util
import pathlib

import pytest

pytest.importorskip("pydicom")

ROOT = pathlib.Path(__file__).resolve().parents[2]
INPUTS = sorted((ROOT / "tests/data/python_regressions/dicom_files").iterdir())


@pytest.fixture(scope="module")
def target():
    location = importlib.util.spec_from_file_location("fuzz_dicom_files", ROOT / "tests/fuzz/fuzz_dicom_files.py")
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


@pytest.mark.parametrize("path", INPUTS, ids=[path.name for path in INPUTS])
def test_a_once_failing_input_is_a_result_or_one_line(target, path, tmp_path):
    target.one_input(path.read_bytes(), tmp_path)
