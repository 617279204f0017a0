"""The transfer function as the page's editor sees it: nodes in the volume's own values (Hounsfield
units for CT), over the series' histogram, and the datamapper text the module takes for them."""

import math

from ..presets import _BY_NAME, Node, _cut, canonical_name, foreground_window, hu_to_position, shifted_nodes, sltf_block

MAX_NODES = 48


def preset_nodes(name, info):
    """The nodes of preset ``name`` in the loaded volume's values: an MR preset's fractions of its window
    become values of the series, as ``preset_for_volume`` maps them."""
    preset = _BY_NAME[canonical_name(name).lower()]
    if preset.in_hu:
        return list(preset.nodes)
    w0, w1 = foreground_window(info["histogram"], info["intensity_range"], *preset.percentiles)
    return [n._replace(value=w0 + n.value * (w1 - w0)) for n in preset.nodes]


def effective_nodes(name, nodes, info, level=0.0, width=1.0):
    """What the view shows: its own nodes (or the preset's) moved and stretched by the window."""
    base = [Node(*n[:2], tuple(n[2:5]), n[5]) for n in nodes] if nodes else preset_nodes(name, info)
    return shifted_nodes(base, level, width) if (level, width) != (0.0, 1.0) else base


def datamapper_text(name, nodes, info):
    """The datamapper file text of ``nodes`` (values in the volume's values) with the material of preset
    ``name`` (its gloss, roughness and phase), cut off at the volume's clamped range."""
    preset = _BY_NAME[canonical_name(name).lower()]
    low, high = (float(v) for v in info["intensity_range"])
    cut = _cut(list(nodes), low, high)
    positions = [hu_to_position(n.value, (low, high)) for n in cut]
    positions[0], positions[-1] = 0.0, 1.0
    # Nodes the editor put on top of each other, or pressed against the ends, keep their order.
    for i in range(1, len(positions)):
        positions[i] = max(positions[i], min(1.0, positions[i - 1] + 1e-6))
    unit = "HU" if preset.in_hu else "in the series' values"
    lines = [f"Zendral transfer function edited from {preset.name}", "DataMapperMode DM_Mode_CLTF",
             f"# positions = (value - ({low:g})) / {high - low:g}"]
    lines += sltf_block(cut, positions, preset.specular, preset.roughness, unit=unit,
                        metallic=preset.metallic, phase=preset.phase)
    return "\n".join(lines) + "\n"


def window_of(nodes):
    """(level, width) in the volume's values of the visible ramp (as ``shifted_nodes`` reads it), or None."""
    visible = [i for i, n in enumerate(nodes) if n.opacity > 0]
    if not visible:
        return None
    start, end = nodes[max(visible[0] - 1, 0)].value, nodes[visible[-1]].value
    return (start + end) / 2.0, end - start


def page_nodes(nodes):
    """The nodes as the page's editor takes them: [value, opacity, r, g, b, density]."""
    return [[round(n.value, 3), round(n.opacity, 4), *(round(c, 4) for c in n.colour), round(n.density, 4)]
            for n in nodes]


def log_histogram(info, bins=128):
    """The histogram in ``bins`` bins over the intensity range, as log10(1 + count), and its range."""
    counts = list(info["histogram"])
    group = max(1, math.ceil(len(counts) / bins))
    merged = [sum(counts[i:i + group]) for i in range(0, len(counts), group)]
    return {"counts": [round(math.log10(1.0 + max(c, 0)), 4) for c in merged],
            "range": [float(v) for v in info["intensity_range"]]}
