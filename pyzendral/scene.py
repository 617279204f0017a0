"""Scene files: a TOML description whose tables and keys are the presets and their fields.

    [camera]
    exposure = 0.8
    [environment]
    useEnvironmentMap = 1
    lightMode = 1
    backgroundMode = 1
    lightFilePath = "studio.exr"
    [[vis_light]]
    kind = "directional"
    intensity = 2.0
    theta = 45.0
    [transfer_function]
    preset = "CT-Bone"          # or: file = "my_tf.txt"

The tables and keys come from the module (``pyzendral_core.scene_description_fields``), so
this reader and the reference page (``python -m pyzendral.scene``) follow the code. Every
mistake is reported as one line (``SceneFileError``) before anything is applied. Relative
file paths are taken from the scene file's folder.
"""

import difflib
import os
import pathlib
import sys

try:
    import tomllib
except ModuleNotFoundError:   # Python before 3.11
    import tomli as tomllib

from .presets import PRESETS, canonical_name

# Bounds on what sets the work of a load or a render; each refusal names the value and its bound.
MAX_PASSES = 1 << 20
MAX_SHOWN_LABELS = 4096
# Entries of a [[table]] at the most: the lights' capacity per kind, a mesh file read per [[mesh]].
LIGHTS_PER_KIND = 5
MAX_LIST_ENTRIES = {"vis_light": 3 * LIGHTS_PER_KIND, "mesh": 256}
MAX_OTHER_LIST_ENTRIES = 1024
MAX_SCENE_FILE_BYTES = 64 << 20   # as the module's other text files

# What `zendral render` lights its lit renderers (all but ray casting) with where neither the command line
# nor a scene file says otherwise: an environment image (the studio's unless a file is named) at scale 1,
# shown as the background, and no other light. A scene file's [environment] keys replace these one by one,
# and its [[vis_light]] tables are the lights. (A scene built from Python starts from the module's own
# defaults instead: a constant environment at scale 0.1 and one directional light of intensity 5.)
RENDER_ENVIRONMENT = {"useEnvironmentMap": 1, "lightMode": 1, "backgroundMode": 1, "lightPathType": 1,
                      "backgroundFilePath": "", "scale": [1.0, 1.0]}
# What the reference page says of these defaults, under the tables' headings.
TABLE_NOTES = {
    "environment": "Under `zendral render` (all renderers but ray casting) the keys left out are those of the "
                   "command line's environment: `useEnvironmentMap = 1`, `lightMode = 1`, `backgroundMode = 1`, "
                   "the studio image as `lightFilePath` (`lightPathType = 1`), `backgroundFilePath = \"\"` (the "
                   "illumination image) and `scale = [1.0, 1.0]`; the table changes only the keys it gives. From "
                   "Python, the keys left out keep the scene's values (a new scene: a constant environment of "
                   "radiance 1 at `scale = [0.1, 0.1]`).",
    "vis_light": "The tables given replace the scene's lights; without any, `zendral render` lights its lit "
                 "renderers by the environment alone (an `[environment]` table changes no light), and a scene "
                 "built from Python keeps its lights (a new scene: one directional light of intensity 5).",
}

# Tables read here rather than by the module.
TRANSFER_FUNCTION_KEYS = {
    "file": {"type": "string", "doc": "transfer-function file (.txt)"},
    "preset": {"type": "string", "doc": f"transfer-function preset made for the series: {', '.join(PRESETS)} or auto"},
}
RENDER_KEYS = {
    "input": {"type": "string", "doc": "the volume: a DICOM folder or file, or a .nii, .nii.gz, .hdr, .nrrd, .nhdr, .mha "
                                       "or .mhd file"},
    "series": {"type": "string", "doc": "which series of a DICOM folder: its index, Series Instance UID or words of its "
                                        "description (default: the largest volume)"},
    "frame_group": {"type": "int", "range": (0, 2**20), "doc": "which volume of a 4-D input (default: 0, the first)"},
    "modality": {"type": "string", "doc": "CT, MR, ...: picks the default transfer-function preset"},
    "labels": {"type": "string", "doc": "label volume (NIfTI, NRRD or MetaImage) on or resampled onto the input's grid"},
    "show": {"type": "int[]", "range": (-2**31, 2**31 - 1), "entries": MAX_SHOWN_LABELS,
             "doc": f"the labels to use (default: every label; at most {MAX_SHOWN_LABELS})"},
    "mode": {"type": "string", "choices": ["colour", "only", "cut"],
             "doc": "the labels in colour over the volume, the labels only, or cut away"},
    "keep_table": {"type": "bool", "doc": "a CT keeps its table and what lies outside the patient (default: false, "
                                          "masked away)"},
    "spp": {"type": "int", "range": (1, MAX_PASSES), "doc": "sample passes"},
    "seed": {"type": "int", "range": (0, 2**32 - 1), "doc": "seed of the random numbers: the same seed, the same image"},
}
LIST_TABLES = ("vis_light", "sltf", "dpmcltf", "volume_file", "generated_volume", "texture", "material", "mesh",
               "sphere")
