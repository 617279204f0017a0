"""examples/quickstart.ipynb run as a user runs it: in a kernel of its own, from an empty folder."""

import os
import pathlib
import sys

import numpy as np
import pytest

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")
from PIL import Image as PILImage  # noqa: E402

NOTEBOOK = pathlib.Path(__file__).resolve().parents[2] / "examples" / "quickstart.ipynb"


def _text_lines(notebook):
    """What the notebook printed: its stream outputs and error tracebacks, line by line."""
    lines = []
    for cell in notebook.cells:
        for output in cell.get("outputs", []):
            if output.output_type == "stream":
                lines += [line for line in output.text.replace("\r", "\n").splitlines() if line.strip()]
            elif output.output_type == "error":
                lines += output.traceback
    return lines


def test_committed_without_outputs():
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    nbformat.validate(notebook)
    for cell in notebook.cells:
        if cell.cell_type == "code":
            assert cell.outputs == [] and cell.execution_count is None, cell.source


@pytest.fixture(scope="module")
def executed(tmp_path_factory):
    """The notebook run in <tmp>/work by a kernel of this interpreter (pyzendral as the tests see it)."""
    scratch = tmp_path_factory.mktemp("quickstart")
    work = scratch / "work"
    work.mkdir()
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    with pytest.MonkeyPatch.context() as patch:
        # The kernel inherits the environment: the same pyzendral (source tree or installed) as the tests.
        paths = [p for p in sys.path if p and (pathlib.Path(p) / "pyzendral").is_dir()]
        patch.setenv("PYTHONPATH", os.pathsep.join(paths + [os.environ.get("PYTHONPATH", "")]).rstrip(os.pathsep))
        patch.setenv("TMPDIR", str(scratch))   # the phantom's folder, which the notebook removes
        client = nbclient.NotebookClient(notebook, timeout=900, kernel_name="python3",
                                         resources={"metadata": {"path": str(work)}})
        client.execute()
    return notebook, work, scratch


def test_runs_and_saves_only_the_image(executed):
    notebook, work, scratch = executed
    errors = [o for c in notebook.cells for o in c.get("outputs", []) if o.output_type == "error"]
    assert not errors
    saved = work / "quickstart" / "left.png"
    # Nothing but the image asked for: no Save/ folders, debug images or environment maps.
    assert sorted(p.relative_to(work).as_posix() for p in work.rglob("*")) == ["quickstart", "quickstart/left.png"]
    assert sorted(p.name for p in scratch.iterdir()) == ["work"], "the phantom's scratch folder was left behind"
    with PILImage.open(saved) as image:
        assert image.format == "PNG" and image.size == (320, 240)
        pixels = np.asarray(image.convert("RGB"))
    assert pixels.std() > 1.0, "the saved render is one flat colour"


def test_prints_at_most_a_few_lines(executed):
    notebook, _, _ = executed
    lines = _text_lines(notebook)
    assert len(lines) <= 3, lines
    # The renders show as pictures inline, not as an object's address.
    shown = [o for c in notebook.cells for o in c.get("outputs", []) if o.output_type == "execute_result"]
    assert sum("image/png" in o.data for o in shown) == 2
    assert not any("object at 0x" in o.data.get("text/plain", "") for o in shown)
