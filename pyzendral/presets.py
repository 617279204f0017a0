"""Transfer-function presets: node tables in Hounsfield units and the writer of the datamapper files.

How a node becomes a position
-----------------------------
The renderer does not rescale voxels: it clamps the intensity to the volume's data clamp
(by default [-2000, 3000] HU), measures the clamped volume's minimum and maximum and looks the
transfer function up at ``(value - Min) / (Max - Min)``. A file written for one series'
Min and Max is therefore wrong for another, so a preset is made for the series it is applied
to, once the series is loaded: ``preset_for_volume(name, pyzendral_core.volume_info())``
maps every CT node from its Hounsfield value through the series' own Min and Max, and cuts
the table off at both ends (the end nodes take the values the table has at Min and Max), so
a preset's threshold sits at the same Hounsfield value on every CT. ``pyzendral``'s loaders
and the ``zendral`` command do this when a preset is named.

MR intensities have no fixed scale: an MR preset gives its nodes as fractions of a window taken
from robust percentiles of the series' foreground (by default the 1st and the 99.5th). The
foreground is what lies above an Otsu threshold of the histogram: the air around a head is often
more than half of the field, and percentiles of the whole field would put the window on noise.

The files in ``pyzendral/presets/`` are the presets made for a series whose clamped range is
the data clamp itself (for the MR presets, a window over the whole range): they suit a series that
reaches both clamp bounds, such as the phantom of ``pyzendral.phantom``. After changing a table
run ``python -c "import pyzendral.presets as p; p.write_presets()"`` and commit both.

Each file is read as one Intensity SLTF in DM_Mode_CLTF. Every one of the ten properties
is written for every node: a property that a file leaves out is still switched on and the
reader fills its missing values with pseudo-random numbers.

The ray caster shows Emission and Opacity only. The realistic renderer reads the material:
Diffuse is the albedo, Specular tints a Fresnel-weighted glossy coat whose width Roughness sets,
Metallic turns the coat into a tinted metal, HG_Phase is the Henyey-Greenstein asymmetry where a
sample scatters like a medium, and DensityScale multiplies the extinction (opacity) per node, so a
dense material reads as a crisp surface without making the ray caster's image opaque. Emission is
a light source only under the "None" and "Emission" shading models.
"""

import pathlib
from typing import NamedTuple, Sequence, Tuple

DATA_CLAMP = (-2000.0, 3000.0)
PRESET_DIR = pathlib.Path(__file__).resolve().parent / "presets"

Colour = Tuple[float, float, float]


class Node(NamedTuple):
    value: float      # HU for CT presets, a fraction of the window for MR
    opacity: float    # per step of the benchmark step length
    colour: Colour    # emission (what the ray caster shows) and diffuse albedo
    density: float = 1.0   # the path tracer's extinction factor (DensityScale)


class Preset(NamedTuple):
    name: str
    description: str
    in_hu: bool
    specular: float
    roughness: float
    nodes: Sequence[Node]
    metallic: float = 0.0
    phase: float = 0.0                                  # Henyey-Greenstein g
    percentiles: Tuple[float, float] = (0.01, 0.995)    # MR: the foreground window


# Colours at a transparent node equal the next visible node's, so the colour does not fade
# to black along the opacity ramp.
_BONE = (1.0, 0.96, 0.88)
_WHITE = (1.0, 1.0, 1.0)
_FAT = (0.80, 0.62, 0.45)
_MUSCLE = (0.62, 0.20, 0.14)
_SKIN = (0.92, 0.72, 0.60)
_VESSEL = (0.80, 0.08, 0.06)
_GREY_MATTER = (0.75, 0.55, 0.52)
_WHITE_MATTER = (0.95, 0.90, 0.82)

