"""Transfer-function presets: node tables in Hounsfield units and the writer of the datamapper files.

The files in ``pyzendral/presets/`` are generated from the tables below; after changing a
table run ``python -c "import pyzendral.presets as p; p.write_presets()"`` and commit both.

How a Hounsfield value becomes a node position
----------------------------------------------
The renderer does not rescale voxels: it clamps the intensity to the volume's data clamp,
which defaults to [-2000, 3000] HU, measures the clamped volume's minimum and maximum and
looks the transfer function up at ``(value - Min) / (Max - Min)``. A position is therefore a
Hounsfield value only once Min and Max are known. The CT presets assume that they are the
clamp bounds themselves, ``position = (HU + 2000) / 5000``, which holds exactly when the
series reaches both bounds after clamping: scanners fill the corners outside the
reconstruction circle with a padding value at or below -2000 HU, and any metal (clips,
markers, implants, dental fillings) saturates above 3000 HU. The phantom of
``pyzendral.phantom`` has both, so the presets map its HU values exactly. A series whose
clamped range is narrower (no padding, no metal) stretches the mapping: a node written for
200 HU then applies to ``Min + 0.44 * (Max - Min)``. For such a series write a preset with
``render_preset(name, clamp=(Min, Max))`` using its real range.

MR intensities have no fixed scale, so MR-Default gives its positions directly as fractions
of the series' own range (every MR value normally lies inside the clamp).

Each file is read as one Intensity SLTF in DM_Mode_CLTF. Every one of the ten properties
is written for every node: a property that a file leaves out is still switched on and the
reader fills its missing values with pseudo-random numbers.
"""

import pathlib
from typing import NamedTuple, Sequence, Tuple

DATA_CLAMP = (-2000.0, 3000.0)
PRESET_DIR = pathlib.Path(__file__).resolve().parent / "presets"

Colour = Tuple[float, float, float]


class Node(NamedTuple):
    value: float      # HU for CT presets, a fraction of the series' range for MR
    opacity: float    # per step of the benchmark step length
    colour: Colour    # emission (what the ray caster shows) and diffuse albedo


class Preset(NamedTuple):
    name: str
    description: str
    in_hu: bool
    specular: float
    roughness: float
    nodes: Sequence[Node]


# Colours at a transparent node equal the next visible node's, so the colour does not fade
# to black along the opacity ramp.
_BONE = (1.0, 0.96, 0.88)
_WHITE = (1.0, 1.0, 1.0)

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
    Preset("CT-Soft-Tissue", "fat faint yellow, muscle and organs red, bone white, air and lung transparent",
           True, 0.2, 0.5, (
               Node(-2000, 0.0, (0.95, 0.80, 0.50)),
               Node(-500, 0.0, (0.95, 0.80, 0.50)),
               Node(-150, 0.0, (0.95, 0.80, 0.50)),
               Node(-100, 0.03, (0.95, 0.80, 0.50)),
               Node(-50, 0.03, (0.95, 0.80, 0.50)),
               Node(20, 0.12, (0.80, 0.35, 0.30)),
               Node(60, 0.2, (0.75, 0.30, 0.25)),
               Node(200, 0.4, (0.90, 0.55, 0.45)),
               Node(400, 0.8, _BONE),
               Node(3000, 1.0, _WHITE),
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
    Preset("MR-Default",
           "MR: background transparent, tissue grey to white by signal; positions are fractions of the series range",
           False, 0.3, 0.4, (
               Node(0.0, 0.0, (0.50, 0.45, 0.45)),
               Node(0.08, 0.0, (0.50, 0.45, 0.45)),
               Node(0.15, 0.02, (0.50, 0.45, 0.45)),
               Node(0.3, 0.05, (0.80, 0.70, 0.65)),
               Node(0.6, 0.15, (0.95, 0.90, 0.85)),
               Node(1.0, 0.4, _WHITE),
           )),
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


def _number(value):
    text = f"{value:.6f}".rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def _triple(colour):
    return " ".join(_number(c) for c in colour)


def render_preset(name, clamp=DATA_CLAMP):
    """The datamapper file text of preset ``name``; CT node values are mapped through ``clamp``."""
    preset = _BY_NAME[canonical_name(name).lower()]
    if preset.in_hu:
        positions = [hu_to_position(node.value, clamp) for node in preset.nodes]
        scale = f"positions = (HU - ({_number(clamp[0])})) / {_number(clamp[1] - clamp[0])}"
    else:
        positions = [float(node.value) for node in preset.nodes]
        scale = "positions are fractions of the series' intensity range"
    if len(positions) < 2 or positions[0] != 0.0 or positions[-1] != 1.0:
        raise ValueError(f"{preset.name}: the nodes must run from position 0 to position 1, got {positions}")
    if any(b <= a for a, b in zip(positions, positions[1:])):
        raise ValueError(f"{preset.name}: node positions must ascend, got {positions}")

    # Line 1 is free text; lines whose first token is no keyword (the "#" notes) are ignored by the reader.
    lines = [f"Zendral transfer function {preset.name}: {preset.description}",
             "DataMapperMode DM_Mode_CLTF",
             f"# {scale}",
             "SLTF_Start"]
    unit = "HU" if preset.in_hu else "of range"
    specular = (preset.specular,) * 3
    for node, position in zip(preset.nodes, positions):
        absorption = tuple(1.0 - c for c in node.colour)
        lines += [f"# {_number(node.value)} {unit}",
                  f"NormalizedIntensity {_number(position)}",
                  f"Opacity {_number(node.opacity)}",
                  "DensityScale 1",
                  f"Diffuse {_triple(node.colour)}",
                  f"Specular {_triple(specular)}",
                  f"Roughness {_number(preset.roughness)}",
                  "Metallic 0",
                  f"Emission {_triple(node.colour)}",
                  f"Absorption {_triple(absorption)}",
                  f"Scattering {_triple(node.colour)}",
                  "HG_Phase 0"]
    lines.append("SLTF_End")
    return "\n".join(lines) + "\n"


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