PATH_KEYS = {("environment", "lightFilePath"), ("environment", "backgroundFilePath"), ("transfer_function", "file"),
             ("render", "labels"), ("mesh", "file"), ("texture", "file"), ("volume_file", "filePath")}
FOLDER_OR_FILE_KEYS = {("render", "input")}
FOLDER_KEYS = {("volume_file", "dicomFolder")}
# Path types: 2 looks under Resources/ and is left to the module.
UNDER_RESOURCES = 2
# The tables that say the transfer function inline; a [transfer_function] replaces them.
INLINE_TRANSFER_FUNCTION = ("data_mapper", "sltf")


class SceneFileError(ValueError):
    """A scene file that cannot be used; the message is one line."""


def not_a_file(path):
    """Why path names no regular file, as the end of "scene file ...: PATH" (a FIFO would block the
    reader's open, a device feed it forever)."""
    if os.path.isdir(path):
        return "is a folder"
    return "is not a regular file" if os.path.exists(path) else "not found"


def fields():
    """{table: {key: {"type", "doc", ["range"]}}} of every table a scene file may hold."""
    import pyzendral_core

    tables = dict(pyzendral_core.scene_description_fields())
    tables["transfer_function"] = TRANSFER_FUNCTION_KEYS
    tables["render"] = RENDER_KEYS
    return tables


def _number(value):
    """A bound as people write it: whole numbers in full, others in the shortest form."""
    return str(int(value)) if float(value).is_integer() and abs(value) < 1e15 else f"{value:g}"


def _nearest(name, names):
    close = difflib.get_close_matches(name, list(names), n=1, cutoff=0.5)
    return f" (did you mean {close[0]!r}?)" if close else f" (known: {', '.join(sorted(names))})"


def _check_scalar(where, base, field, item):
    if base == "bool":
        if not isinstance(item, bool):
            raise SceneFileError(f"{where}: expected true or false, got {item!r}")
        return
    integer = base == "int"
    if isinstance(item, bool) or not isinstance(item, int if integer else (int, float)):
        raise SceneFileError(f"{where}: expected {'an integer' if integer else 'a number'}, got {item!r}")
    lo, hi = field.get("range", (float("-inf"), float("inf")))
    if not lo <= item <= hi:
        raise SceneFileError(f"{where}: value out of range: {item!r} is not within {_number(lo)} .. {_number(hi)}")


def _check_group(where, base, count, field, value):
    """count values of the base type in a list (one plain value when count is 0)."""
    if count == 0:
        return _check_scalar(where, base, field, value)
    what = "values" if base == "bool" else "numbers"
    if not isinstance(value, list) or len(value) != count:
        raise SceneFileError(f"{where}: expected a list of {count} {what}, got {value!r}")
    for item in value:
        _check_scalar(where, base, field, item)


def _check_value(where, field, value):
    """A value against its type: "float", "int[3]", "bool[3]", "string", "float[]" (a list of any
    length), "float[3][]" (a list of RGB triples) ..."""
    kind = field["type"]
    if kind == "string":
        if not isinstance(value, str):
            raise SceneFileError(f"{where}: expected a string, got {value!r}")
        choices = field.get("choices")
        if choices and value.lower() not in (c.lower() for c in choices):
            raise SceneFileError(f"{where}: expected one of {', '.join(map(repr, choices))}, got {value!r}")
        return
    variable = kind.endswith("[]")
    fixed = kind[:-2] if variable else kind
    base, _, rest = fixed.partition("[")
    count = int(rest[:-1]) if rest else 0
    if not variable:
        return _check_group(where, base, count, field, value)
    if not isinstance(value, list):
        raise SceneFileError(f"{where}: expected a list, got {value!r}")
    most = field.get("entries")
    if most is not None and len(value) > most:
        raise SceneFileError(f"{where}: {len(value)} entries, more than the {most} accepted")
    for item in value:
        _check_group(where, base, count, field, item)