_PRESETS = (
    Preset("CT-Bone", "bone opaque and ivory, contrast-filled vessels faint, soft tissue transparent",
           True, 0.4, 0.3, (
               Node(-2000, 0.0, (0.75, 0.45, 0.30)),
               Node(150, 0.0, (0.75, 0.45, 0.30)),
               Node(250, 0.2, (0.85, 0.60, 0.45)),
               Node(500, 0.7, (0.95, 0.85, 0.70)),
               Node(1000, 0.95, _BONE),
               Node(3000, 1.0, _WHITE),
           )),
    Preset("CT-Soft-Tissue", "fat faint and pale, muscle and organs red-brown, bone ivory, air and lung transparent",
           True, 0.2, 0.5, (
               Node(-2000, 0.0, _FAT),
               Node(-150, 0.0, _FAT),
               Node(-90, 0.006, _FAT),
               Node(-40, 0.006, _FAT),
               Node(10, 0.05, _MUSCLE),
               Node(60, 0.14, _MUSCLE),
               Node(150, 0.22, (0.72, 0.30, 0.22)),
               Node(300, 0.5, (0.90, 0.78, 0.66)),
               Node(700, 0.85, _BONE),
               Node(3000, 1.0, _BONE),
           )),
    Preset("CT-Lung", "lung parenchyma translucent pink, soft tissue nearly transparent, bone faint",
           True, 0.2, 0.6, (
               Node(-2000, 0.0, (0.90, 0.60, 0.55)),
               Node(-950, 0.0, (0.90, 0.60, 0.55)),
               Node(-870, 0.1, (0.90, 0.60, 0.55)),
               Node(-780, 0.18, (0.95, 0.70, 0.65)),
               Node(-650, 0.0, (0.95, 0.70, 0.65)),
               Node(-100, 0.0, (0.80, 0.40, 0.35)),
               Node(50, 0.02, (0.80, 0.40, 0.35)),
               Node(300, 0.02, (0.90, 0.80, 0.75)),
               Node(500, 0.15, _BONE),
               Node(3000, 0.3, _WHITE),
           )),
    Preset("CT-AAA", "contrast angiography: enhanced vessels red, bone ivory, soft tissue transparent",
           True, 0.5, 0.25, (
               Node(-2000, 0.0, (0.80, 0.10, 0.08)),
               Node(120, 0.0, (0.80, 0.10, 0.08)),
               Node(180, 0.5, (0.80, 0.10, 0.08)),
               Node(300, 0.8, (0.90, 0.15, 0.10)),
               Node(420, 0.8, (0.95, 0.60, 0.50)),
               Node(600, 0.5, (0.95, 0.90, 0.80)),
               Node(3000, 0.6, _WHITE),
           )),
    Preset("CT-Cardiac", "myocardium dark red, contrast blood pool bright, bone white, fat and lung transparent",
           True, 0.4, 0.35, (
               Node(-2000, 0.0, (0.60, 0.25, 0.20)),
               Node(-20, 0.0, (0.60, 0.25, 0.20)),
               Node(40, 0.15, (0.60, 0.25, 0.20)),
               Node(100, 0.2, (0.75, 0.30, 0.25)),
               Node(200, 0.6, (0.90, 0.30, 0.20)),
               Node(350, 0.8, (1.00, 0.60, 0.40)),
               Node(600, 0.6, (1.00, 0.95, 0.85)),
               Node(3000, 0.8, _WHITE),
           )),
    Preset("CT-Skin", "the skin's surface opaque in a skin tone, everything inside hidden",
           True, 0.3, 0.45, (
               Node(-2000, 0.0, _SKIN),
               Node(-700, 0.0, _SKIN),
               Node(-450, 0.3, _SKIN, 4.0),
               Node(-200, 0.9, _SKIN, 8.0),
               Node(3000, 0.9, _SKIN, 8.0),
           )),
    Preset("CT-Muscle", "muscle and organs red, fat and air transparent, bone ivory",
           True, 0.3, 0.4, (
               Node(-2000, 0.0, _MUSCLE),
               Node(-10, 0.0, _MUSCLE),
               Node(40, 0.2, _MUSCLE, 2.0),
               Node(90, 0.35, (0.72, 0.22, 0.17), 3.0),
               Node(180, 0.35, (0.80, 0.40, 0.30), 3.0),
               Node(300, 0.6, (0.90, 0.80, 0.68), 4.0),
               Node(700, 0.9, _BONE, 6.0),
               Node(3000, 1.0, _BONE, 6.0),
           )),
    Preset("CT-Vessels", "contrast-filled vessels and enhancing organs red, bone faint, everything else transparent",
           True, 0.5, 0.3, (
               Node(-2000, 0.0, _VESSEL),
               Node(120, 0.0, _VESSEL),
               Node(160, 0.4, _VESSEL, 3.0),
               Node(240, 0.6, (0.88, 0.14, 0.10), 4.0),
               Node(320, 0.25, (0.92, 0.80, 0.72), 2.0),
               Node(700, 0.15, (0.92, 0.90, 0.84), 2.0),
               Node(3000, 0.15, _BONE, 2.0),
           )),
    Preset("CT-Bone-Realistic", "bone for the path tracer: an ivory, slightly glossy dense surface, marrow darker",
           True, 0.6, 0.35, (
               Node(-2000, 0.0, (0.72, 0.45, 0.32)),
               Node(140, 0.0, (0.72, 0.45, 0.32)),
               Node(220, 0.15, (0.78, 0.55, 0.40), 2.0),
               Node(400, 0.6, (0.88, 0.76, 0.60), 8.0),
               Node(800, 0.95, (0.93, 0.87, 0.74), 16.0),
               Node(1500, 1.0, (0.95, 0.92, 0.84), 20.0),
               Node(3000, 1.0, (0.95, 0.92, 0.84), 20.0),
           ), phase=0.2),
    Preset("MR-Default",
           "MR: air transparent, tissue grey to ivory by signal, translucent",
           False, 0.3, 0.4, (
               Node(0.0, 0.0, (0.45, 0.42, 0.40)),
               Node(0.05, 0.0, (0.45, 0.42, 0.40)),
               Node(0.2, 0.02, (0.55, 0.50, 0.47)),
               Node(0.5, 0.05, (0.72, 0.68, 0.64)),
               Node(0.8, 0.08, (0.85, 0.82, 0.78)),
               Node(1.0, 0.12, (0.90, 0.88, 0.84)),
           )),
    Preset("MR-Brain",
           "T1 brain: white matter ivory, grey matter rose and faint, scalp fat and air transparent",
           False, 0.3, 0.45, (
               Node(0.0, 0.0, _GREY_MATTER),
               Node(0.10, 0.0, _GREY_MATTER),
               Node(0.18, 0.015, _GREY_MATTER),
               Node(0.28, 0.05, _WHITE_MATTER),
               Node(0.38, 0.05, _WHITE_MATTER),
               Node(0.46, 0.0, _WHITE_MATTER),
               Node(1.0, 0.0, _WHITE_MATTER),
           )),
    Preset("MR-Angio",
           "MR angiography: the brightest signal (flowing blood) red to white, the rest transparent",
           False, 0.5, 0.3, (
               Node(0.0, 0.0, _VESSEL),
               Node(0.4, 0.0, _VESSEL),
               Node(0.6, 0.3, _VESSEL, 3.0),
               Node(0.85, 0.7, (0.95, 0.45, 0.35), 5.0),
               Node(1.0, 0.9, (1.0, 0.85, 0.75), 5.0),
           ), percentiles=(0.5, 0.999)),
)

