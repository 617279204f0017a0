"""Segmentation masks: a label volume in the renderer's Mask1 channel, and the transfer function
that colours, isolates or cuts away the chosen labels.

The renderer samples Mask1 with nearest filtering and looks its transfer function up at
``(value - Min) / (Max - Min)`` over its 128-entry tables. The labels are therefore handed over
compacted: the chosen labels become 1 .. n in the order given, every other voxel 0, so that each
chosen label owns a plateau of the Mask1 table and no hidden label changes the channel's range
(a hidden label is background, nothing else). The three modes use the channel combinations of the
data mapper:

- "colour": combination 4. A chosen label's voxels take its colour and opacity; elsewhere the
  intensity's own transfer function draws as before.
- "only": combination 2. Only the chosen labels are drawn, each in its colour.
- "cut": combination 3. The intensity's transfer function everywhere but in the chosen labels,
  which are cut away (Mask1 opacity 0 there, 1 elsewhere).
"""

import os

from .presets import Node, sltf_block
from .volume_files import Volume, VolumeInputError

MODES = ("colour", "only", "cut")
_COMBINATION = {"colour": 4, "only": 2, "cut": 3}
# A chosen label's plateau must hold the two table entries around its position.
MAX_LABELS = 50
LABEL_OPACITY = 0.5
NAMED_COLOURS = {
    "red": (0.90, 0.20, 0.15), "green": (0.25, 0.80, 0.30), "blue": (0.20, 0.45, 0.95),
    "yellow": (0.95, 0.85, 0.20), "magenta": (0.90, 0.30, 0.85), "cyan": (0.20, 0.85, 0.90),
    "orange": (1.00, 0.55, 0.10), "purple": (0.55, 0.30, 0.90), "white": (1.0, 1.0, 1.0),
}
_PALETTE = ("red", "green", "blue", "yellow", "magenta", "cyan", "orange", "purple")


def parse_colour(text):
    """An (r, g, b) in [0, 1] from a name of NAMED_COLOURS, "#rrggbb" or such an (r, g, b) itself;
    ValueError otherwise."""
    if isinstance(text, (tuple, list)) and len(text) == 3 and all(0 <= float(c) <= 1 for c in text):
        return tuple(float(c) for c in text)
    name = str(text).strip().lower()
    if name in NAMED_COLOURS:
        return NAMED_COLOURS[name]
    if len(name) == 7 and name.startswith("#"):
        try:
            return tuple(int(name[i:i + 2], 16) / 255.0 for i in (1, 3, 5))
        except ValueError:
            pass
    raise ValueError(f"unknown colour {text!r}: a name ({', '.join(NAMED_COLOURS)}) or #rrggbb")


def labels_present(labels):
    """The distinct non-zero labels of a label array, ascending. VolumeInputError when it holds
    anything but whole numbers."""
    import numpy as np

    array = np.asarray(labels)
    if array.dtype.kind == "b":
        array = array.view(np.uint8)
    if array.dtype.kind == "f":
        if not np.all(np.isfinite(array)) or not np.array_equal(array, np.round(array)):
            raise VolumeInputError("labels must be whole numbers; the label volume holds fractions, NaN or infinity")
        array = array.astype(np.int64)
    elif array.dtype.kind not in "iu":
        raise VolumeInputError(f"labels must be integers, got {array.dtype}")
    if array.size and array.min() >= 0 and array.max() < 65536:
        counts = np.bincount(array.ravel())
        found = np.nonzero(counts)[0]
    else:
        found = np.unique(array)
    return [int(label) for label in found if label != 0]


def compact_labels(labels, chosen, merge=False):
    """uint8 array [z, y, x]: chosen[n] becomes n + 1 (1 for all of them with ``merge``), every
    other voxel 0."""
    import numpy as np

    array = np.asarray(labels)
    out = np.zeros(array.shape, np.uint8)
    for index, label in enumerate(chosen):
        out[array == label] = 1 if merge else index + 1
    return out


def mask_colours(count):
    """The default colour of each of ``count`` labels, from the palette."""
    return [NAMED_COLOURS[_PALETTE[n % len(_PALETTE)]] for n in range(count)]


