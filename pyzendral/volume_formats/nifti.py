"""NIfTI-1 and -2 single files (``.nii``, ``.nii.gz``): the header unpacked by nibabel, the voxels read
here (pure Python: no native parser sees the file), placed as ITK places them: its choice between
the qform and the sform, RAS turned into LPS by negating x and y.
"""

import gzip
import math
import struct

from .reading import _Refused, _allocate, _count_voxels, _dims_message, _drain, _fill, _inflate, _native, _placement
from .volume import Volume

# datatype code: (NumPy type, what ITK made of it)
_NIFTI_TYPES = {2: "u1", 4: "i2", 8: "i4", 16: "f4", 64: "f8", 256: "i1", 512: "u2", 768: "u4", 1024: "i8",
                1280: "u8"}
_NIFTI_OTHER_TYPES = {1: "one bit per voxel", 32: "complex values", 1792: "complex values",
                      2048: "complex values", 128: "RGB colours", 2304: "RGBA colours", 1536: "128-bit floats"}
_NIFTI_VECTOR_INTENTS = (1005, 1007)   # symmetric matrix, vector: dim[5] values per voxel
_NIFTI_GENMATRIX = 1004


def _nifti_header(head):
    """nibabel's header of a single-file NIfTI-1 or -2 (its first bytes, unpacked)."""
    import nibabel as nib

    for order in "<>":
        size = struct.unpack(order + "i", head[:4])[0] if len(head) >= 4 else 0
        if size == 348 and len(head) >= 348:
            header = nib.Nifti1Header(binaryblock=head[:348], endianness=order, check=False)
        elif size == 540 and len(head) >= 540:
            header = nib.Nifti2Header(binaryblock=head[:540], endianness=order, check=False)
        else:
            continue
        magic = bytes(header["magic"]).rstrip(b"\0")
        if magic in (b"ni1", b"ni2"):
            raise _Refused("it is the header of a two-file NIfTI pair (.hdr and .img); give a single-file .nii")
        return header, size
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


def _is_affine(matrix):
    """ITK's test that an sform is an invertible affine map (well conditioned, its inverses agree)."""
    import numpy as np

    if not np.all(np.isfinite(matrix)):
        return False
    singular = np.linalg.svd(matrix, compute_uv=False)
    if not singular[-1] / singular[0] > np.finfo(float).eps:
        return False
    try:
        inverse = np.linalg.inv(matrix)
        top = np.linalg.inv(matrix[:3, :3])
    except np.linalg.LinAlgError:
        return False
    translation = -top @ matrix[:3, 3]
    return np.abs(inverse[:3, :3] - top).sum() <= 1e-2 and np.abs(inverse[:3, 3] - translation).sum() <= 1e-2


def _orthonormal_after_scaling(matrix):
    import numpy as np

    rotation = matrix[:3, :3].astype(np.float32)
    norms = np.linalg.norm(rotation, axis=0)
    rotation = rotation / np.where(norms > 0, norms, 1)
    return np.abs(rotation @ rotation.T - np.eye(3)).max() <= 1e-4


def _polar_rotation(block):
    import numpy as np

    u, _, vt = np.linalg.svd(block)
    return u @ vt


def _forms_very_similar(sform, qform):
    """ITK's test that an sform and a qform say the same (scales, rotation, offset), with the rotation
    compared by polar decomposition (stable where ITK's singular vectors are not unique)."""
    import numpy as np

    scales_s = np.linalg.svd(sform[:3, :3], compute_uv=False)
    scales_q = np.linalg.svd(qform[:3, :3], compute_uv=False)
    turn = _polar_rotation(sform[:3, :3]) @ _polar_rotation(qform[:3, :3]).T
    return (np.abs(scales_s - scales_q).max() <= 1e-4 and np.abs(turn - np.eye(3)).max() <= 1e-4
            and np.abs(sform[:3, 3] - qform[:3, 3]).max() <= 1e-4)


def _nifti_matrix(header, dx, dy, dz):
    """The voxel-to-RAS matrix ITK takes (its choice of the sform or the qform), or None when the file
    has neither (ITK then places the grid at 0 along the patient axes)."""
    import numpy as np

    qcode = max(int(header["qform_code"]), 0)
    scode = max(int(header["sform_code"]), 0)
    if qcode == 0 and scode == 0:
        return None
    qform = _quatern_to_matrix(header, dx, dy, dz) if qcode else np.diag([dx, dy, dz, 1.0])
    sform = np.zeros((4, 4))
    if scode:
        sform[:3] = np.array([header["srow_x"], header["srow_y"], header["srow_z"]], float)
        sform[3, 3] = 1.0
    with np.errstate(all="ignore"):
        prefer_sform = (np.abs(sform[:3, :3] - qform[:3, :3]).max() <= 1e-5
                        and np.abs(sform[:, 3] - qform[:, 3]).sum() <= 1e-7)
        if (not prefer_sform or scode) and scode and _is_affine(sform) and _orthonormal_after_scaling(sform):
            if qcode == 0 or scode == 1:
                prefer_sform = True
            else:
                prefer_sform = _forms_very_similar(sform, qform)
    if prefer_sform:
        return sform
    if qcode:
        return qform
    raise _Refused("its sform is no rotation with scales (it shears or is singular) and it has no qform; only "
                   "orthonormal axes can be placed")


