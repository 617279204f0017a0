"""NRRD files (``.nrrd``, and detached ``.nhdr`` headers with their data file beside them): the header
parsed by pynrrd after our own walk of its lines, the voxels read here (raw, gzip, bzip2 or ascii),
placed as ITK places them: space directions and origin in whatever space the header names.
"""

import gzip
import math

from .reading import (_MAX_HEADER_BYTES, _Refused, _allocate, _count_voxels, _dims_message, _drain, _fill, _inflate,
                      _inside, _native, _placement)
from .volume import Volume

_NRRD_SPACES = {"right-anterior-superior": (3, (-1, -1, 1)), "ras": (3, (-1, -1, 1)),
                "left-anterior-superior": (3, (1, -1, 1)), "las": (3, (1, -1, 1)),
                "left-posterior-superior": (3, (1, 1, 1)), "lps": (3, (1, 1, 1)),
                "scanner-xyz": (3, None), "3d-right-handed": (3, None), "3d-left-handed": (3, None),
                "right-anterior-superior-time": (4, None), "rast": (4, None),
                "left-anterior-superior-time": (4, None), "last": (4, None),
                "left-posterior-superior-time": (4, None), "lpst": (4, None),
                "scanner-xyz-time": (4, None), "3d-right-handed-time": (4, None), "3d-left-handed-time": (4, None)}
_NRRD_DOMAIN_KINDS = ("domain", "space", "time", "???", "none")
_NRRD_ENCODINGS = {"raw": "raw", "gzip": "gzip", "gz": "gzip", "bzip2": "bzip2", "bz2": "bzip2", "ascii": "ascii",
                   "text": "ascii", "txt": "ascii"}


def _nrrd_header_lines(path):
    """The header's lines (magic line first) and the byte where the data after it starts."""
    with open(path, "rb") as file:
        head = file.read(_MAX_HEADER_BYTES + 1)
    lines, position = [], 0
    while True:
        end = head.find(b"\n", position)
        if end < 0:
            if len(head) > _MAX_HEADER_BYTES:
                raise _Refused(f"its header runs past {_MAX_HEADER_BYTES >> 20} MiB without the blank line that "
                               "ends it")
            if position < len(head):
                lines.append(head[position:])
            return lines, len(head)
        line = head[position:end].rstrip(b"\r")
        position = end + 1
        if not line and lines:
            return lines, position
        lines.append(line)


def _nrrd_fields(lines):
    import nrrd

    text = []
    for number, raw in enumerate(lines, 1):
        try:
            line = raw.decode("ascii")
        except UnicodeDecodeError:
            raise _Refused(f"line {number} of its header is not text") from None
        if number > 1 and not line.startswith("#") and ":" not in line:
            raise _Refused(f"line {number} of its header is no field (name: value): {line[:40]!r}")
        text.append(line)
    try:
        return nrrd.read_header(text)
    except nrrd.NRRDError as error:
        words = str(error).strip().splitlines()[0] if str(error).strip() else "it is malformed"
        raise _Refused(f"its header is malformed: {words}") from None
    except Exception:   # a field whose value does not parse: find which, for the message
        for number, line in enumerate(text[1:], 2):
            if line.startswith("#"):
                continue
            try:
                nrrd.read_header([text[0], line])
            except Exception:
                raise _Refused(f"line {number} of its header has a value that does not parse: {line[:60]!r}") \
                    from None
        raise _Refused("its header is malformed") from None


def _nrrd_int(fields, *names, default=None):
    for name in names:
        if name in fields:
            try:
                return int(fields[name])
            except (TypeError, ValueError, OverflowError):
                raise _Refused(f"its field '{name}' is not a whole number") from None
    return default


def _nrrd_list(fields, name, count):
    value = fields.get(name)
    if value is None:
        return None
    values = value if isinstance(value, list) else list(value)
    if len(values) != count:
        raise _Refused(f"its field '{name}' gives {len(values)} values for {count} axes")
    return values