PRESETS = tuple(preset.name for preset in _PRESETS)
_BY_NAME = {preset.name.lower(): preset for preset in _PRESETS}


def canonical_name(name):
    """The preset's own spelling of ``name`` (matched ignoring case); ValueError for an unknown name."""
    preset = _BY_NAME.get(str(name).lower())
    if preset is None:
        raise ValueError(f"unknown preset {name!r}; available: {', '.join(PRESETS)}")
    return preset.name


def preset_path(name):
    """Path (as str) of the datamapper file of the preset ``name``, e.g. ``preset_path("CT-Bone")``."""
    return str(PRESET_DIR / f"{canonical_name(name)}.txt")


def hu_to_position(hu, clamp=DATA_CLAMP):
    """Normalised position of a Hounsfield value for a clamped volume whose Min and Max are ``clamp``."""
    low, high = clamp
    return (hu - low) / (high - low)


def modality_preset(modality):
    """The preset that suits a series of this DICOM Modality by default, or None."""
    return {"CT": "CT-Bone", "MR": "MR-Default"}.get(str(modality).strip().upper())


def robust_window(histogram, value_range, low=0.01, high=0.995):
    """The values below which the fractions ``low`` and ``high`` of the voxels lie, from a histogram of
    equal bins over ``value_range``; the whole range for an empty histogram."""
    counts = [max(float(c), 0.0) for c in histogram]
    total = sum(counts)
    lo, hi = float(value_range[0]), float(value_range[1])
    if total <= 0 or not counts or hi <= lo:
        return lo, hi
    width = (hi - lo) / len(counts)

    def quantile(share):
        target, seen = share * total, 0.0
        for i, count in enumerate(counts):
            if count > 0 and seen + count >= target:
                return lo + width * (i + (target - seen) / count)
            seen += count
        return hi

    a, b = quantile(low), quantile(high)
    return (a, b) if b > a else (lo, hi)


