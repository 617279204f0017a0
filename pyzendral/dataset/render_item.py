"""One item of a plan, rendered in a worker process: the noisy image, its feature planes, the reference.

The renderer (``pyzendral_core``) holds one scene per process, so a worker process keeps the
series it loaded last (``_STATE``) and, for every item of that series, builds the rest of the
scene again from the series' own description as it was right after the load
(``apply_scene_description`` keeps the volume): camera, film, lights, environment, transfer
function. So an image depends on its item alone, not on the items the process rendered before;
the random numbers of each render are seeded from the item (``set_seed`` just before
``rendering``), and the host backend draws them per pixel and pass, so neither the worker count
nor the thread count changes a byte.

Every file is written under ``<out>/.partial/`` and renamed into place when complete; an item's
row goes back to the client only once all its files are in place, so a worker that dies
mid-item leaves at most a file in ``.partial``.
"""

import atexit
import contextlib
import copy
import os
import pathlib
import socket
import threading
import time

import numpy as np

PARTIAL_DIR = ".partial"
LOG_DIR = "logs"
EVENT_TOPIC = "zendral-dataset"

# The planes the contract of pyzendral_core.get_film_planes() names, and the EXR channels they go to.
PLANE_CHANNELS = {"radiance": "RGBA", "albedo": "RGB", "normal": "RGB", "depth": "Z"}
FILE_COLUMNS = ("noisy_png", "reference_png", "noisy_exr", "reference_exr", "albedo_exr", "normal_exr", "depth_exr")

_LOCK = threading.Lock()   # the module takes one calling thread at a time
_STATE = {"series": None, "base": None, "log": None, "pinned": False}


def item_folder(n):
    """Items are kept a thousand to a folder: 00000/ holds img_0 .. img_999."""
    return f"{n // 1000:05d}"


def item_files(n, planes):
    """{column: path relative to the output folder} of item n's files; without the feature planes
    the EXR columns are None."""
    folder = item_folder(n)
    files = {"noisy_png": f"{folder}/img_{n}_noisy.png", "reference_png": f"{folder}/img_{n}_reference.png"}
    for column in FILE_COLUMNS[2:]:
        files[column] = f"{folder}/img_{n}_{column[:-4]}.exr" if planes else None
    return files


def has_film_planes():
    import pyzendral_core

    return hasattr(pyzendral_core, "get_film_planes")


def render_chunk(items, out_dir, resources, options):
    """Renders items (dicts of n and params) of one series in this worker process; the manifest rows.
    ``resources``: {"phantom": folder, "studio": file} as the driver prepared them. ``options``:
    {"cores": render cores per worker or None}."""
    rows = []
    with _LOCK, _console(out_dir):
        _pin_cores(options.get("cores"))
        for item in items:
            row = _render_item(item["n"], item["params"], item["key"], out_dir, resources)
            rows.append(row)
            _report(row)
    return rows


def _report(row):
    """Tells the client an item is done (its progress bar and manifest), ahead of the chunk's result."""
    try:
        from distributed import get_worker

        get_worker().log_event(EVENT_TOPIC, {"row": row})   # Dask adds its own "worker" to a message
    except (ImportError, ValueError):   # not in a Dask worker
        pass


@contextlib.contextmanager
def _console(out_dir):
    """The module's log lines and progress bars go to <out>/logs/<host>-<pid>.log."""
    if _STATE["log"] is None:
        folder = pathlib.Path(out_dir) / LOG_DIR
        folder.mkdir(parents=True, exist_ok=True)
        _STATE["log"] = open(folder / f"{socket.gethostname()}-{os.getpid()}.log", "a", encoding="utf-8")
    log = _STATE["log"]
    with contextlib.redirect_stdout(log), contextlib.redirect_stderr(log):
        try:
            yield
        finally:
            log.flush()


def _pin_cores(cores):
    """With ``cores`` per worker, worker k of a local cluster (named k) renders on cores k*cores ..:
    the module's host threads, made after this, stay there."""
    if _STATE["pinned"] or not cores or not hasattr(os, "sched_setaffinity"):
        return
    _STATE["pinned"] = True
    try:
        from distributed import get_worker

        name = get_worker().name
    except (ImportError, ValueError):
        return
    if not isinstance(name, int):
        return
    available = sorted(os.sched_getaffinity(0))
    chosen = {available[(name * cores + k) % len(available)] for k in range(cores)}
    for task in os.listdir("/proc/self/task"):
        with contextlib.suppress(OSError):
            os.sched_setaffinity(int(task), chosen)


def _load(series, resources, film):
    """Loads the series once per process; the scene description right after the load is the base
    every item of the series starts from."""
    import pyzendral
    import pyzendral_core

    if _STATE["series"] == series:
        return
    _STATE["series"] = None
    pyzendral.init()
    if not _STATE.get("closing"):
        _STATE["closing"] = True
        atexit.register(_shut_down)
    path = resources.get("phantom") if series == "phantom" else series
    if not pyzendral.load_volume(path, renderer="realistic", res=tuple(film)):
        raise RuntimeError(f"could not load the series {series} (see the worker's log in logs/)")
    _STATE["base"] = pyzendral_core.scene_description()
    _STATE["series"] = series


def _shut_down():
    """The module's objects destroyed while their closing lines still go to the log."""
    import pyzendral_core

    log = _STATE["log"]
    with contextlib.ExitStack() as stack:
        if log is not None and not log.closed:
            stack.enter_context(contextlib.redirect_stdout(log))
            stack.enter_context(contextlib.redirect_stderr(log))
        pyzendral_core.shutdown()


