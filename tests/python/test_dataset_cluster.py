"""zendral dataset on a local Dask cluster of worker processes: every item once, the same bytes for the
same plan whatever the worker count, a worker killed mid-run, a run stopped and started again."""

import hashlib
import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

pytest.importorskip("distributed")
pytest.importorskip("pyarrow")
psutil = pytest.importorskip("psutil")

import pyarrow.parquet as pq
from PIL import Image

import pyzendral
from pyzendral.dataset import open_dataset, read_plan
from pyzendral.dataset.render_item import FILE_COLUMNS, has_film_planes
from pyzendral.dataset.run import MANIFEST

PLANES = pytest.mark.skipif(not has_film_planes(), reason="pyzendral_core.get_film_planes() is not in this build: "
                                                          "the items have no EXR feature planes")


@pytest.fixture(scope="module")
def phantom(tmp_path_factory):
    folder = tmp_path_factory.mktemp("phantom") / "series"
    pyzendral.write_phantom(folder, size=64, slices=32)
    return folder


def plan_file(folder, phantom, items, renderer='["raycasting", "realistic"]', reference_spp=8):
    path = folder / "plan.toml"
    path.write_text(f"""
items = {items}
seed = 11
series = ["{phantom}"]
renderer = {renderer}
environment = "none"
view = ["anterior", "left", "right"]
zoom = {{ min = 0.9, max = 1.3 }}
rotate_x = {{ min = -15, max = 15 }}
light_phi = {{ min = 0.0, max = 360.0 }}
preset = ["CT-Bone", "CT-Soft-Tissue"]
film = [[128, 128], [160, 128]]
noisy_spp = [1, 2]
reference_spp = {reference_spp}
""")
    return path


class Run:
    """``zendral dataset`` in a child process; its output lines are gathered as they come."""

    def __init__(self, cwd, *args):
        self.lines = []
        self.process = subprocess.Popen([sys.executable, "-m", "pyzendral", "dataset", *map(str, args)], cwd=cwd,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        env={**os.environ, "PYTHONUNBUFFERED": "1"})
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def done_items(self):
        counts = [int(m.group(1)) for line in list(self.lines) for m in [re.search(r"\] (\d+)/\d+ items", line)] if m]
        return max(counts, default=0)

    def wait_for(self, condition, timeout=60):
        deadline = time.monotonic() + timeout
        while not condition():
            assert self.process.poll() is None, "\n".join(self.lines)
            assert time.monotonic() < deadline, "\n".join(self.lines)
            time.sleep(0.05)

    def finish(self, timeout=120):
        code = self.process.wait(timeout=timeout)
        self._reader.join(timeout=10)
        return code, "\n".join(self.lines)

    def worker_pids(self):
        """The Dask worker processes: children of the command's process (multiprocessing's spawn)."""
        children = psutil.Process(self.process.pid).children(recursive=True)
        return [child.pid for child in children if "spawn_main" in " ".join(child.cmdline())]


def manifest(out):
    return pq.read_table(out / MANIFEST).to_pylist()


def digests(out):
    return {path.relative_to(out).as_posix(): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(out.glob("0*/img_*"))}


def check_complete(out, plan):
    rows = manifest(out)
    assert [row["n"] for row in rows] == [item.n for item in plan.items]   # every item, once, in order
    assert [row["key"] for row in rows] == [item.key for item in plan.items]
    for row in rows:
        for column in FILE_COLUMNS:
            if row[column] is not None:
                assert (out / row[column]).is_file(), row[column]
        width, height = row["film"]
        for column in ("noisy_png", "reference_png"):
            with Image.open(out / row[column]) as image:
                image.load()
                assert image.size == (width, height) and image.mode == "RGBA"
    assert not (out / ".partial").exists()
    assert not [p for p in out.rglob("*") if p.is_file() and not re.fullmatch(r"img_\d+_\w+\.(png|exr)", p.name)
                and p.parent.name != "logs" and p.name != MANIFEST]
    return rows


def test_two_workers_every_item_once_and_same_bytes_with_one(tmp_path, phantom):
    plan_path = plan_file(tmp_path, phantom, items=8)
    plan = read_plan(plan_path)
    code, output = Run(tmp_path, plan_path, "--out", "two", "--workers", "2", "--chunk", "2").finish()
    assert code == 0, output
    assert "Dask dashboard: http://" in output and "Rendering 8 of 8 items (0 already complete)" in output
    rows = check_complete(tmp_path / "two", plan)
    assert len({row["worker"] for row in rows}) == 2   # both worker processes rendered
    planes = has_film_planes()
    assert all(row["feature_planes"] == planes for row in rows)
    assert all((row["albedo_exr"] is None) == (not planes) for row in rows)

    code, output = Run(tmp_path, plan_path, "--out", "one", "--workers", "1").finish()
    assert code == 0, output
    check_complete(tmp_path / "one", plan)
    first, second = digests(tmp_path / "two"), digests(tmp_path / "one")
    assert len(first) == len(rows) * (7 if planes else 2)
    assert first == second   # byte-identical, whichever worker rendered which items after which

    # A run that finds everything complete renders nothing.
    code, output = Run(tmp_path, plan_path, "--out", "one").finish()
    assert code == 0 and "All 8 items are complete" in output, output

    data = open_dataset(tmp_path / "one", with_rows=True)
    assert len(data) == 8
    for noisy, features, reference, row in data:
        width, height = row["film"]
        assert noisy.dtype == features.dtype == reference.dtype == np.float32
        assert noisy.shape[:2] == reference.shape[:2] == features.shape[:2] == (height, width)
        assert features.shape[2] == (7 if planes else 0)
        assert 0.0 <= noisy.min() and noisy.max() <= (np.inf if planes else 1.0)
    assert reference.max() > 0   # something was rendered


