"""NIfTI-1 and -2: single files (``.nii``, ``.nii.gz``) and two-file pairs (``.hdr`` with its ``.img``
beside it, either gzipped). The header is unpacked by nibabel, the voxels read here (pure Python: no
native parser sees the file), placed as the NIfTI standard says and as nibabel and dcm2niix place
them: the sform when its code is set, else the qform, else the voxel sizes alone; RAS turned into
LPS by negating x and y.
"""

import gzip
import logging
import math
import operator
import struct
import zlib

from .reading import _Refused, _allocate, _count_voxels, _dims_message, _drain, _fill, _inflate, _native, _placement
from .volume import Volume

logger = logging.getLogger("zendral")

# datatype code: NumPy type
_NIFTI_TYPES = {2: "u1", 4: "i2", 8: "i4", 16: "f4", 64: "f8", 256: "i1", 512: "u2", 768: "u4", 1024: "i8",
                1280: "u8"}
_NIFTI_OTHER_TYPES = {1: "one bit per voxel", 32: "complex values", 1792: "complex values",
                      2048: "complex values", 128: "RGB colours", 2304: "RGBA colours", 1536: "128-bit floats"}
_NIFTI_VECTOR_INTENTS = (1005, 1007)   # symmetric matrix, vector: dim[5] values per voxel
_NIFTI_GENMATRIX = 1004
# A pair's header name and its voxels' name beside it.
_PAIR_SUFFIXES = ((".hdr", ".img"), (".hdr.gz", ".img.gz"))
_RAS_TO_LPS = (-1.0, -1.0, 1.0)


def _with_suffix(path, old, new):
    """``path`` with its ending ``old`` swapped for ``new``, each letter in the case the name had."""
    tail = path.name[-len(old):]
    swapped = "".join(n.upper() if t.isupper() else n for t, n in zip(tail, new))
    return path.with_name(path.name[:-len(old)] + swapped)


def _twin(path, header_to_voxels):
    """The other file of a pair beside ``path`` (same stem), or None when the name ends in neither."""
    name = path.name.lower()
    for header, voxels in _PAIR_SUFFIXES[::-1]:   # .hdr.gz before .hdr
        old, new = (header, voxels) if header_to_voxels else (voxels, header)
        if name.endswith(old) and len(name) > len(old):
            return _with_suffix(path, old, new)
    return None


def pair_header(path):
    """The ``.hdr`` (``.hdr.gz``) beside a pair's ``.img`` (``.img.gz``), whether it exists or not;
    None when ``path`` is not named as a pair's voxels."""
    return _twin(path, header_to_voxels=False)


def _nifti_header(head):
    """nibabel's header of a NIfTI-1 or -2 (its first bytes, unpacked), its size, and whether its
    voxels lie in a separate file (magic ni1, ni2) rather than after it (n+1, n+2)."""
    import nibabel as nib

    for order in "<>":
        size = struct.unpack(order + "i", head[:4])[0] if len(head) >= 4 else 0
        if size == 348 and len(head) >= 348:
            header = nib.Nifti1Header(binaryblock=head[:348], endianness=order, check=False)
        elif size == 540 and len(head) >= 540:
            header = nib.Nifti2Header(binaryblock=head[:540], endianness=order, check=False)
        else:
            continue
        return header, size, bytes(header["magic"]).rstrip(b"\0") in (b"ni1", b"ni2")
    raise _Refused("its header is cut short")


def _finite_or(value, default):
    value = float(value)
    return value if math.isfinite(value) else default


def _quatern_to_matrix(header, dx, dy, dz):
    """The qform as niftilib builds it (nifti_quatern_to_mat44)."""
    import numpy as np

    b, c, d = (_finite_or(header[key], 0.0) for key in ("quatern_b", "quatern_c", "quatern_d"))
    offset = [_finite_or(header[key], 0.0) for key in ("qoffset_x", "qoffset_y", "qoffset_z")]
    a = 1.0 - (b * b + c * c + d * d)
    if a < 1e-7:
        a = 1.0 / math.sqrt(b * b + c * c + d * d)
        b, c, d, a = b * a, c * a, d * a, 0.0
    else:
        a = math.sqrt(a)
    xd, yd, zd = (s if s > 0 else 1.0 for s in (dx, dy, dz))
    if float(header["pixdim"][0]) < 0:
        zd = -zd
    matrix = np.eye(4)
    matrix[:3, :3] = np.array([[a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)],
                               [2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)],
                               [2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b]]) \
        * np.array([xd, yd, zd])
    matrix[:3, 3] = offset
    return matrix


def _sform_matrix(header):
    import numpy as np

    matrix = np.eye(4)
    matrix[:3] = np.array([header["srow_x"], header["srow_y"], header["srow_z"]], float)
    return matrix