def _description(params, resources):
    """The series' base description with the item's renderer, film, environment and light."""
    description = copy.deepcopy(_STATE["base"])
    description["visualizer"]["rendererType"] = 1 if params["renderer"] == "realistic" else 0
    width, height = params["film"]
    description["film"].update(width=int(width), height=int(height), seeded=True, seed=0)
    environment = params["environment"]
    turn = [0.0, float(params["environment_rotation"])]
    if environment == "none":
        description["environment"].update(useEnvironmentMap=0, lightMode=0, backgroundMode=0)
    else:
        path = resources["studio"] if environment == "studio" else environment
        description["environment"].update(useEnvironmentMap=1, lightMode=1, backgroundMode=1, lightFilePath=path,
                                          lightPathType=1, backgroundFilePath="", scale=[1.0, 1.0],
                                          lightRotation=turn, backgroundRotation=[0.0, 0.0])
    lights = []
    if params["light_intensity"] > 0:
        lights.append({"kind": "directional", "intensity": float(params["light_intensity"]),
                       "theta": float(params["light_theta"]), "phi": float(params["light_phi"]),
                       "color": [1.0, 1.0, 1.0]})
    description["vis_light"] = lights
    return description


def _set_up(params, resources):
    import pyzendral
    import pyzendral_core

    _load(params["series"], resources, params["film"])
    # Built afresh for every item, even one whose scene equals the last one's: the film numbers its
    # passes from its build (the pass number seeds each pixel's random stream), so only a new build
    # makes the image independent of the items rendered before it in this process.
    if not pyzendral_core.apply_scene_description(_description(params, resources)):
        raise RuntimeError("the item's scene description was refused (see the worker's log in logs/)")
    if params.get("transfer_function"):
        ok = pyzendral_core.set_datamapper(params["transfer_function"])
    else:
        ok = pyzendral.apply_preset(params["preset"])
    if not ok:
        raise RuntimeError("the transfer function could not be applied (see the worker's log in logs/)")
    if not pyzendral.set_view(params["view"], params["zoom"]):
        raise RuntimeError("the view could not be set (see the worker's log in logs/)")
    if (params["rotate_x"] or params["rotate_y"]) and not pyzendral.rotate_volume_x_y_axis(
            int(params["rotate_x"]), int(params["rotate_y"])):
        raise RuntimeError("the volume could not be turned (see the worker's log in logs/)")


def _render(spp, seed):
    """(8-bit RGBA image, feature planes or {}) after ``spp`` passes seeded with ``seed``."""
    import pyzendral_core

    pyzendral_core.set_seed(int(seed))
    if not pyzendral_core.rendering(int(spp)):
        raise RuntimeError("rendering failed (see the worker's log in logs/)")
    image = np.array(pyzendral_core.get_final_result_uchar4_buffer(), dtype=np.uint8, copy=True)
    planes = pyzendral_core.get_film_planes() if hasattr(pyzendral_core, "get_film_planes") else {}
    return image, {name: np.array(planes[name], dtype=np.float32, copy=True) for name in planes}


def _render_item(n, params, key, out_dir, resources):
    start = time.perf_counter()
    _set_up(params, resources)
    noisy, noisy_planes = _render(params["noisy_spp"], params["seed"])
    reference, reference_planes = _render(params["reference_spp"], params["reference_seed"])
    planes = bool(noisy_planes) and bool(reference_planes)
    files = item_files(n, planes)
    out = pathlib.Path(out_dir)
    partial = out / PARTIAL_DIR
    partial.mkdir(parents=True, exist_ok=True)
    (out / item_folder(n)).mkdir(parents=True, exist_ok=True)
    outputs = {"noisy_png": noisy, "reference_png": reference}
    if planes:
        outputs.update(noisy_exr=noisy_planes["radiance"], reference_exr=reference_planes["radiance"],
                       albedo_exr=noisy_planes["albedo"], normal_exr=noisy_planes["normal"],
                       depth_exr=noisy_planes["depth"])
    for column, data in outputs.items():
        _write_atomically(out / files[column], partial, column, data)
    row = {"n": n, "key": key, **params, **files, "feature_planes": planes,
           "render_seconds": round(time.perf_counter() - start, 4), "worker": f"{socket.gethostname()}:{os.getpid()}"}
    return row


def _write_atomically(path, partial, column, data):
    temporary = partial / f"{path.name}.{os.getpid()}"
    try:
        if column.endswith("_png"):
            write_png(temporary, data)
        else:
            write_exr(temporary, data, PLANE_CHANNELS[_plane_of(column)])
        os.replace(temporary, path)
    finally:
        if temporary.exists():
            temporary.unlink()


def _plane_of(column):
    return {"noisy_exr": "radiance", "reference_exr": "radiance"}.get(column, column[:-4])


def write_png(path, rgba):
    from PIL import Image

    Image.fromarray(np.ascontiguousarray(rgba, dtype=np.uint8), "RGBA").save(path, format="PNG")


def write_exr(path, plane, channels):
    """A float32 plane as a ZIP-compressed EXR: RGBA, RGB, or one channel Z (depth)."""
    import OpenEXR

    header = {"compression": OpenEXR.ZIP_COMPRESSION, "type": OpenEXR.scanlineimage}
    with OpenEXR.File(header, {channels: np.ascontiguousarray(plane, dtype=np.float32)}) as file:
        file.write(str(path))