def otsu_threshold(histogram, value_range):
    """The value that splits a histogram of equal bins over ``value_range`` into the two classes of
    greatest between-class variance (Otsu): for MR, air and noise below it, tissue above. The
    range's low end for a histogram with fewer than two occupied bins."""
    counts = [max(float(c), 0.0) for c in histogram]
    lo, hi = float(value_range[0]), float(value_range[1])
    total = sum(counts)
    if total <= 0 or len(counts) < 2 or hi <= lo:
        return lo
    width = (hi - lo) / len(counts)
    grand = sum(i * c for i, c in enumerate(counts))
    best, split = -1.0, None
    below = moment = 0.0
    for i, count in enumerate(counts[:-1]):
        below += count
        moment += i * count
        above = total - below
        if below <= 0 or above <= 0:
            continue
        spread = (moment / below - (grand - moment) / above) ** 2 * below * above
        if spread > best:
            best, split = spread, i
    return lo if split is None else lo + width * (split + 1)


def foreground_window(histogram, value_range, low=0.01, high=0.995):
    """``robust_window`` of the voxels above the Otsu threshold (the foreground): an MR preset's window
    sits on the tissue, however much air the field holds. The whole histogram's window when the
    threshold leaves nothing above it."""
    lo, hi = float(value_range[0]), float(value_range[1])
    threshold = otsu_threshold(histogram, value_range)
    if not len(histogram) or hi <= lo:
        return robust_window(histogram, value_range, low, high)
    first = int(round((threshold - lo) / (hi - lo) * len(histogram)))
    tissue = [0.0] * first + [float(c) for c in list(histogram)[first:]]
    if sum(max(c, 0.0) for c in tissue) <= 0:
        return robust_window(histogram, value_range, low, high)
    return robust_window(tissue, value_range, low, high)


def _number(value):
    text = f"{value:.6f}".rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def _triple(colour):
    return " ".join(_number(c) for c in colour)


def _interpolate(a, b, f):
    """The node between nodes a and b at fraction f of the way (opacity, colour and density linearly)."""
    colour = tuple(p + (q - p) * f for p, q in zip(a.colour, b.colour))
    return Node(a.value + (b.value - a.value) * f, a.opacity + (b.opacity - a.opacity) * f, colour,
                a.density + (b.density - a.density) * f)


def _at(nodes, value):
    """The table at a value: held constant beyond its ends."""
    if value <= nodes[0].value:
        return nodes[0]._replace(value=value)
    for a, b in zip(nodes, nodes[1:]):
        if value <= b.value:
            return _interpolate(a, b, (value - a.value) / (b.value - a.value))
    return nodes[-1]._replace(value=value)


def _cut(nodes, low, high):
    """The nodes inside (low, high) with end nodes at low and high that keep the table's values there."""
    inside = [n for n in nodes if low < n.value < high]
    return [_at(nodes, low)] + inside + [_at(nodes, high)]


def shifted_nodes(nodes, level=0.0, width=1.0):
    """The nodes moved and stretched like a viewer's window: about the middle of the visible ramp
    (from the last transparent node before the first visible one to the last visible node),
    stretched ``width`` times and moved ``level`` times the ramp's span towards higher values."""
    if not width > 0:
        raise ValueError(f"the window width factor must be positive, got {width!r}")
    visible = [i for i, node in enumerate(nodes) if node.opacity > 0]
    if not visible:
        return list(nodes)
    start = nodes[max(visible[0] - 1, 0)].value
    end = nodes[visible[-1]].value
    span = end - start if end > start else nodes[-1].value - nodes[0].value
    pivot = (start + end) / 2
    return [n._replace(value=pivot + level * span + (n.value - pivot) * width) for n in nodes]


