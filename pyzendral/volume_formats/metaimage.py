"""MetaImage files (``.mha``, ``.mhd`` with its data file beside it): our own walk of the header refuses
what MetaIO could not read safely, then SimpleITK reads it; Offset and TransformMatrix are LPS as
they stand.
"""

import math

from .reading import _MAX_HEADER_BYTES, _Refused, _count_voxels, _dims_message, _inside, _itk_message, _placement
from .volume import Volume


# MetaImage element types with their sizes in MetaIO (its MET_LONG is 4 bytes).
_MET_TYPES = {"MET_CHAR": 1, "MET_UCHAR": 1, "MET_SHORT": 2, "MET_USHORT": 2, "MET_INT": 4, "MET_UINT": 4,
              "MET_LONG": 4, "MET_ULONG": 4, "MET_LONG_LONG": 8, "MET_ULONG_LONG": 8, "MET_FLOAT": 4,
              "MET_DOUBLE": 8}
# Fields MetaIO reads as numbers: name -> values (an int count, "ndims" or "ndims2"), whole numbers only.
_MET_NUMBERS = {"NDims": (1, True), "ID": (1, True), "ParentID": (1, True), "HeaderSize": (1, True),
                "ElementNumberOfChannels": (1, True), "CompressedDataSize": (1, True), "ElementNBits": (1, True),
                "DimSize": ("ndims", True), "ElementSpacing": ("ndims", False), "ElementSize": ("ndims", False),
                "Offset": ("ndims", False), "Position": ("ndims", False), "Origin": ("ndims", False),
                "CenterOfRotation": ("ndims", False), "TransformMatrix": ("ndims2", False),
                "Rotation": ("ndims2", False), "Orientation": ("ndims2", False), "Color": (4, False),
                "SequenceID": (4, True), "ElementMin": (1, False), "ElementMax": (1, False),
                "ElementToIntensityFunctionSlope": (1, False), "ElementToIntensityFunctionOffset": (1, False)}
_MET_OTHERS = ("ObjectType", "ObjectSubType", "TransformType", "Comment", "Name", "AcquisitionDate", "Modality",
               "DistanceUnits", "AnatomicalOrientation", "FormTypeName", "BinaryData", "BinaryDataByteOrderMSB",
               "ElementByteOrderMSB", "CompressedData", "ElementType", "ElementDataFile")
_MET_KNOWN = {name.lower(): name for name in list(_MET_NUMBERS) + list(_MET_OTHERS)}


def _metaimage_fields(path):
    """The header's fields (name -> value text) and the byte after its ElementDataFile line."""
    with open(path, "rb") as file:
        head = file.read(_MAX_HEADER_BYTES + 1)
    fields, position, number = {}, 0, 0
    while True:
        end = head.find(b"\n", position)
        if end < 0:
            raise _Refused("its header has no ElementDataFile line (which says where the voxels are)"
                           if len(head) <= _MAX_HEADER_BYTES else
                           f"its header runs past {_MAX_HEADER_BYTES >> 20} MiB without an ElementDataFile line")
        raw, position, number = head[position:end].rstrip(b"\r"), end + 1, number + 1
        if not raw.strip():
            continue
        try:
            line = raw.decode("ascii")
        except UnicodeDecodeError:
            raise _Refused(f"line {number} of its header is not text") from None
        if "=" not in line:
            raise _Refused(f"line {number} of its header is no field (Name = value): {line[:40]!r}")
        name, value = (part.strip() for part in line.split("=", 1))
        known = _MET_KNOWN.get(name.lower())
        if known is not None and known != name:
            raise _Refused(f"its field {name!r} is spelled otherwise than MetaImage's {known!r}")
        if name in fields:
            raise _Refused(f"its field {name!r} is given twice")
        fields[name] = value
        if name == "ElementDataFile":
            return fields, position


def _metaimage_numbers(fields):
    """The numeric fields, each checked for its count of finite values."""
    ndims = None
    numbers = {}
    for name, value in fields.items():
        if name not in _MET_NUMBERS:
            continue
        count, whole = _MET_NUMBERS[name]
        if count in ("ndims", "ndims2"):
            if ndims is None:
                raise _Refused(f"its field {name} comes before NDims, which it depends on")
            count = ndims if count == "ndims" else ndims * ndims
        words = value.split()
        try:
            parsed = [int(w) if whole else float(w) for w in words]
        except ValueError:
            raise _Refused(f"its {name} {value[:40]!r} is not {'whole numbers' if whole else 'numbers'}") from None
        if len(parsed) != count or not all(math.isfinite(v) for v in parsed):
            raise _Refused(f"its {name} {value[:40]!r} is not {count} finite numbers")
        numbers[name] = parsed
        if name == "NDims":
            ndims = parsed[0]
            if not 1 <= ndims <= 4:
                raise _Refused(f"its NDims {ndims} is out of range (1 to 4; a volume has 3)")
    return numbers


def _metaimage_flag(fields, *names):
    """MetaIO's reading of a true/false field: true when it starts with T, t or 1."""
    for name in names:
        if name in fields:
            return fields[name][:1] in ("T", "t", "1")
    return None