def _nifti_geometry(header):
    """(sizes x, y, z, ..., spacing, direction, origin), LPS, as ITK reads the header."""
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
    scale = {1: 1e3, 2: 1.0, 3: 1e-3}.get(int(header["xyzt_units"]) & 7, 1.0)
    matrix = _nifti_matrix(header, dx, dy, dz)
    if matrix is None:
        direction, origin = np.eye(3), (0.0, 0.0, 0.0)
    else:
        if not np.all(np.isfinite(matrix)):
            raise _Refused("its qform or sform holds a value that is not a finite number")
        norms = np.linalg.norm(matrix[:3, :3], axis=0)
        if np.any(norms == 0):
            raise _Refused("its qform or sform gives an axis no direction (a zero column)")
        direction = matrix[:3, :3] / norms * np.array([[-1.0], [-1.0], [1.0]])   # RAS into LPS
        origin = (-matrix[0, 3] * scale, -matrix[1, 3] * scale, matrix[2, 3] * scale)   # ITK scales both by units
    spacing, direction, origin = _placement((dx * scale, dy * scale, dz * scale), direction, origin)
    return sizes, spacing, direction, origin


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


def read(path):
    import numpy as np

    stream, gzipped = _open_maybe_gzip(path)
    with stream:
        head = bytearray(540)
        view = memoryview(head)
        _fill_head = 0
        try:
            while _fill_head < 540:
                got = stream.readinto(view[_fill_head:])
                if not got:
                    break
                _fill_head += got
        except (EOFError, OSError, __import__("zlib").error):
            raise _Refused("its gzip stream is damaged before the end of its header") from None
        header, size = _nifti_header(bytes(head[:_fill_head]))
        code = int(header["datatype"])
        if code not in _NIFTI_TYPES:
            kind = _NIFTI_OTHER_TYPES.get(code)
            raise _Refused(f"its voxels are {kind} (NIfTI datatype {code}); a volume needs one real number per "
                           "voxel" if kind else f"its datatype {code} is no NIfTI voxel type")
        intent = int(header["intent_code"])
        sizes, spacing, direction, origin = _nifti_geometry(header)
        if intent == _NIFTI_GENMATRIX:
            raise _Refused("it holds a matrix per voxel (intent GENMATRIX); a volume needs one value")
        if intent in _NIFTI_VECTOR_INTENTS and len(sizes) >= 5 and sizes[4] > 1:
            raise _Refused(f"it holds {sizes[4]} values per voxel; a volume needs one")
        shape = list(sizes)
        while len(shape) > 3 and shape[-1] == 1:
            shape.pop()
        if len(shape) != 3:
            raise _Refused(_dims_message(sizes))
        count = _count_voxels(sizes)
        offset = float(header["vox_offset"])
        if not math.isfinite(offset) or offset < size or offset > 1 << 40:
            raise _Refused(f"its vox_offset {offset:g} is no place for voxels in a file whose header takes "
                           f"{size} bytes")
        offset = int(offset)
        dtype = np.dtype(_NIFTI_TYPES[code]).newbyteorder(header.endianness)
        if not gzipped:
            held = path.stat().st_size - offset
            if held < count * dtype.itemsize:
                raise _Refused(f"it is cut short: its header needs {offset + count * dtype.itemsize} bytes, the "
                               f"file holds {path.stat().st_size}")
        try:
            stream.seek(offset)
        except EOFError:
            raise _Refused(f"its gzip stream ends before its voxels, which start at byte {offset}: the file is cut "
                           "short") from None
        except (OSError, __import__("zlib").error):
            raise _Refused("its gzip stream is damaged before its voxels") from None
        if gzipped:
            array = _inflate(stream, count, dtype, "voxels", path.stat().st_size)
            _drain(stream, "voxels")
        else:
            array = _allocate(count, dtype)
            _fill(stream, array, "voxels")
    array = _native(array).reshape(shape[::-1])
    scaling = _nifti_scaling(header)
    if scaling is not None:   # ITK rescales, in float32 for integer voxels
        slope, inter = scaling
        target = np.float32 if array.dtype.kind in "iu" else array.dtype
        with np.errstate(all="ignore"):
            array = (array.astype(np.float64) * slope + inter).astype(target)
    return Volume(array, spacing, origin, direction, "")