def _checked_path(table, key, value, base_dir):
    path = pathlib.Path(value).expanduser()
    if not path.is_absolute() and base_dir is not None:
        path = pathlib.Path(base_dir) / path
    if (table, key) in FOLDER_KEYS:
        if not path.is_dir():
            what = "is not a folder" if path.exists() else "folder not found"
            raise SceneFileError(f"{table}.{key}: {what}: {value}")
        return os.path.join(os.fspath(path), "")   # the series reader takes a folder with its separator
    if (table, key) in FOLDER_OR_FILE_KEYS:
        if not (path.is_file() or path.is_dir()):
            raise SceneFileError(f"{table}.{key}: file or folder {not_a_file(path)}: {value}")
    elif not path.is_file():
        raise SceneFileError(f"{table}.{key}: file {not_a_file(path)}: {value}")
    probe = _FILE_PROBES.get((table, key))
    if probe is not None:
        import pyzendral_core

        try:  # the core reads the file's header (or the whole mesh) the way the scene will
            probe(pyzendral_core, os.fspath(path))
        except ValueError as error:
            raise SceneFileError(f"{table}.{key}: {error}") from None
    return os.fspath(path)


# Files whose content is checked before anything is applied, each by the core's own reader.
_FILE_PROBES = {
    ("mesh", "file"): lambda core, path: core.mesh_info(path),
    ("environment", "lightFilePath"): lambda core, path: core.image_info(path, "environment"),
}


def _check_light_kinds(entries):
    counts = {}
    for entry in entries:
        kind = entry.get("kind")
        if isinstance(kind, str):
            counts[kind.lower()] = counts.get(kind.lower(), 0) + 1
    for kind, count in counts.items():
        if count > LIGHTS_PER_KIND:
            raise SceneFileError(f"[[vis_light]]: {count} {kind} lights, more than the {LIGHTS_PER_KIND} a scene holds")


def validate(description, base_dir=None, known=None):
    """Checks a description (tables of keys); returns a copy with relative paths made absolute."""
    known = known or fields()
    checked = {}
    for table, content in description.items():
        if table not in known:
            raise SceneFileError(f"unknown table [{table}]{_nearest(table, known)}")
        entries = content if table in LIST_TABLES else [content]
        if table in LIST_TABLES and not (isinstance(content, list) and all(isinstance(e, dict) for e in content)):
            raise SceneFileError(f"[[{table}]] must be an array of tables")
        if table not in LIST_TABLES and not isinstance(content, dict):
            raise SceneFileError(f"[{table}] must be a table, got {content!r}")
        most = MAX_LIST_ENTRIES.get(table, MAX_OTHER_LIST_ENTRIES)
        if table in LIST_TABLES and len(entries) > most:
            raise SceneFileError(f"[[{table}]]: {len(entries)} tables, more than the {most} accepted")
        if table == "vis_light":
            _check_light_kinds(entries)
        out = []
        for entry in entries:
            copy, made_full = {}, False
            for key, value in entry.items():
                if key not in known[table]:
                    raise SceneFileError(f"unknown key {table}.{key}{_nearest(key, known[table])}")
                _check_value(f"{table}.{key}", known[table][key], value)
                resolved = entry.get("pathType", 1) != UNDER_RESOURCES
                if (table, key) in PATH_KEYS | FOLDER_OR_FILE_KEYS | FOLDER_KEYS and value and resolved:
                    value = _checked_path(table, key, value, base_dir)
                    made_full = True
                copy[key] = value
            if made_full and table == "volume_file":
                copy["pathType"] = 1   # the path is now a full one
            out.append(copy)
        checked[table] = out if table in LIST_TABLES else out[0]
    tf = checked.get("transfer_function", {})
    inline = [t for t in INLINE_TRANSFER_FUNCTION if t in checked]
    if tf and inline:
        raise SceneFileError(f"transfer_function: give either [transfer_function] or [{inline[0]}], not both")
    if "file" in tf and "preset" in tf:
        raise SceneFileError("transfer_function: give either file or preset, not both")
    if "preset" in tf and tf["preset"].lower() != "auto":
        try:
            tf["preset"] = canonical_name(tf["preset"])
        except ValueError as error:
            raise SceneFileError(f"transfer_function.preset: {error}") from None
    if "file" in tf and not tf["file"].endswith(".txt"):
        raise SceneFileError(f"transfer_function.file: the transfer-function file must end in .txt: {tf['file']}")
    return checked