def _nrrd_geometry(fields, sizes, domain):
    """(spacing, direction, origin) of the domain axes as ITK places them."""
    import numpy as np

    space = fields.get("space")
    flips = None
    space_dim = 0
    if space is not None:
        if "space dimension" in fields:
            raise _Refused("its header gives both 'space' and 'space dimension'")
        known = _NRRD_SPACES.get(str(space).strip().lower())
        if known is None:
            raise _Refused(f"its space {space!r} is not one NRRD names")
        space_dim, flips = known
    elif "space dimension" in fields:
        space_dim = _nrrd_int(fields, "space dimension")
        if not 1 <= space_dim <= 8:
            raise _Refused(f"its space dimension {space_dim} is out of range")
    if space_dim and space_dim != len(domain):
        raise _Refused(f"its space has {space_dim} dimensions but the file {len(domain)} axes of voxels")
    n = len(sizes)
    spacings = _nrrd_list(fields, "spacings", n)
    directions = None
    if "space directions" in fields:
        directions = np.asarray(fields["space directions"], float)
        if directions.ndim != 2 or directions.shape[0] != n or (space_dim and directions.shape[1] != space_dim):
            raise _Refused("its space directions do not give one vector per axis in its space")
    dims = len(domain)
    spacing, direction, origin = np.ones(dims), np.eye(dims), np.zeros(dims)
    for out, axis in enumerate(domain):
        vector = directions[axis] if directions is not None else None
        if space_dim and vector is not None and not np.all(np.isnan(vector)):
            length = float(np.linalg.norm(vector))
            if not math.isfinite(length) or length == 0:
                raise _Refused(f"its space direction of axis {axis} is {'zero' if length == 0 else 'not finite'}")
            unit = vector / length
            if flips is not None:
                unit = unit * np.array(flips, float)
            spacing[out], direction[:, out] = length, unit
        elif space_dim and spacings is not None and math.isfinite(spacings[axis]):
            raise _Refused(f"axis {axis} has a spacing but no space direction in a header with a space")
        elif not space_dim and spacings is not None and math.isfinite(spacings[axis]):
            spacing[out] = spacings[axis]
    if space_dim:
        value = fields.get("space origin")
        if value is not None:
            value = np.asarray(value, float).ravel()
            if value.size != space_dim:
                raise _Refused(f"its space origin gives {value.size} values for a {space_dim}-D space")
            if not np.isnan(value[0]):
                origin = value * (np.array(flips, float) if flips is not None else 1.0)
    else:
        origin = _nrrd_axis_origin(fields, sizes, domain, spacings, origin)
    return spacing, direction, origin


def _nrrd_axis_origin(fields, sizes, domain, spacings, origin):
    """A spaceless file's origin from its axis mins, as teem works it out (cell-centred by default)."""
    n = len(sizes)
    mins = _nrrd_list(fields, "axis mins", n) or _nrrd_list(fields, "axismins", n)
    maxs = _nrrd_list(fields, "axis maxs", n) or _nrrd_list(fields, "axismaxs", n)
    centers = fields.get("centers", fields.get("centerings"))
    if centers is None:
        centers = ["cell"] * n
    elif isinstance(centers, str):
        centers = centers.split()
    if len(centers) != n:
        raise _Refused(f"its field 'centers' gives {len(centers)} values for {n} axes")
    found = []
    for axis in domain:
        low = mins[axis] if mins is not None else math.nan
        if not math.isfinite(low):
            return origin
        cell = centers[axis].lower() != "node"
        step = spacings[axis] if spacings is not None and math.isfinite(spacings[axis]) else math.nan
        if math.isnan(step):
            high = maxs[axis] if maxs is not None else math.nan
            if not math.isfinite(high):
                return origin
            step = (high - low) / (sizes[axis] if cell else max(sizes[axis] - 1, 1))
        found.append(low + (step / 2 if cell else 0.0))
    return found


def _nrrd_dtype(fields, encoding):
    import numpy as np
    from nrrd.reader import _TYPEMAP_NRRD2NUMPY

    name = str(fields["type"]).strip().lower()
    code = _TYPEMAP_NRRD2NUMPY.get(name)
    if code is None or code == "V":
        raise _Refused(f"its type {fields['type']!r} is no voxel type this program reads")
    dtype = np.dtype(code)
    if dtype.itemsize > 1 and encoding != "ascii":
        endian = str(fields.get("endian", "")).strip().lower()
        if endian not in ("little", "big"):
            raise _Refused("its header does not say the byte order of its voxels (endian: little or big)"
                           if not endian else f"its endian {fields['endian']!r} is neither little nor big")
        dtype = dtype.newbyteorder("<" if endian == "little" else ">")
    return dtype


