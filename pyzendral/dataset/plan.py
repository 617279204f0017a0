"""Plans of the training-image generator: what each item renders, read and checked before any work.

A plan is a small TOML file of ranges to sample from::

    items = 200                       # how many items
    seed = 7                          # the same plan and seed give the same items (and images)
    series = ["phantom", "../data/ct_pancreas_philips"]
    renderer = "realistic"
    view = ["anterior", "left", "right", "posterior"]
    zoom = { min = 0.9, max = 1.4 }
    noisy_spp = [1, 2, 4]
    reference_spp = 256

Every parameter (``PARAMETERS``) is one value, a list to choose from (uniformly), or a range
``{ min = A, max = B }`` drawn uniformly (whole numbers for the whole-number parameters). Or a
table the user writes (``.csv`` or ``.parquet``): one row per item, a column per parameter, the
ones left out at their defaults; ``n`` numbers the items (default: the row), ``seed`` and
``reference_seed`` are drawn from ``n`` when absent.

Draws do not come from a stream: each is a hash of (plan seed, item number, parameter), so item
``n`` is the same whatever ``items`` is, whichever parameters the plan adds, and whoever samples
it. Every mistake is one line (``PlanError``), with the nearest valid name where there is one.
Relative paths are taken from the plan file's folder; "phantom" is the synthetic CT series
(``Save/VolumeData/phantom`` under the current folder, written on first use).
"""

import difflib
import hashlib
import json
import math
import os
import pathlib
from typing import NamedTuple

try:
    import tomllib
except ModuleNotFoundError:   # Python before 3.11
    import tomli as tomllib

from .. import RENDERERS, VIEWS
from ..presets import PRESETS, canonical_name

ENVIRONMENT_FILE_SUFFIXES = (".exr", ".hdr", ".png")
FILM_LIMITS = (128, 2048)   # the module's film sides
SEED_LIMIT = 2**32

# name: (kind, default, bounds or choices, meaning). Kinds: "choice" (one of the choices), "int",
# "float" (within the bounds), "film" ([width, height]), "series" (a volume input), "path"
# (a transfer-function file), "environment" ("studio", "none" or an image file).
PARAMETERS = {
    "series": ("series", None, None, "the volume: a DICOM folder, a .nii/.nii.gz/.nrrd/.mha file, or \"phantom\""),
    "renderer": ("choice", "realistic", RENDERERS, "emission-absorption ray casting or volume path tracing"),
    "view": ("choice", "anterior", VIEWS, "side of the patient the camera looks from, head up"),
    "zoom": ("float", 1.0, (0.05, 20.0), "at 1 the volume fills 90% of the film's shorter side"),
    "rotate_x": ("int", 0, (-360, 360), "then the volume turned about the image's horizontal axis, degrees"),
    "rotate_y": ("int", 0, (-360, 360), "and about its vertical axis, degrees"),
    "preset": ("choice", "auto", ("auto",) + PRESETS, "transfer-function preset made for the series"),
    "transfer_function": ("path", "", None, "a transfer-function file (.txt) instead of the preset"),
    "light_theta": ("float", 86.0, (-360.0, 360.0), "direction towards the directional light: degrees from +y"),
    "light_phi": ("float", 279.0, (-360.0, 360.0), "and from +x towards +z, degrees"),
    "light_intensity": ("float", 5.0, (0.0, 1e6), "radiance of the directional light (0: no light)"),
    "environment": ("environment", "studio", None, "\"studio\", \"none\" (constant) or an .exr/.hdr/.png image"),
    "environment_rotation": ("float", 0.0, (-360.0, 360.0), "the environment turned about the vertical, degrees"),
    "film": ("film", [128, 128], FILM_LIMITS, "film [width, height] in pixels, each within 128..2048"),
    "noisy_spp": ("int", 1, (1, 1 << 20), "sample passes of the noisy image"),
    "reference_spp": ("int", 64, (1, 1 << 20), "sample passes of the converged reference"),
}
PLAN_KEYS = {"items": "how many items (a TOML plan)", "seed": "seed of the draws and of the renders"}
TABLE_ONLY = ("n", "seed", "reference_seed")