@PLANES
def test_feature_planes_decode(tmp_path, phantom):
    plan_path = plan_file(tmp_path, phantom, items=2)
    code, output = Run(tmp_path, plan_path, "--out", "out", "--workers", "1").finish()
    assert code == 0, output
    noisy, features, reference = open_dataset(tmp_path / "out")[0]
    assert noisy.shape[2] == reference.shape[2] == 4 and features.shape[2] == 7
    assert np.isfinite(features).all() and np.isfinite(reference).all()


def test_killed_worker_loses_nothing(tmp_path, phantom):
    plan_path = plan_file(tmp_path, phantom, items=8, renderer='"realistic"', reference_spp=24)
    plan = read_plan(plan_path)
    run = Run(tmp_path, plan_path, "--out", "out", "--workers", "2", "--chunk", "2")
    run.wait_for(lambda: run.done_items() >= 1 and len(run.worker_pids()) == 2)
    victim = run.worker_pids()[0]
    os.kill(victim, signal.SIGKILL)   # mid-run, and most likely mid-item: rendering is most of a worker's time
    code, output = run.finish()
    assert code == 0, output
    assert run.done_items() == 8 and not psutil.pid_exists(victim)
    rows = check_complete(tmp_path / "out", plan)
    assert len(rows) == 8


def test_stopped_run_resumes_with_the_missing_items_only(tmp_path, phantom):
    plan_path = plan_file(tmp_path, phantom, items=10, renderer='"realistic"', reference_spp=16)
    plan = read_plan(plan_path)
    out = tmp_path / "out"
    run = Run(tmp_path, plan_path, "--out", "out", "--workers", "2", "--chunk", "1")
    run.wait_for(lambda: run.done_items() >= 4)
    run.process.send_signal(signal.SIGINT)
    code, output = run.finish()
    assert code == 130, output
    assert "Interrupted:" in output
    kept = manifest(out)
    assert 4 <= len(kept) < 10, output
    stamps = {row["n"]: [(out / row[c]).stat().st_ino for c in FILE_COLUMNS if row[c]] for row in kept}

    again = Run(tmp_path, plan_path, "--out", "out", "--workers", "2")
    code, output = again.finish()
    assert code == 0, output
    missing = 10 - len(kept)
    assert f"Rendering {missing} of 10 items ({len(kept)} already complete)" in output
    assert f"Rendered {missing} items" in output
    rows = check_complete(out, plan)
    for row in rows:
        if row["n"] in stamps:   # not written again
            assert [(out / row[c]).stat().st_ino for c in FILE_COLUMNS if row[c]] == stamps[row["n"]]


def test_another_plan_in_the_same_folder_is_refused(tmp_path, phantom):
    out = tmp_path / "out"
    code, output = Run(tmp_path, plan_file(tmp_path, phantom, items=1), "--out", out, "--workers", "1").finish()
    assert code == 0, output
    other = tmp_path / "other.toml"
    other.write_text(f'items = 1\nseries = ["{phantom}"]\nrenderer = "raycasting"\n')
    code, output = Run(tmp_path, other, "--out", out).finish()
    assert code == 2
    assert output.strip() == (f"zendral: error: {out} holds item 0 of another plan (its parameters differ): "
                              "give another --out, or empty the folder")


def free_port():
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_running_cluster_of_separate_processes(tmp_path, phantom):
    """The commands of docs/dataset.md on loopback: dask scheduler, dask worker, zendral dataset --scheduler."""
    dask = [sys.executable, "-m", "dask"]
    address = f"tcp://127.0.0.1:{free_port()}"
    started = []
    try:
        started.append(subprocess.Popen(dask + ["scheduler", "--host", "127.0.0.1", "--port", address.rsplit(":", 1)[1],
                                                "--no-dashboard"], cwd=tmp_path, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        started.append(subprocess.Popen(dask + ["worker", address, "--nworkers", "2", "--nthreads", "1", "--host",
                                                "127.0.0.1", "--no-dashboard", "--local-directory",
                                                str(tmp_path / "dask-worker")], cwd=tmp_path,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        plan_path = plan_file(tmp_path, phantom, items=4)
        code, output = Run(tmp_path, plan_path, "--out", "out", "--scheduler", address).finish()
        assert code == 0, output
        assert "Rendering 4 of 4 items (0 already complete) into out on the cluster at " + address in output
        check_complete(tmp_path / "out", read_plan(plan_path))
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def test_series_that_fails_to_load_is_one_line_and_status_1(tmp_path):
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "1.dcm").write_bytes(b"not a DICOM file")   # passes the plan's check, fails in the worker
    plan_path = tmp_path / "plan.toml"
    plan_path.write_text(f'items = 2\nseries = ["{broken}"]\nenvironment = "none"\n')
    code, output = Run(tmp_path, plan_path, "--out", "out", "--workers", "1", "--chunk", "2").finish()
    assert code == 1
    errors = [line for line in output.splitlines() if line.startswith("zendral: error: ")]
    assert errors == [f"zendral: error: items 0, 1 failed: could not load the series {broken} "
                      "(see the worker's log in logs/)"], output
    assert "Traceback" not in output and "Info:" not in output
    assert pq.read_table(tmp_path / "out" / MANIFEST).num_rows == 0