def _check_metaimage_axes(numbers, ndims):
    """The direction matrix holds unit vectors (ITK's decomposition of one with a 1e308 never ends)."""
    import numpy as np

    for name in ("TransformMatrix", "Rotation", "Orientation"):
        if name in numbers:
            matrix = np.array(numbers[name], float).reshape(ndims, ndims)
            with np.errstate(all="ignore"):
                norms = np.linalg.norm(matrix, axis=1)
                bad = not np.all(np.abs(norms - 1) <= 1e-2) or not abs(np.linalg.det(matrix)) >= 1e-3
            if bad:
                raise _Refused(f"its {name} is no set of independent unit directions")


def _check_metaimage(path):
    """Walks the header MetaIO will read and refuses, in one line, anything it could not read safely:
    dimensions, element type, channels and the bytes the header promises against the file's."""
    fields, header_end = _metaimage_fields(path)
    numbers = _metaimage_numbers(fields)
    if "NDims" not in numbers or "DimSize" not in numbers:
        raise _Refused(f"its header has no {'NDims' if 'NDims' not in numbers else 'DimSize'} field")
    sizes = numbers["DimSize"]
    if any(s <= 0 for s in sizes):
        raise _Refused(f"its DimSize {' '.join(map(str, sizes))} includes one below 1")
    element = fields.get("ElementType", "")
    if element not in _MET_TYPES:
        raise _Refused(f"its ElementType {element[:40]!r} is no voxel type this program reads" if element
                       else "its header has no ElementType field")
    channels = numbers.get("ElementNumberOfChannels", [1])[0]
    if channels != 1:
        raise _Refused(f"it holds {channels} values per voxel; a volume needs one" if channels > 1
                       else f"its ElementNumberOfChannels {channels} is below 1")
    shape = list(sizes)
    if len(shape) == 4 and shape[3] == 1:
        shape.pop()
    if len(shape) != 3:
        raise _Refused(_dims_message(sizes))
    count = _count_voxels(sizes)
    _check_metaimage_axes(numbers, len(sizes))
    name = fields["ElementDataFile"]
    if not name or name.upper().startswith("LIST") or "%" in name:
        raise _Refused("its voxels lie in a list of files, which this program does not read" if name
                       else "its ElementDataFile is empty")
    if name.upper() == "LOCAL":
        available = path.stat().st_size - header_end
    else:
        available = _inside(path.parent, name).stat().st_size
    skip = numbers.get("HeaderSize", [0])[0]
    if skip < -1:
        raise _Refused(f"its HeaderSize {skip} is below -1")
    needed = count * _MET_TYPES[element]
    if _metaimage_flag(fields, "CompressedData"):
        if "CompressedDataSize" not in numbers:
            raise _Refused("its voxels are compressed but its header has no CompressedDataSize")
        compressed = numbers["CompressedDataSize"][0]
        if skip == -1 or compressed < 1 or compressed > available - max(skip, 0):
            raise _Refused(f"its CompressedDataSize {compressed} does not fit the {max(available, 0)} bytes its "
                           "file holds" if skip != -1 else "its voxels are compressed and its HeaderSize is -1")
        return
    binary = _metaimage_flag(fields, "BinaryData")
    if not binary:   # text voxels (MetaIO's default): a digit and a separator per value
        needed = 2 * count - 1 if binary is False else max(needed, 2 * count - 1)
    if available - max(skip, 0) < needed:
        raise _Refused(f"its voxels are cut short: the header promises {needed} bytes, the file holds "
                       f"{max(available - max(skip, 0), 0)}")


def read(path):
    import numpy as np
    import SimpleITK as sitk

    _check_metaimage(path)
    reader = sitk.ImageFileReader()
    reader.SetImageIO("MetaImageIO")
    reader.SetFileName(str(path))
    try:
        image = reader.Execute()
    except RuntimeError as error:
        raise _Refused(_itk_message(error)) from None
    if image.GetNumberOfComponentsPerPixel() != 1:
        raise _Refused(f"it holds {image.GetNumberOfComponentsPerPixel()} values per voxel; a volume needs one")
    if image.GetDimension() == 4 and image.GetSize()[3] == 1:
        image = image[:, :, :, 0]
    if image.GetDimension() != 3:
        raise _Refused(_dims_message(image.GetSize()))
    modality = ""
    if image.HasMetaDataKey("Modality"):   # MetaImage's own field
        modality = image.GetMetaData("Modality").strip().upper().replace("MET_", "")
    direction = np.asarray(image.GetDirection(), float).reshape(3, 3)
    spacing, direction, origin = _placement(image.GetSpacing(), direction, image.GetOrigin())
    return Volume(np.asarray(_ImageVoxels(image)), spacing, origin, direction, modality, image)


class _ImageVoxels:
    """ITK's voxel buffer as an array base that keeps the image alive: a view, no copy
    (SimpleITK's own view does not hold its image)."""

    def __init__(self, image):
        import SimpleITK as sitk

        self.image = image
        self.__array_interface__ = sitk.GetArrayViewFromImage(image).__array_interface__