def read(path):
    import numpy as np

    lines, data_start = _nrrd_header_lines(path)
    if not lines or not lines[0].startswith(b"NRRD000"):
        raise _Refused("its first line is not NRRD's magic (NRRD0001 to NRRD0005)")
    fields = _nrrd_fields(lines)
    for name in ("dimension", "type", "encoding", "sizes"):
        if name not in fields:
            raise _Refused(f"its header has no '{name}' field")
    dimension = _nrrd_int(fields, "dimension")
    sizes = [int(s) for s in np.asarray(fields["sizes"]).ravel()]
    if not 1 <= dimension <= 16 or len(sizes) != dimension:
        raise _Refused(f"its dimension {dimension} and its {len(sizes)} sizes do not agree (1 to 16 axes)")
    if any(s <= 0 for s in sizes):
        raise _Refused(f"its sizes {' '.join(map(str, sizes))} include one below 1")
    encoding = _NRRD_ENCODINGS.get(str(fields["encoding"]).strip().lower())
    if encoding is None:
        raise _Refused(f"its encoding {fields['encoding']!r} is not one this program reads (raw, gzip, bzip2, "
                       "ascii)")
    dtype = _nrrd_dtype(fields, encoding)
    kinds = fields.get("kinds")
    kinds = [str(k).lower() for k in kinds] if kinds is not None else ["domain"] * dimension
    if len(kinds) != dimension:
        raise _Refused(f"its kinds give {len(kinds)} values for {dimension} axes")
    domain = [axis for axis in range(dimension) if kinds[axis] in _NRRD_DOMAIN_KINDS]
    values = [axis for axis in range(dimension) if axis not in domain]
    if len(values) > 1:
        raise _Refused(f"it has {len(values)} axes of values per voxel; a volume has one value per voxel")
    if values and sizes[values[0]] > 1:
        what = "complex values" if kinds[values[0]] == "complex" else f"{sizes[values[0]]} values"
        raise _Refused(f"it holds {what} per voxel (kind {kinds[values[0]]}); a volume needs one")
    count = _count_voxels(sizes)
    spacing, direction, origin = _nrrd_geometry(fields, sizes, domain)
    shape = [sizes[axis] for axis in domain]
    if len(shape) == 4 and shape[3] == 1:   # a 3-D volume in a 4-D space: its first three axes
        shape, spacing, direction, origin = shape[:3], spacing[:3], direction[:3, :3], origin[:3]
    if len(shape) != 3:
        raise _Refused(_dims_message(shape))
    spacing, direction, origin = _placement(spacing, direction, origin)
    array = _nrrd_data(path, fields, encoding, dtype, count, data_start)
    return Volume(_native(array).reshape(shape[::-1]), spacing, origin, direction, "")


def _nrrd_data(path, fields, encoding, dtype, count, data_start):
    """The voxels, read no further than the header promises."""
    import bz2
    import numpy as np

    name = fields.get("data file", fields.get("datafile"))
    if name is not None:
        name = str(name).strip()
        if name.upper().startswith("LIST") or len(name.split()) > 1 or "%" in name:
            raise _Refused("its voxels lie in a list of files, which this program does not read")
        source, start = _inside(path.parent, name), 0
    elif path.suffix.lower() == ".nhdr":
        raise _Refused("it is a detached header that names no data file")
    else:
        source, start = path, data_start
    line_skip = _nrrd_int(fields, "line skip", "lineskip", default=0)
    byte_skip = _nrrd_int(fields, "byte skip", "byteskip", default=0)
    if line_skip < 0 or byte_skip < -1 or (byte_skip == -1 and encoding != "raw"):
        raise _Refused(f"its line skip {line_skip} or byte skip {byte_skip} is out of range")
    total = source.stat().st_size
    needed = count * dtype.itemsize
    with open(source, "rb") as file:
        file.seek(start)
        for _ in range(line_skip):
            if not file.readline():
                break
        start = file.tell()
        if encoding == "raw":
            start = total - needed if byte_skip == -1 else start + byte_skip
            if start < 0 or total - start < needed:
                raise _Refused(f"its voxels are cut short: the header promises {needed} bytes, the file holds "
                               f"{max(total - max(start, 0), 0)}")
            file.seek(start)
            array = _allocate(count, dtype)
            _fill(file, array, "voxels")
            return array
        if encoding == "ascii":
            return _nrrd_ascii(file.read(), dtype, count)
        stream = gzip.GzipFile(fileobj=file, mode="rb") if encoding == "gzip" else bz2.BZ2File(file)
        with stream:
            if byte_skip:
                _inflate(stream, byte_skip, np.uint8, "skipped bytes", total - start if encoding == "gzip" else None)
            array = _inflate(stream, count, dtype, "voxels", total - start if encoding == "gzip" else None)
            _drain(stream, "voxels")
        return array


def _nrrd_ascii(text, dtype, count):
    import warnings

    import numpy as np

    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            values = np.fromstring(text.decode("latin-1"), dtype=np.float64, count=count, sep=" ")
    except ValueError:   # NumPy 2 stops at the first word that is no number
        values = np.empty(0)
    if values.size < count:
        raise _Refused(f"its ascii voxels are not {count} numbers (they end early or hold something else)")
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        if not (np.all(np.isfinite(values)) and np.all(values == np.round(values))
                and values.min() >= info.min and values.max() <= info.max):
            raise _Refused(f"its ascii voxels hold values that are no {dtype.name} numbers")
    return values.astype(dtype)