def choose(present, show=None, names=None):
    """The labels to use, in order: ``show`` (each must be present) or every present label. ``show``
    may name labels as well as number them when ``names`` ({number: (name, colour)}, as
    ``label_names`` gives) is known; names are matched regardless of case."""
    import numbers

    if not present:
        raise VolumeInputError("the label volume holds no label (every voxel is 0)")
    if show is not None:
        what = "whole numbers or names" if names else "whole numbers"
        if isinstance(show, (str, bytes)) or not hasattr(show, "__iter__") or \
                not all(isinstance(label, (numbers.Integral, str)) and not isinstance(label, bool) for label in show):
            raise VolumeInputError(f"show must be a list of labels ({what}), got {show!r}"[:200])
        show = [_numbered(label, names) if isinstance(label, str) else int(label) for label in show]
        if not show:
            raise VolumeInputError("show names no label")
    chosen = list(present) if show is None else show
    missing = [label for label in chosen if label not in present]
    if missing:
        raise VolumeInputError(f"label {missing[0]} is not in the label volume (its labels: "
                               f"{', '.join(map(str, present))})")
    if len(set(chosen)) != len(chosen):
        raise VolumeInputError("a label is named twice")
    if len(chosen) > MAX_LABELS:
        raise VolumeInputError(f"at most {MAX_LABELS} labels can be shown at once, got {len(chosen)}")
    return chosen


def _numbered(name, names):
    """The number of the label called ``name`` (any case); VolumeInputError naming the names."""
    if not names:
        raise VolumeInputError(f"show names label {name!r}, but these labels have no names: give numbers")
    wanted = name.strip().casefold()
    matches = [number for number, (label_name, _) in sorted(names.items())
               if (label_name or "").strip().casefold() == wanted]
    if not matches:
        listed = ", ".join(f"{number} {label_name!r}" for number, (label_name, _) in sorted(names.items()))
        raise VolumeInputError(f"no label is named {name!r} (the labels: {listed})"[:400])
    if len(matches) > 1:
        raise VolumeInputError(f"labels {', '.join(map(str, matches))} are all named {name!r}: give the number")
    return matches[0]


def label_names(labels):
    """{number: (name, colour)} of a DICOM SEG's segments or an RT Structure Set's ROIs, colour an
    (r, g, b) in [0, 1] (as parse_colour gives) or None; {} for any other label source."""
    if not isinstance(labels, (str, os.PathLike)):
        return {}
    from .dicom_segmentation import is_segmentation_file, segments

    if is_segmentation_file(labels) is None:
        return {}
    return {number: (name, None if colour is None else tuple(c / 255.0 for c in colour))
            for number, name, colour in segments(labels)}


def label_colours(chosen, colours=None, names=None):
    """The (r, g, b) of each chosen label: the caller's in ``colours`` ({label: colour}), else the
    colour its file recommends (``names`` as label_names gives them), else the palette's."""
    colours, names = colours or {}, names or {}
    defaults = mask_colours(len(chosen))
    found = []
    for label, default in zip(chosen, defaults):
        if label in colours:
            found.append(parse_colour(colours[label]))
        elif label in names and names[label][1] is not None:
            found.append(tuple(names[label][1]))
        else:
            found.append(default)
    return found


def on_grid(labels, volume):
    """The label array on the volume's grid: unchanged when both grids agree (within a thousandth of
    a voxel), else resampled onto it with nearest neighbour (labels outside their grid are 0)."""
    import numpy as np

    # A grid ITK cannot invert makes it print pages of vnl_svd warnings, then resample to nothing.
    _check_grid(labels, "the label volume")
    _check_grid(volume, "the volume")
    shape = np.asarray(volume.array).shape
    same_size = np.asarray(labels.array).shape == shape
    if same_size:
        corners = np.array([[0, 0, 0, 1], [shape[2] - 1, shape[1] - 1, shape[0] - 1, 1]], float).T
        gap = np.abs(labels.affine() @ corners - volume.affine() @ corners)[:3]
        if np.all(gap <= 1e-3 * np.min(volume.spacing)):
            return labels.array
    import SimpleITK as sitk

    if np.asarray(labels.array).dtype.kind not in "biuf":   # before SimpleITK, whose refusal is a page of text
        raise VolumeInputError(f"labels must be integers, got {np.asarray(labels.array).dtype}")
    image = labels.image if labels.image is not None else _itk_image(labels)
    resample = sitk.ResampleImageFilter()
    resample.SetSize([int(n) for n in shape[::-1]])
    resample.SetOutputSpacing([float(s) for s in volume.spacing])
    resample.SetOutputOrigin([float(o) for o in volume.origin])
    resample.SetOutputDirection([float(d) for d in np.asarray(volume.direction, float).ravel()])
    resample.SetInterpolator(sitk.sitkNearestNeighbor)
    resample.SetDefaultPixelValue(0)
    try:
        return sitk.GetArrayFromImage(resample.Execute(image))
    except RuntimeError as error:
        from .volume_files import _itk_message

        raise VolumeInputError(f"the labels cannot be resampled onto the volume's grid: {_itk_message(error)}") \
            from None