def _nifti_forms(header, dx, dy, dz):
    """The voxel-to-RAS matrix the standard chooses (the sform when sform_code > 0, else the qform
    when qform_code > 0, else the voxel sizes alone: "method 1"), which of them it is, and the qform
    when both are set (to compare)."""
    import numpy as np

    qform = _quatern_to_matrix(header, dx, dy, dz) if int(header["qform_code"]) > 0 else None
    if int(header["sform_code"]) > 0:
        return _sform_matrix(header), "sform", qform
    if qform is not None:
        return qform, "qform", None
    return np.diag([dx, dy, dz, 1.0]), None, None


def _nifti_geometry(header):
    """(sizes x, y, z, ..., spacing, direction, origin in LPS, the RAS matrix chosen, which form it
    is (None: no orientation), the qform when the sform was chosen over it, the unit scale to mm)."""
    import numpy as np

    ndim = int(header["dim"][0])
    if not 1 <= ndim <= 7:
        raise _Refused(f"its header gives {ndim} dimensions (dim[0] must be 1 to 7)")
    sizes = [int(n) for n in header["dim"][1:ndim + 1]]
    bad = [n for n in sizes if n <= 0]
    if bad:
        raise _Refused(f"its header gives a size of {bad[0]} (dim = {' x '.join(map(str, sizes))}); sizes must be "
                       "at least 1")
    pixdim = [float(header["pixdim"][i]) for i in range(1, 4)]
    dx, dy, dz = (p if p != 0 and math.isfinite(p) else 1.0 for p in pixdim)   # as niftilib repairs them
    scale = {1: 1e3, 2: 1.0, 3: 1e-3}.get(int(header["xyzt_units"]) & 7, 1.0)   # metres, mm, microns into mm
    matrix, form, qform = _nifti_forms(header, dx, dy, dz)
    if not np.all(np.isfinite(matrix)):
        raise _Refused(f"its {form} holds a value that is not a finite number")
    # Spacing and directions from the chosen matrix, not pixdim: an sform that scales otherwise wins.
    norms = np.linalg.norm(matrix[:3, :3], axis=0)
    if np.any(norms == 0):
        raise _Refused(f"its {form} gives an axis no direction (a zero column)")
    flip = np.array(_RAS_TO_LPS)
    direction = matrix[:3, :3] / norms * flip[:, None]
    origin = matrix[:3, 3] * flip * scale
    spacing, direction, origin = _placement(norms * scale, direction, origin)
    return sizes, spacing, direction, origin, matrix, form, qform, scale


def _forms_apart(sform, qform, sizes):
    """How far apart the two forms put the volume's corners: (mm, voxels of the sform), the most
    over the eight corners."""
    import numpy as np

    corners = np.array([[i, j, k, 1.0] for i in (0, sizes[0] - 1) for j in (0, sizes[1] - 1)
                        for k in (0, sizes[2] - 1)]).T
    with np.errstate(all="ignore"):
        by_q = qform @ corners
        mm = float(np.linalg.norm((sform @ corners - by_q)[:3], axis=0).max())
        voxels = float(np.abs(np.linalg.solve(sform, by_q) - corners)[:3].max())
    return mm, voxels


def _nifti_scaling(header):
    slope = _finite_or(header["scl_slope"], 0.0)
    inter = _finite_or(header["scl_inter"], 0.0)
    if abs(slope) < 2.220446049250313e-16:
        slope = 1.0
    eps = 2.220446049250313e-16
    return (slope, inter) if abs(slope - 1.0) > eps or abs(inter) > eps else None


def _open_maybe_gzip(path):
    with open(path, "rb") as file:
        gzipped = file.read(2) == b"\x1f\x8b"
    return (gzip.open(path, "rb") if gzipped else open(path, "rb")), gzipped


def _read_head(path):
    """The first 540 bytes (fewer if the file holds fewer), through gzip if it is gzipped."""
    stream, _ = _open_maybe_gzip(path)
    with stream:
        head = bytearray(540)
        view = memoryview(head)
        done = 0
        try:
            while done < 540:
                got = stream.readinto(view[done:])
                if not got:
                    break
                done += got
        except (EOFError, OSError, zlib.error):
            raise _Refused("its gzip stream is damaged before the end of its header") from None
    return bytes(head[:done])


def _header_of(path):
    """(the header's file, its header, header bytes, whether the voxels are in a separate file). A
    pair's .img given for the pair is read through the .hdr beside it."""
    twin = pair_header(path)
    if twin is not None and twin.is_file():
        path = twin
    elif twin is not None:   # a single file named as a pair's voxels is still read; anything else wants its .hdr
        try:
            return (path, *_nifti_header(_read_head(path)))
        except _Refused:
            raise _Refused(f"its header {twin.name} is not beside it") from None
    return (path, *_nifti_header(_read_head(path)))


def _voxel_file(header_path, separate, size):
    """The file holding the voxels and the least byte where they may start."""
    if not separate:
        return header_path, size
    data = _twin(header_path, header_to_voxels=True)
    if data is None:
        raise _Refused("its header says its voxels are in a separate .img file (magic ni1 or ni2), but its name "
                       "does not end in .hdr")
    if not data.exists():
        raise _Refused(f"its voxels belong in {data.name} beside it, which is missing")
    if not data.is_file():
        raise _Refused(f"its voxels belong in {data.name} beside it, which is not a regular file")
    return data, 0