class PlanError(ValueError):
    """A plan that cannot be used; the message is one line."""


class Item(NamedTuple):
    """One planned item: the number that names its files, its parameters and its key."""
    n: int
    params: dict   # every name of PARAMETERS, plus "seed" and "reference_seed"
    key: str       # a hash of the parameters: a different plan never passes for this one


class Plan(NamedTuple):
    items: list        # [Item], by n
    source: str        # the plan file
    seed: int


def _nearest(name, names):
    close = difflib.get_close_matches(name, list(names), n=1, cutoff=0.5)
    return f" (did you mean {close[0]!r}?)" if close else f" (known: {', '.join(sorted(names))})"


def _draw(seed, n, name, salt=0):
    """A number in [0, 1) that depends only on (seed, n, name, salt)."""
    digest = hashlib.blake2b(f"{seed}:{n}:{name}:{salt}".encode(), digest_size=8).digest()
    return int.from_bytes(digest, "little") / 2.0**64


def _draw_seed(seed, n, name):
    digest = hashlib.blake2b(f"{seed}:{n}:{name}".encode(), digest_size=4).digest()
    return int.from_bytes(digest, "little")


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class _Choice:
    """One parameter of a TOML plan: ("fixed", value), ("choice", [values]) or ("range", lo, hi, whole)."""

    def __init__(self, form, values=None, lo=None, hi=None, whole=False):
        self.form, self.values, self.lo, self.hi, self.whole = form, values, lo, hi, whole

    def sample(self, seed, n, name):
        if self.form == "fixed":
            return self.values[0]
        u = _draw(seed, n, name)
        if self.form == "choice":
            return self.values[min(int(u * len(self.values)), len(self.values) - 1)]
        if self.whole:
            return self.lo + min(int(u * (self.hi - self.lo + 1)), self.hi - self.lo)
        return round(self.lo + u * (self.hi - self.lo), 4)


def _check_value(name, value, base_dir, where):
    """One value of parameter ``name`` checked (and normalised: canonical names, absolute paths)."""
    kind, _, limits, _ = PARAMETERS[name]
    if kind == "choice":
        if not isinstance(value, str):
            raise PlanError(f"{where}: expected one of {', '.join(limits)}, got {value!r}")
        if name == "preset":
            if value.lower() == "auto":
                return "auto"
            try:
                return canonical_name(value)
            except ValueError:
                raise PlanError(f"{where}: unknown preset {value!r}{_nearest(value, limits)}") from None
        lowered = {c.lower(): c for c in limits}
        if value.lower() not in lowered:
            raise PlanError(f"{where}: unknown {name} {value!r}{_nearest(value.lower(), limits)}")
        return lowered[value.lower()]
    if kind in ("int", "float"):
        if not (_is_int(value) if kind == "int" else _is_number(value)) or not math.isfinite(value):
            raise PlanError(f"{where}: expected {'a whole number' if kind == 'int' else 'a number'}, got {value!r}")
        lo, hi = limits
        if not lo <= value <= hi:
            raise PlanError(f"{where}: {value!r} is not within {lo:g} .. {hi:g}")
        return int(value) if kind == "int" else float(value)
    if kind == "film":
        if not (isinstance(value, (list, tuple)) and len(value) == 2 and all(_is_int(v) for v in value)):
            raise PlanError(f"{where}: expected [width, height] in whole pixels, got {value!r}")
        if not all(FILM_LIMITS[0] <= v <= FILM_LIMITS[1] for v in value):
            raise PlanError(f"{where}: {list(value)} is not within {FILM_LIMITS[0]}..{FILM_LIMITS[1]} per side")
        return [int(value[0]), int(value[1])]
    if not isinstance(value, str):
        raise PlanError(f"{where}: expected a string, got {value!r}")
    if kind == "series":
        return _check_series(value, base_dir, where)
    if kind == "environment":
        if value.lower() in ("studio", "none"):
            return value.lower()
        path = _resolve(value, base_dir)
        if not path.lower().endswith(ENVIRONMENT_FILE_SUFFIXES):
            raise PlanError(f"{where}: expected \"studio\", \"none\" or an .exr, .hdr or .png image, got {value!r}")
        if not os.path.isfile(path):
            raise PlanError(f"{where}: environment image not found: {value}")
        return path
    # a transfer-function file
    if value == "":
        return ""
    path = _resolve(value, base_dir)
    if not path.endswith(".txt"):
        raise PlanError(f"{where}: the transfer-function file must end in .txt: {value}")
    if not os.path.isfile(path):
        raise PlanError(f"{where}: transfer-function file not found: {value}")
    return path