def _check_grid(volume, what):
    """VolumeInputError, one line, for a grid with no finite, positive spacing, no finite origin
    or a direction whose columns are no independent unit vectors."""
    import numpy as np

    spacing = np.asarray(volume.spacing, float)
    if spacing.shape != (3,) or not (np.all(np.isfinite(spacing)) and np.all(spacing > 0)):
        raise VolumeInputError(f"{what} has a spacing of {tuple(map(float, spacing.ravel()))}: not three "
                               "positive finite numbers")
    origin = np.asarray(volume.origin, float)
    if origin.shape != (3,) or not np.all(np.isfinite(origin)):
        raise VolumeInputError(f"{what} has an origin of {tuple(map(float, origin.ravel()))}: not three finite numbers")
    direction = np.asarray(volume.direction, float)
    with np.errstate(all="ignore"):
        unit = direction.shape == (3, 3) and np.all(np.isfinite(direction)) and \
            np.allclose(np.linalg.norm(direction, axis=0), 1.0, atol=1e-3) and abs(np.linalg.det(direction)) > 1e-3
    if not unit:
        raise VolumeInputError(f"{what} has a direction that is no set of independent unit directions")


def _itk_image(volume):
    import numpy as np
    import SimpleITK as sitk

    image = sitk.GetImageFromArray(np.ascontiguousarray(volume.array))
    image.SetSpacing([float(s) for s in volume.spacing])
    image.SetOrigin([float(o) for o in volume.origin])
    image.SetDirection([float(d) for d in np.asarray(volume.direction, float).ravel()])
    return image


def mask_transfer_function(count, mode="colour", colours=None, opacity=LABEL_OPACITY):
    """The lines to append to an intensity transfer function: the channel combination and the
    Mask1 SLTF for compacted labels 0 .. count (see compact_labels). ``colours``: one (r, g, b)
    per label (the palette's by default)."""
    if mode not in MODES:
        raise ValueError(f"mode must be one of {', '.join(MODES)}, got {mode!r}")
    if mode == "cut":
        # Background keeps the intensity's opacity and colour; every chosen label is cut away.
        levels = [Node(0, 1.0, NAMED_COLOURS["white"]), Node(1, 0.0, NAMED_COLOURS["white"])]
    else:
        colours = list(colours or mask_colours(count))
        levels = [Node(0, 0.0, colours[0] if colours else NAMED_COLOURS["white"])]
        levels += [Node(n + 1, opacity, colours[n]) for n in range(count)]
    top = len(levels) - 1
    # Each level a plateau around its position, a short ramp to the next.
    half = 0.5 / top - 0.25 / 128
    nodes, positions = [], []
    for level in levels:
        centre = level.value / top
        for position in (centre - half, centre + half):
            if 0.0 < position < 1.0:
                nodes.append(level)
                positions.append(position)
    nodes = [levels[0]] + nodes + [levels[-1]]
    positions = [0.0] + positions + [1.0]
    return [f"ChannelCombination {_COMBINATION[mode]}"] + sltf_block(nodes, positions, 0.3, 0.4, channel="Mask1")


def with_labels(transfer_function_text, mask_lines):
    """A transfer-function file's text with the Mask1 lines appended (the reader takes the
    blocks in any order and the combination line anywhere outside them)."""
    return transfer_function_text.rstrip("\n") + "\n" + "\n".join(mask_lines) + "\n"


def label_volume(labels, volume):
    """``labels`` (a path, a Volume, or an array on the volume's grid) as an array on the grid of
    ``volume``. A path is a label file (NIfTI, NRRD, MetaImage), a DICOM SEG (resampled from its own
    grid) or an RT Structure Set (its contours drawn onto the volume's slices)."""
    import numpy as np

    if isinstance(labels, Volume):
        return on_grid(labels, volume)
    if isinstance(labels, np.ndarray):
        if labels.shape != np.asarray(volume.array).shape:
            raise VolumeInputError(f"labels of shape {labels.shape} do not lie on the volume's grid "
                                   f"{np.asarray(volume.array).shape}; give them as a file or a Volume to resample")
        return labels
    if not isinstance(labels, (str, os.PathLike)):
        raise VolumeInputError(f"labels must be a label file, a Volume or an integer array on the volume's grid, "
                               f"got {type(labels).__name__}")
    from .dicom_segmentation import is_segmentation_file, rasterise_structures, read_seg

    kind = is_segmentation_file(labels)
    if kind == "SEG":
        return on_grid(read_seg(labels)[0], volume)
    if kind == "RTSTRUCT":
        return rasterise_structures(labels, volume)[0]
    from .volume_files import read_volume

    return on_grid(read_volume(labels), volume)
