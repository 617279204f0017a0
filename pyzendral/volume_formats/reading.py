"""Bounded reading shared by the volume readers. Files are untrusted: before any voxel is read, what
a header promises (dimensions, voxel type, bytes) is checked against MAX_VOXELS and the file's size,
compressed voxels take memory only as they arrive, and every refusal is a ``_Refused`` whose one
line ``volume_files`` completes with the file's name.
"""


class _Refused(Exception):
    """What is wrong with a file, said without its name (added once, where the file is known)."""


# The core's bound on the voxels of one channel (ZendralAlgorithm/Volume/VolumeSize.h, MaxVolumeSize).
MAX_VOXELS = 2 ** 31
# Headers are a few kilobytes; a "header" past this is a binary file without the line that ends one.
_MAX_HEADER_BYTES = 1 << 20
_CHUNK = 1 << 22


def _count_voxels(sizes, what="voxels"):
    """The product of ``sizes``, refused above MAX_VOXELS (each size already checked positive)."""
    count = 1
    for size in sizes:
        count *= int(size)
    if count > MAX_VOXELS:
        raise _Refused(f"its header promises {' x '.join(map(str, sizes))} = {count} {what}, more than the "
                       f"{MAX_VOXELS} a volume may have")
    return count


def _allocate(count, dtype):
    import numpy as np

    try:
        return np.empty(count, dtype)
    except (MemoryError, ValueError):
        raise _Refused(f"its {count} voxels need {count * np.dtype(dtype).itemsize >> 20} MiB, more than this "
                       "machine can give") from None


def _fill(stream, array, what):
    """Reads ``array``'s bytes from ``stream``; a stream that ends first is a file cut short. Decoder
    errors (gzip, zlib, bzip2) become what they mean."""
    import bz2  # noqa: F401  (its errors are OSError)
    import zlib

    view = memoryview(array.reshape(-1).view("u1"))
    done = 0
    try:
        while done < len(view):
            got = stream.readinto(view[done:done + _CHUNK])
            if not got:
                break
            done += got
    except zlib.error:
        raise _Refused(f"its {what} are damaged: the compressed stream is corrupt after {done} bytes") from None
    except EOFError:
        raise _Refused(f"its compressed {what} end after {done} of {len(view)} bytes: the file is cut short") \
            from None
    except OSError as error:   # gzip.BadGzipFile, bz2's "Invalid data stream"
        raise _Refused(f"its {what} are damaged: {_os_error_words(error)}") from None
    if done < len(view):
        raise _Refused(f"its {what} are cut short: the header promises {len(view)} bytes, the file holds {done}")


def _inflate(stream, count, dtype, what, compressed_bytes=None):
    """``count`` values of ``dtype`` from a compressed stream, the memory taken as the data arrives (a
    small file that promises a huge volume ends long before the promise is allocated). Deflate
    cannot expand more than 1032 times, so a gzip promise beyond that is refused unread."""
    import numpy as np

    needed = count * np.dtype(dtype).itemsize
    if compressed_bytes is not None and needed > 1032 * compressed_bytes + 1024:
        raise _Refused(f"its {compressed_bytes} compressed bytes cannot hold the {needed} bytes of {what} its "
                       "header promises: the file is cut short")
    if needed <= _CHUNK:
        array = _allocate(count, dtype)
        _fill(stream, array, what)
        return array
    chunks, done = [], 0
    while done < needed:
        chunk = _allocate(min(_CHUNK, needed - done), np.uint8)
        try:
            _fill(stream, chunk, what)
        except _Refused as refusal:
            if "cut short" in str(refusal) and "promises" in str(refusal):
                raise _Refused(f"its {what} are cut short: the header promises {needed} bytes, the stream holds "
                               f"fewer than {done + chunk.size}") from None
            raise
        chunks.append(chunk)
        done += chunk.size
    array = _allocate(count, dtype)
    np.concatenate(chunks, out=array.view(np.uint8))
    return array


