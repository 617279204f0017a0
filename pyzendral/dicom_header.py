"""The first elements of a DICOM file's data set, read without building a data set.

Discovery reads a few dozen attributes of thousands of files; a general parser converts every
element it meets. ``read_elements`` walks the encoded elements of a Part 10 file in little-endian
transfer syntaxes (explicit or implicit VR), skips whatever it is not asked for (sequences too,
nested to any depth within a bound), stops after the highest tag asked for, and decodes only the
asked ones. Anything it does not read itself (big endian, deflate, a damaged structure) is answered
None, so the caller can fall back to pydicom.
"""

from __future__ import annotations

import struct

__all__ = ["read_elements"]

_IMPLICIT = "1.2.840.10008.1.2"
_EXPLICIT = "1.2.840.10008.1.2.1"
_BIG_ENDIAN = "1.2.840.10008.1.2.2"
_DEFLATED = ("1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.8.1")
_LONG_VRS = {b"OB", b"OD", b"OF", b"OL", b"OV", b"OW", b"SQ", b"SV", b"UC", b"UN", b"UR", b"UT", b"UV"}
_UNDEFINED = 0xFFFFFFFF
_ITEM, _ITEM_END, _SEQUENCE_END = 0xFFFEE000, 0xFFFEE00D, 0xFFFEE0DD
_MAX_DEPTH = 16
_FIRST_READ = 16 << 10
_MAX_STEP = 1 << 20


class _Stop(Exception):
    """The encoding is not one this walk reads, or the bytes are not a DICOM structure."""


class _Bytes:
    """The file's bytes, read further only when the walk gets there."""

    def __init__(self, file):
        self.file = file
        self.data = file.read(_FIRST_READ)
        self.done = len(self.data) < _FIRST_READ

    def need(self, end):
        while end > len(self.data) and not self.done:
            # In steps: a length field may promise gigabytes the file does not hold.
            more = self.file.read(min(max(len(self.data), end - len(self.data)), _MAX_STEP))
            self.done = not more
            self.data += more
        if end > len(self.data):
            raise _Stop

    def take(self, at, count):
        self.need(at + count)
        return self.data[at:at + count]


def _element(buf, at, explicit):
    """(tag, VR or None, value length, value offset) of the element at ``at``."""
    group, number = struct.unpack("<HH", buf.take(at, 4))
    tag = (group << 16) | number
    if tag in (_ITEM, _ITEM_END, _SEQUENCE_END) or not explicit:
        (length,) = struct.unpack("<I", buf.take(at + 4, 4))
        return tag, None, length, at + 8
    vr = buf.take(at + 4, 2)
    if vr in _LONG_VRS:
        (length,) = struct.unpack("<I", buf.take(at + 8, 4))
        return tag, vr, length, at + 12
    if not (vr[:1].isalpha() and vr[1:].isalpha() and vr.isupper()):
        raise _Stop
    (length,) = struct.unpack("<H", buf.take(at + 6, 2))
    return tag, vr, length, at + 8


def _skip_undefined(buf, at, explicit, depth):
    """The offset after an element of undefined length (a sequence of items, or encapsulated data)."""
    if depth > _MAX_DEPTH:
        raise _Stop
    while True:
        tag, _, length, start = _element(buf, at, explicit)
        if tag == _SEQUENCE_END:
            return start
        if tag != _ITEM:
            raise _Stop
        if length != _UNDEFINED:
            at = start + length
            continue
        at = start   # an item of undefined length: its elements up to the item's end
        while True:
            tag, _, length, start = _element(buf, at, explicit)
            if tag == _ITEM_END:
                at = start
                break
            at = _skip_undefined(buf, start, explicit, depth + 1) if length == _UNDEFINED else start + length


def _decode(raw, vr, binary):
    if binary or vr == b"US":
        if len(raw) < 2:
            return None
        return struct.unpack("<H", raw[:2])[0]
    text = raw.decode("ascii", "replace").strip("\0 ")
    if "\\" in text:
        return [part.strip() for part in text.split("\\")]
    return text


def read_elements(path, wanted: dict[int, str], binary: frozenset[int] = frozenset()):
    """{keyword: value} of the top-level elements of ``wanted`` ({tag: keyword}) found in the file,
    strings stripped (a list where values are separated by backslashes), elements in ``binary``
    (unsigned shorts) as int; the file meta's "TransferSyntaxUID" and "MediaStorageSOPClassUID" too. None
    for a file this
    walk does not read (no Part 10 preamble, big endian, deflated, damaged)."""
    try:
        with open(path, "rb") as file:
            buf = _Bytes(file)
            if buf.take(128, 4) != b"DICM":
                return None
            values = {}
            at = 132
            # The file meta group is always explicit VR little endian.
            syntax = None
            while True:
                buf.need(at + 2)
                if buf.data[at:at + 2] != b"\x02\x00":
                    break
                tag, vr, length, start = _element(buf, at, True)
                if length == _UNDEFINED:
                    raise _Stop
                if tag == 0x00020010:
                    syntax = buf.take(start, length).decode("ascii", "replace").strip("\0 ")
                elif tag == 0x00020002:
                    values["MediaStorageSOPClassUID"] = buf.take(start, length).decode("ascii", "replace").strip("\0 ")
                at = start + length
            if syntax is None or syntax == _BIG_ENDIAN or syntax in _DEFLATED:
                return None
            values["TransferSyntaxUID"] = syntax
            explicit = syntax != _IMPLICIT
            last = max(wanted)
            while True:
                buf.need(at + 8)   # a data set that ends here is complete
                tag, vr, length, start = _element(buf, at, explicit)
                if tag > last:
                    break
                if tag in wanted:
                    if length == _UNDEFINED:
                        raise _Stop
                    values[wanted[tag]] = _decode(buf.take(start, length), vr, tag in binary)
                if length == _UNDEFINED:
                    at = _skip_undefined(buf, start, explicit, 1)
                else:
                    at = start + length
            return values
    except _Stop:
        if "values" in locals() and "TransferSyntaxUID" in values and buf.done and at >= len(buf.data):
            return values   # the data set ended before the highest tag asked for
        return None
    except (OSError, struct.error):
        return None
