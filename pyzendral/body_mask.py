"""The patient's body in a CT, so that the table, the pads and what lies outside the patient do not
show. Above -500 HU, eroded in each slice until thin contacts (the table top under the back) part,
the largest connected region grown back through its own voxels, then everything dense joined to it
inside each slice's outline (thin walls over the lungs return, the table outside stays away), its
holes filled slice by slice, widened a little into the air so the skin's edge keeps its ramp. The
renderer takes it in its Mask2 channel and the transfer function multiplies the intensity's opacity
by it.
"""

from __future__ import annotations

import re

import numpy as np

# Air is about -1000 HU and soft tissue above -100: halfway keeps skin, cuts air and foam pads.
BODY_THRESHOLD_HU = -500.0
# Contacts thinner than twice this (the table top under the back) are cut before the largest
# region is chosen.
CONTACT_MM = 6.0
# The mask reaches this far beyond the skin, so the surface's partial-volume ramp is whole.
MARGIN_VOXELS = 2
# Slices wider than this are searched at every second voxel in-plane (four times fewer voxels;
# a body is many voxels wide either way), the mask then repeated back onto the grid.
COARSE_ABOVE = 256
# A region smaller than this share of the voxels is no body (a phantom, a cropped organ).
SMALLEST_BODY_SHARE = 0.01


def _in_plane(connectivity=1):
    """The 4- (connectivity 1) or 8-neighbourhood (2) within each slice (axis 0 is the slice
    axis): the lungs are holes of every slice, although in 3-D they reach the volume's ends
    through the airway."""
    from scipy import ndimage

    structure = ndimage.generate_binary_structure(3, connectivity)
    structure[0] = structure[2] = False
    return structure


def _outline(mask):
    """What lies between the mask's voxels along both in-plane axes of each slice: the region a
    slice's outline encloses, concave bays of the outline bridged over."""
    def between(axis):
        ahead = np.logical_or.accumulate(mask, axis=axis)
        behind = np.flip(np.logical_or.accumulate(np.flip(mask, axis=axis), axis=axis), axis=axis)
        return ahead & behind

    return between(1) & between(2)


def body_mask(hu: np.ndarray, spacing=(1.0, 1.0, 1.0)) -> np.ndarray | None:
    """A uint8 array on the grid of ``hu`` ([z, y, x], Hounsfield units): 1 in the patient's body,
    0 elsewhere. ``spacing``: (x, y, z) in mm. None when no region is large enough to be a body."""
    from scipy import ndimage

    hu = np.asarray(hu)
    if hu.ndim != 3 or hu.size == 0:
        return None
    stride = 2 if min(hu.shape[1:]) > COARSE_ABOVE else 1
    dense = hu[:, ::stride, ::stride] > BODY_THRESHOLD_HU
    voxel = max(min(float(spacing[0]), float(spacing[1])) * stride, 1e-3)
    steps = max(1, int(round(CONTACT_MM / voxel)))
    # Beyond the field of view counts as body: a patient cut by its edge keeps the cut side.
    core = ndimage.binary_erosion(dense, _in_plane(), iterations=steps, border_value=1) \
        if min(dense.shape[1:]) > 4 * steps else dense
    regions, count = ndimage.label(core)
    if count == 0:
        return None
    sizes = np.bincount(regions.ravel())
    sizes[0] = 0
    largest = int(np.argmax(sizes))
    if sizes[largest] < SMALLEST_BODY_SHARE * dense.size:
        return None
    body = regions == largest
    del regions
    # Grow back as far as the erosion took, through the body's own voxels (the square step gives
    # back the skin's staircase voxels that the diamond took); then everything dense and joined
    # to it within the body's outline in each slice, so thin walls (over the lungs, the nose)
    # return and the table outside the outline stays away.
    body = ndimage.binary_dilation(body, _in_plane(2), iterations=steps, mask=dense)
    body = ndimage.binary_propagation(body, _in_plane(), mask=dense & _outline(body))
    body = ndimage.binary_fill_holes(body, _in_plane())
    # A margin into the air, so the skin's partial-volume ramp is whole.
    body = ndimage.binary_dilation(body, _in_plane(), iterations=max(1, MARGIN_VOXELS // stride), mask=~dense | body)
    if body.all():   # nothing to take away; a constant channel would also read as 0 everywhere
        return None
    if stride > 1:
        body = body.repeat(stride, axis=1).repeat(stride, axis=2)[:, :hu.shape[1], :hu.shape[2]]
    return np.ascontiguousarray(body, dtype=np.uint8)


def mask_summary(mask: np.ndarray | None) -> dict | None:
    """The share of voxels a body mask keeps, for volume_info."""
    if mask is None:
        return None
    kept = int(np.count_nonzero(mask))
    return {"kept_voxels": kept, "removed_voxels": int(mask.size) - kept}


def combines_alone(transfer_function_text: str) -> bool:
    """Whether a transfer function reads the intensity alone (channel combination 0), so the body
    mask can be multiplied in; one that combines channels itself is left as it is."""
    combination = re.findall(r"^\s*ChannelCombination\s+(\S+)", transfer_function_text, re.MULTILINE)
    uses_mask = re.search(r"^\s*DataChannel\s+(Mask2|3)\b", transfer_function_text, re.MULTILINE)
    return not uses_mask and all(value == "0" for value in combination)


def transfer_function_lines() -> list[str]:
    """The lines that multiply an intensity transfer function's opacity by the body mask: channel
    combination 3 (the product of the channels) and a Mask2 table from 0 outside to 1 inside,
    colourless (white), so colours stay the intensity's."""
    from .presets import Node, sltf_block

    white = (1.0, 1.0, 1.0)
    return ["ChannelCombination 3"] + sltf_block([Node(0, 0.0, white), Node(1, 1.0, white)], [0.0, 1.0], 0.0, 1.0,
                                                 channel="Mask2")