def _resolve(value, base_dir):
    path = pathlib.Path(value).expanduser()
    if not path.is_absolute() and base_dir is not None:
        path = pathlib.Path(base_dir) / path
    return os.path.abspath(path)


def _check_series(value, base_dir, where):
    if value.lower() == "phantom":
        return "phantom"
    from ..volume_files import VolumeInputError, input_kind

    path = _resolve(value, base_dir)
    if not os.path.exists(path):
        raise PlanError(f"{where}: series not found: {value}")
    try:
        input_kind(path)
    except VolumeInputError as error:
        raise PlanError(f"{where}: {error}") from None
    return path


def _choice(name, raw, base_dir):
    where = name
    kind, _, limits, _ = PARAMETERS[name]
    if isinstance(raw, dict):
        unknown = [k for k in raw if k not in ("min", "max")]
        if unknown:
            raise PlanError(f"{where}: unknown key {unknown[0]!r} in a range (a range is {{ min = A, max = B }})")
        if kind not in ("int", "float"):
            raise PlanError(f"{where}: a range needs numbers; give one value or a list to choose from")
        if "min" not in raw or "max" not in raw:
            raise PlanError(f"{where}: a range needs both min and max")
        lo = _check_value(name, raw["min"], base_dir, f"{where}.min")
        hi = _check_value(name, raw["max"], base_dir, f"{where}.max")
        if lo > hi:
            raise PlanError(f"{where}: empty range: min {raw['min']!r} is above max {raw['max']!r}")
        return _Choice("range", lo=lo, hi=hi, whole=kind == "int")
    film_pair = kind == "film" and isinstance(raw, list) and len(raw) == 2 and all(_is_int(v) for v in raw)
    if isinstance(raw, list) and not film_pair:
        if not raw:
            raise PlanError(f"{where}: empty list: give at least one value to choose from")
        return _Choice("choice", [_check_value(name, v, base_dir, f"{where}[{i}]") for i, v in enumerate(raw)])
    return _Choice("fixed", [_check_value(name, raw, base_dir, where)])