def _os_error_words(error):
    import re

    text = str(error.strerror or error).strip().rstrip(".")
    if "CRC check failed" in text:
        return "the gzip checksum does not match"
    text = re.sub(r"\s*\(?0x[0-9a-fA-F]+\)?", "", text)   # no addresses or raw checksums
    return text[:1].lower() + text[1:] if text else "unreadable data"


def _drain(stream, what, limit=16 << 20):
    """Reads on to the end of a compressed stream (up to ``limit``) so that its checksum is checked."""
    import zlib

    read = 0
    try:
        while read < limit:
            chunk = stream.read(min(_CHUNK, limit - read))
            if not chunk:
                return
            read += len(chunk)
    except zlib.error:
        raise _Refused(f"its {what} are damaged: the compressed stream is corrupt at its end") from None
    except EOFError:
        raise _Refused(f"its compressed {what} end before the stream's end: the file is cut short") from None
    except OSError as error:
        raise _Refused(f"its {what} are damaged: {_os_error_words(error)}") from None


def _native(array):
    return array if array.dtype.isnative else array.astype(array.dtype.newbyteorder("="))


# The voxel sizes the renderer accepts, in mm (its bounds in Volume/VolumeSize.h).
SPACING_RANGE_MM = (1e-6, 1e5)


def _placement(spacing, direction, origin):
    """Spacing, direction and origin as ITK's reader leaves them: a negative spacing flips its axis."""
    import numpy as np

    spacing = np.asarray(spacing, float)
    direction = np.array(direction, float)
    if not (np.all(np.isfinite(spacing)) and np.all(np.isfinite(direction)) and np.all(np.isfinite(origin))):
        raise _Refused("its placement (spacing, directions or origin) holds a value that is not a finite number")
    direction[:, spacing < 0] *= -1
    spacing = np.abs(spacing)
    size = ' x '.join(f'{s:g}' for s in spacing)
    if np.any(spacing == 0):
        raise _Refused(f"its voxel size {size} mm has a zero side")
    low, high = SPACING_RANGE_MM
    if np.any(spacing < low) or np.any(spacing > high):
        raise _Refused(f"its voxel size {size} mm has a side outside the {low:g} to {high:g} mm a volume may have")
    if abs(np.linalg.det(direction)) < 1e-6:
        raise _Refused("its axis directions are not independent (they span no volume)")
    # The renderer places a volume by unit axes that are not nearly parallel (its array check).
    if np.any(np.abs(np.linalg.norm(direction, axis=0) - 1) > 1e-3) or abs(np.linalg.det(direction)) < 0.5:
        raise _Refused("its axis directions are not unit vectors far enough from parallel to place it")
    return tuple(float(s) for s in spacing), direction, tuple(float(o) for o in origin)


def _dims_message(sizes):
    return f"it is {len(sizes)}-D ({' x '.join(map(str, sizes))} voxels); a volume needs 3 dimensions"


def _inside(folder, name):
    """The file ``name`` names, relative to ``folder`` and inside it, as a regular file."""
    if any(ord(c) < 32 for c in name):
        raise _Refused(f"its data file name {name[:40]!r} holds control characters")
    try:
        folder = folder.resolve()
        target = (folder / name).resolve()
    except (OSError, RuntimeError, ValueError):   # a loop of links, a name too long
        raise _Refused(f"its data file {name[:60]} cannot be found") from None
    if folder != target and folder not in target.parents:
        raise _Refused(f"its data file {name} lies outside the header's folder")
    if not target.is_file():
        raise _Refused(f"its data file {name} is not a file beside it" if not target.exists()
                       else f"its data file {name} is not a regular file")
    return target


def _itk_message(error):
    """ITK's one line of substance from a multi-line exception text, without its addresses."""
    import re

    lines = [line.strip() for line in str(error).splitlines() if line.strip()]
    line = next((line[len("Description:"):].strip() for line in lines if line.startswith("Description:")),
                lines[-1] if lines else "unreadable")
    line = re.sub(r"^ITK ERROR: \w+\(0x[0-9a-fA-F]+\):\s*", "", line)
    return re.sub(r"\s*\(?0x[0-9a-fA-F]+\)?", "", line) or "unreadable"