def render_preset(name, clamp=DATA_CLAMP, window=None, level=0.0, width=1.0):
    """The datamapper file text of preset ``name`` for a volume whose clamped Min and Max are ``clamp``.

    CT nodes are Hounsfield values. MR nodes are fractions of ``window`` (low, high), in the series'
    values; the window defaults to the clamp. Nodes outside the clamp are cut off at its ends.
    ``level`` and ``width`` move and stretch the nodes first (see ``shifted_nodes``).
    """
    preset = _BY_NAME[canonical_name(name).lower()]
    low, high = float(clamp[0]), float(clamp[1])
    if not high > low:
        raise ValueError(f"{preset.name}: the clamp must run upwards, got {clamp}")
    nodes = list(preset.nodes)
    if level != 0.0 or width != 1.0:
        nodes = shifted_nodes(nodes, level, width)
    unit = "HU"
    if preset.in_hu:
        scale = f"positions = (HU - ({_number(low)})) / {_number(high - low)}"
    elif window is None:
        low, high, unit = 0.0, 1.0, "of range"
        scale = "positions are fractions of the series' intensity range"
    else:
        w0, w1 = float(window[0]), float(window[1])
        nodes = [n._replace(value=w0 + n.value * (w1 - w0)) for n in nodes]
        scale = f"window {_number(w0)} to {_number(w1)} in a range of {_number(low)} to {_number(high)}"
        unit = "in the series' values"
    nodes = _cut(nodes, low, high)
    positions = [hu_to_position(node.value, (low, high)) for node in nodes]
    positions[0], positions[-1] = 0.0, 1.0
    if any(b <= a for a, b in zip(positions, positions[1:])):
        raise ValueError(f"{preset.name}: node positions must ascend, got {positions}")

    # Line 1 is free text; lines whose first token is no keyword (the "#" notes) are ignored by the reader.
    lines = [f"Zendral transfer function {preset.name}: {preset.description}",
             "DataMapperMode DM_Mode_CLTF",
             f"# {scale}"]
    lines += sltf_block(nodes, positions, preset.specular, preset.roughness, unit=unit,
                        metallic=preset.metallic, phase=preset.phase)
    return "\n".join(lines) + "\n"


def sltf_block(nodes, positions, specular, roughness, unit=None, channel=None, metallic=0.0, phase=0.0):
    """The lines of one SLTF block (SLTF_Start ... SLTF_End) with every property at every node.
    ``channel`` names the data channel it reads (Intensity when None); ``unit`` labels the node
    values in "#" notes."""
    lines = ["SLTF_Start"]
    if channel is not None:
        lines.append(f"DataChannel {channel}")
    specular = (specular,) * 3
    for node, position in zip(nodes, positions):
        absorption = tuple(1.0 - c for c in node.colour)
        if unit is not None:
            lines.append(f"# {_number(node.value)} {unit}")
        lines += [f"NormalizedIntensity {_number(position)}",
                  f"Opacity {_number(node.opacity)}",
                  f"DensityScale {_number(node.density)}",
                  f"Diffuse {_triple(node.colour)}",
                  f"Specular {_triple(specular)}",
                  f"Roughness {_number(roughness)}",
                  f"Metallic {_number(metallic)}",
                  f"Emission {_triple(node.colour)}",
                  f"Absorption {_triple(absorption)}",
                  f"Scattering {_triple(node.colour)}",
                  f"HG_Phase {_number(phase)}"]
    lines.append("SLTF_End")
    return lines


def preset_for_volume(name, info, level=0.0, width=1.0):
    """The datamapper file text of preset ``name`` made for a loaded volume: ``info`` is what
    ``pyzendral_core.volume_info()`` returns (its intensity range and histogram). ``level`` and
    ``width``: a viewer's window over the preset (see ``shifted_nodes``)."""
    clamp = info["intensity_range"]
    preset = _BY_NAME[canonical_name(name).lower()]
    window = None if preset.in_hu else foreground_window(info["histogram"], clamp, *preset.percentiles)
    return render_preset(name, clamp=clamp, window=window, level=level, width=width)


def write_presets(folder=PRESET_DIR):
    """Writes every preset file into ``folder``; returns their paths."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    for name in PRESETS:
        path = folder / f"{name}.txt"
        path.write_text(render_preset(name), encoding="ascii", newline="\n")
        written.append(path)
    return written