def read_scene_file(path):
    """The checked description in the TOML file ``path``; SceneFileError names the first mistake."""
    path = pathlib.Path(path)
    if not path.is_file():
        raise SceneFileError(f"scene file {not_a_file(path)}: {path}")
    if path.stat().st_size > MAX_SCENE_FILE_BYTES:
        raise SceneFileError(f"scene file is larger than {MAX_SCENE_FILE_BYTES >> 20} MiB: {path}")
    try:
        with open(path, "rb") as file:
            description = tomllib.load(file)
    except FileNotFoundError:
        raise SceneFileError(f"scene file not found: {path}") from None
    except IsADirectoryError:
        raise SceneFileError(f"scene file is a folder: {path}") from None
    except tomllib.TOMLDecodeError as error:
        raise SceneFileError(f"{path}: not valid TOML: {error}") from None
    except UnicodeDecodeError:
        raise SceneFileError(f"{path}: not valid TOML: not UTF-8 text") from None
    except RecursionError:  # the TOML reader recurses once per level of nesting
        raise SceneFileError(f"{path}: not valid TOML: arrays or tables nested too deeply") from None
    except OSError as error:
        raise SceneFileError(f"scene file {path}: {error.strerror or error}") from None
    try:
        return validate(description, base_dir=path.absolute().parent)
    except SceneFileError as error:
        raise SceneFileError(f"scene file {path}: {error}") from None


def merge(base, override):
    """``override``'s tables over ``base``'s, key by key (a list table is replaced whole)."""
    merged = {table: (list(v) if isinstance(v, list) else dict(v)) for table, v in base.items()}
    for table, content in override.items():
        if isinstance(content, list) or table not in merged:
            merged[table] = content
        else:
            merged[table].update(content)
    return merged


def render_environment(description, studio):
    """The tables under which `zendral render` lights a lit renderer when no image is named on the command
    line: RENDER_ENVIRONMENT with the scene file's [environment] keys over it (``studio()`` gives the studio
    image's path, asked only when the file names no image of its own), and no light unless the file has
    [[vis_light]] tables."""
    given = description.get("environment", {})
    environment = dict(RENDER_ENVIRONMENT)
    if given.get("useEnvironmentMap", 1) != 0 and not given.get("lightFilePath"):
        environment["lightFilePath"] = os.fspath(studio())
    environment.update(given)
    tables = {"environment": environment}
    if "vis_light" not in description:
        tables["vis_light"] = []
    return tables


def apply_scene(description, core=None):
    """Applies a checked description to the loaded scene (of ``core``, a session; the module's by
    default) and builds it again; True when ready."""
    from . import _apply_preset, _core, _number_error

    core = core or _core()
    core_tables = {t: v for t, v in description.items() if t not in ("transfer_function", "render")}
    if core_tables and not core.apply_scene_description(core_tables):
        return False
    tf = description.get("transfer_function", {})
    if "file" in tf:
        try:
            return bool(core.set_datamapper(tf["file"]))
        except (IndexError, ValueError) as error:
            line = _number_error(tf["file"], error)
            if line is None:
                raise
            raise line from None
    if "preset" in tf:
        return _apply_preset(core, tf["preset"])
    return True


def write_scene_file(path, description):
    """Writes a description (tables of keys, as ``scene_description`` gives them) as a TOML file."""
    import tomli_w

    path = pathlib.Path(path)
    path.write_text(tomli_w.dumps(description))
    return path


def reference_page():
    """The reference of every table and key, as Markdown, from the module's own field list."""
    lines = ["# Scene file reference", "",
             "Generated by `python -m pyzendral.scene` from the module's field list; do not edit.", "",
             f"Bounds: at most {LIGHTS_PER_KIND} `[[vis_light]]` tables of each kind, "
             f"{MAX_LIST_ENTRIES['mesh']} `[[mesh]]` tables and {MAX_OTHER_LIST_ENTRIES} tables of any other list; "
             f"`render.spp` up to {MAX_PASSES}, `render.show` up to {MAX_SHOWN_LABELS} labels.", ""]
    for table, keys in fields().items():
        header = f"[[{table}]]" if table in LIST_TABLES else f"[{table}]"
        lines += [f"## `{header}`", ""]
        if table in TABLE_NOTES:
            lines += [TABLE_NOTES[table], ""]
        lines += ["| key | type | range or values | meaning |", "|---|---|---|---|"]
        for key, field in keys.items():
            lo_hi = field.get("range")
            span = f"{_number(lo_hi[0])} .. {_number(lo_hi[1])}" if lo_hi else " or ".join(f'"{c}"' for c in field.get("choices", []))
            lines.append(f"| `{key}` | {field['type']} | {span} | {field['doc']} |")
        lines.append("")
    return "\n".join(lines)


if __name__ == "__main__":
    sys.stdout.write(reference_page())