def _frames(sizes, intent, frame_group):
    """The shape of one volume [z, y, x] and how many volumes the file holds, or a refusal."""
    if intent == _NIFTI_GENMATRIX:
        raise _Refused("it holds a matrix per voxel (intent GENMATRIX); a volume needs one value")
    if intent in _NIFTI_VECTOR_INTENTS and len(sizes) >= 5 and sizes[4] > 1:
        raise _Refused(f"it holds {sizes[4]} values per voxel; a volume needs one")
    shape = list(sizes)
    while len(shape) > 3 and shape[-1] == 1:
        shape.pop()
    if len(shape) not in (3, 4):
        raise _Refused(_dims_message(sizes))
    frames = shape[3] if len(shape) == 4 else 1
    if frame_group >= frames:
        beyond = "it (0 only)" if frames == 1 else f"them (0 to {frames - 1})"
        raise _Refused(f"it holds {frames} volume{'s' if frames > 1 else ''}: frame_group {frame_group} is beyond "
                       f"{beyond}")
    return shape[:3][::-1], frames


def _read_voxels(path, offset, least, dtype, count, frames, frame_group):
    """Volume ``frame_group`` of ``frames``, ``count`` voxels each, starting at byte ``offset``;
    the whole promise checked against the file first, a gzip stream read only as far as that volume."""
    if not math.isfinite(offset) or offset < least or offset > 1 << 40:
        raise _Refused(f"its vox_offset {offset:g} is no place for voxels in a file whose header takes "
                       f"{least} bytes" if least else f"its vox_offset {offset:g} is no place for voxels")
    offset = int(offset)
    frame_bytes = count * dtype.itemsize
    promised = offset + frames * frame_bytes
    held = path.stat().st_size
    where = "" if least else f" in {path.name}"
    stream, gzipped = _open_maybe_gzip(path)
    with stream:
        if not gzipped and held < promised:
            raise _Refused(f"it is cut short: its header needs {promised} bytes{where}, the file holds {held}")
        if gzipped and promised > 1032 * held + 1024:   # deflate expands at most 1032 times
            raise _Refused(f"its {held} compressed bytes{where} cannot hold the {promised} bytes its header promises: "
                           "the file is cut short")
        start = offset + frame_group * frame_bytes
        try:
            stream.seek(start)
        except EOFError:
            raise _Refused(f"its gzip stream{where} ends before its voxels, which start at byte {start}: the file is "
                           "cut short") from None
        except (OSError, zlib.error):
            raise _Refused(f"its gzip stream{where} is damaged before its voxels") from None
        if gzipped:
            array = _inflate(stream, count, dtype, "voxels")
            _drain(stream, "voxels")
        else:
            array = _allocate(count, dtype)
            _fill(stream, array, "voxels")
    return array


def read(path, frame_group=0):
    """The volume in a NIfTI file or pair; ``frame_group`` picks one of a 4-D file's volumes."""
    import numpy as np

    frame_group = operator.index(frame_group)
    header_path, header, size, separate = _header_of(path)
    code = int(header["datatype"])
    if code not in _NIFTI_TYPES:
        kind = _NIFTI_OTHER_TYPES.get(code)
        raise _Refused(f"its voxels are {kind} (NIfTI datatype {code}); a volume needs one real number per "
                       "voxel" if kind else f"its datatype {code} is no NIfTI voxel type")
    sizes, spacing, direction, origin, matrix, form, qform, scale = _nifti_geometry(header)
    shape, frames = _frames(sizes, int(header["intent_code"]), frame_group)
    count = _count_voxels(shape[::-1])
    dtype = np.dtype(_NIFTI_TYPES[code]).newbyteorder(header.endianness)
    offset = float(header["vox_offset"])
    data_path, least = _voxel_file(header_path, separate, size)
    array = _read_voxels(data_path, offset, least, dtype, count, frames, frame_group)
    array = _native(array).reshape(shape)
    scaling = _nifti_scaling(header)
    if scaling is not None:   # rescaled as ITK does, in float32 for integer voxels
        slope, inter = scaling
        target = np.float32 if array.dtype.kind in "iu" else array.dtype
        with np.errstate(all="ignore"):
            array = (array.astype(np.float64) * slope + inter).astype(target)
    if form is None:
        logger.warning(f"{path} has no orientation (its qform_code and sform_code are 0): placed by its voxel "
                       "sizes alone, voxel (0, 0, 0) at the origin")
    elif qform is not None:
        mm, voxels = _forms_apart(matrix, qform, sizes)
        if not voxels <= 1:
            logger.warning(f"{path}: its sform and qform place its corners up to {mm * scale:.3g} mm "
                           f"({voxels:.3g} voxels) apart; placed by the sform, as the NIfTI standard chooses")
    if frames > 1 and frame_group == 0:
        logger.info(f"{path} is 4-D with {frames} volumes; showing the first (frame_group / --frame-group N for "
                    "another)")
    return Volume(array, spacing, origin, direction, "")