def item_key(params):
    """The hash that identifies an item's parameters (its images follow from them)."""
    text = json.dumps({k: params[k] for k in sorted(params)}, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def _item(n, params):
    if params.get("transfer_function"):
        params["preset"] = ""
    return Item(n, params, item_key(params))


def read_plan(path):
    """The checked plan in ``path`` (.toml, .csv or .parquet); PlanError names the first mistake."""
    path = pathlib.Path(path)
    suffix = path.suffix.lower()
    if not path.exists():
        raise PlanError(f"plan not found: {path}")
    if path.is_dir():
        raise PlanError(f"plan is a folder: {path}")
    if suffix == ".toml":
        return _read_toml(path)
    if suffix in (".csv", ".parquet"):
        return _read_table(path)
    raise PlanError(f"{path}: a plan is a .toml file of ranges, or a .csv or .parquet table of items")


def _read_toml(path):
    try:
        with open(path, "rb") as file:
            raw = tomllib.load(file)
    except tomllib.TOMLDecodeError as error:
        raise PlanError(f"{path}: not valid TOML: {error}") from None
    except UnicodeDecodeError:
        raise PlanError(f"{path}: not valid TOML: not UTF-8 text") from None
    known = list(PLAN_KEYS) + list(PARAMETERS)
    for key in raw:
        if key not in known:
            raise PlanError(f"{path}: unknown key {key!r}{_nearest(key, known)}")
    if "items" not in raw:
        raise PlanError(f"{path}: items is missing: say how many items to render (items = 20)")
    items, seed = raw["items"], raw.get("seed", 0)
    if not _is_int(items) or not 1 <= items <= 10**9:
        raise PlanError(f"{path}: items: expected a whole number within 1 .. 1000000000, got {items!r}")
    if not _is_int(seed) or not 0 <= seed < SEED_LIMIT:
        raise PlanError(f"{path}: seed: expected a whole number within 0 .. {SEED_LIMIT - 1}, got {seed!r}")
    if "series" not in raw:
        raise PlanError(f"{path}: series is missing: name the volumes to render (series = [\"phantom\"])")
    if "preset" in raw and raw.get("transfer_function"):
        raise PlanError(f"{path}: give either preset or transfer_function, not both")
    choices = {}
    for name in PARAMETERS:
        try:
            default = _Choice("fixed", [PARAMETERS[name][1]])
            choices[name] = _choice(name, raw[name], path.parent) if name in raw else default
        except PlanError as error:
            raise PlanError(f"{path}: {error}") from None
    plan_items = []
    for n in range(items):
        params = {name: choice.sample(seed, n, name) for name, choice in choices.items()}
        params["seed"] = _draw_seed(seed, n, "seed")
        params["reference_seed"] = _draw_seed(seed, n, "reference_seed")
        plan_items.append(_item(n, params))
    return Plan(plan_items, os.fspath(path), seed)


def _read_table(path):
    try:
        if path.suffix.lower() == ".csv":
            import pyarrow.csv as pacsv

            table = pacsv.read_csv(path)
        else:
            import pyarrow.parquet as pq

            table = pq.read_table(path)
    except Exception as error:   # pyarrow reports a bad table in its own exception types
        first = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
        raise PlanError(f"{path}: not a readable table: {first}") from None
    known = list(PARAMETERS) + list(TABLE_ONLY)
    for column in table.column_names:
        if column not in known:
            raise PlanError(f"{path}: unknown column {column!r}{_nearest(column, known)}")
    if "series" not in table.column_names:
        raise PlanError(f"{path}: the column series is missing: name each item's volume")
    if table.num_rows == 0:
        raise PlanError(f"{path}: the table has no rows: one row per item")
    if "preset" in table.column_names and "transfer_function" in table.column_names:
        raise PlanError(f"{path}: give either a preset or a transfer_function column, not both")
    rows = table.to_pylist()
    plan_items, seen = [], {}
    for row_index, row in enumerate(rows):
        n = row.get("n", row_index)
        where = f"{path}: row {row_index + 1}"
        if not _is_int(n) or n < 0:
            raise PlanError(f"{where}: n: expected a whole number of 0 or more, got {n!r}")
        if n in seen:
            raise PlanError(f"{where}: n {n} is already row {seen[n] + 1}'s")
        seen[n] = row_index
        params = {}
        for name, (kind, default, _, _) in PARAMETERS.items():
            value = row.get(name)
            if value is None or value == "" and name != "transfer_function":
                if name == "series":
                    raise PlanError(f"{where}: series is empty")
                value = default
            elif kind == "film" and isinstance(value, str):
                value = _film_text(value, f"{where}: film")
            if kind == "float" and _is_int(value):
                value = float(value)
            params[name] = _check_value(name, value, path.parent, f"{where}: {name}")
        for name in ("seed", "reference_seed"):
            value = row.get(name)
            if value is None:
                value = _draw_seed(0, n, name)
            elif not _is_int(value) or not 0 <= value < SEED_LIMIT:
                raise PlanError(f"{where}: {name}: expected a whole number within 0 .. {SEED_LIMIT - 1}, got {value!r}")
            params[name] = int(value)
        plan_items.append(_item(int(n), params))
    plan_items.sort(key=lambda item: item.n)
    return Plan(plan_items, os.fspath(path), 0)


def _film_text(text, where):
    """A film written in a CSV cell: "128x96" or "128 96"."""
    parts = text.lower().replace("x", " ").replace(",", " ").split()
    try:
        return [int(p) for p in parts]
    except ValueError:
        raise PlanError(f"{where}: expected WIDTHxHEIGHT, got {text!r}") from None
