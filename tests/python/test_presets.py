"""The shipped transfer-function presets: their format, their generator and the renderer's reading of them."""

import pathlib
import re

import pytest

from pyzendral import PRESETS, preset_path
from pyzendral.presets import render_preset

# Keyword -> number of values (the file format's token count minus the keyword).
PROPERTIES = {"normalizedintensity": 1, "opacity": 1, "densityscale": 1, "diffuse": 3, "specular": 3,
              "roughness": 1, "metallic": 1, "emission": 3, "absorption": 3, "scattering": 3, "hg_phase": 1}
ESC = re.compile(r"\x1b\[[0-9;]*m")


def parse(text):
    """Mode line and the SLTF blocks of a transfer-function file: a list of {keyword: [values per node]}."""
    lines = text.split("\n")
    blocks, block = [], None
    for line in lines:
        tokens = line.split()
        if not tokens:
            continue
        keyword = tokens[0].lower()
        if keyword == "sltf_start":
            block = {}
        elif keyword == "sltf_end" and block is not None:
            blocks.append(block)
            block = None
        elif block is not None and keyword in PROPERTIES:
            assert len(tokens) == PROPERTIES[keyword] + 1, f"wrong token count: {line!r}"
            values = [float(t) for t in tokens[1:]]
            block.setdefault(keyword, []).append(values[0] if len(values) == 1 else tuple(values))
    assert block is None, "unterminated SLTF block"
    return lines[1] if len(lines) > 1 else "", blocks


def at_hu(nodes, key, hu):
    """A property at a Hounsfield value, for a volume whose clamped Min and Max are -2000 and 3000."""
    x = (hu + 2000.0) / 5000.0
    positions = nodes["normalizedintensity"]
    for i in range(len(positions) - 1):
        x0, x1 = positions[i], positions[i + 1]
        if x0 <= x <= x1:
            f = (x - x0) / (x1 - x0)
            a, b = nodes[key][i], nodes[key][i + 1]
            if isinstance(a, tuple):
                return tuple(p + (q - p) * f for p, q in zip(a, b))
            return a + (b - a) * f
    raise AssertionError(f"{hu} HU lies outside the nodes")


def nodes_of(name):
    return parse(pathlib.Path(preset_path(name)).read_text())[1][0]


@pytest.mark.parametrize("name", PRESETS)
def test_preset_file_format(name):
    text = pathlib.Path(preset_path(name)).read_text(encoding="ascii")
    mode_line, blocks = parse(text)
    assert mode_line == "DataMapperMode DM_Mode_CLTF"
    assert len(blocks) == 1
    nodes = blocks[0]
    # Every property for every node: a property left out would be filled with random values by the reader.
    assert set(nodes) == set(PROPERTIES)
    positions = nodes["normalizedintensity"]
    assert len(positions) >= 2
    assert {len(values) for values in nodes.values()} == {len(positions)}
    assert positions[0] == 0.0 and positions[-1] == 1.0
    assert all(b > a for a, b in zip(positions, positions[1:]))
    for key in ("opacity", "roughness", "metallic"):
        assert all(0.0 <= v <= 1.0 for v in nodes[key])
    for key in ("diffuse", "specular", "emission", "absorption", "scattering"):
        assert all(0.0 <= c <= 1.0 for colour in nodes[key] for c in colour)
    assert any(v > 0 for v in nodes["opacity"])


def test_generator_matches_the_shipped_files():
    folder = pathlib.Path(preset_path(PRESETS[0])).parent
    assert sorted(p.name for p in folder.iterdir()) == sorted(f"{name}.txt" for name in PRESETS)
    for name in PRESETS:
        assert (folder / f"{name}.txt").read_text(encoding="ascii") == render_preset(name), name


def test_preset_names():
    assert preset_path("ct-bone") == preset_path("CT-Bone")
    with pytest.raises(ValueError, match="available: CT-Bone"):
        preset_path("CT-Spine")


# Tissue values of a CT (and of the phantom) against what each preset should show or hide.
@pytest.mark.parametrize("name, hidden, shown", [
    ("CT-Bone", [-1000, -850, -100, 60], [700, 1000]),
    ("CT-Soft-Tissue", [-1000, -850], [50, 60, 700]),
    ("CT-Lung", [-2000, -1000], [-850]),
    ("CT-AAA", [-1000, -850, -100, 60], [300]),
    ("CT-Cardiac", [-1000, -850, -100], [50, 300]),
    ("CT-Skin", [-2000, -1000, -850], [-300, 50, 700]),
    ("CT-Muscle", [-1000, -850, -100, -50], [60, 200, 700]),
    ("CT-Vessels", [-1000, -850, -100, 60, 100], [200, 250]),
    ("CT-Bone-Realistic", [-1000, -850, -100, 60], [500, 700, 1000]),
])
def test_presets_map_hounsfield_values(name, hidden, shown):
    nodes = nodes_of(name)
    assert [at_hu(nodes, "opacity", hu) for hu in hidden] == [0.0] * len(hidden)
    assert all(at_hu(nodes, "opacity", hu) > 0.05 for hu in shown)


@pytest.mark.parametrize("name, contrast", [("CT-AAA", 300), ("CT-Vessels", 200)])
def test_contrast_red_and_bone_pale_in_angiography(name, contrast):
    nodes = nodes_of(name)
    r, g, b = at_hu(nodes, "emission", contrast)
    assert r > 2 * g and r > 2 * b
    r, g, b = at_hu(nodes, "emission", 1000)
    assert min(r, g, b) > 0.7


def test_soft_tissue_has_no_pink_glow_nor_green_rim():
    """Fat (the body's rim) is not greener than it is red, and muscle is red, not pink: its green and
    blue stay well below its red."""
    nodes = nodes_of("CT-Soft-Tissue")
    r, g, b = at_hu(nodes, "emission", -80)
    assert r >= g >= b and r - b > 0.2
    r, g, b = at_hu(nodes, "emission", 50)
    assert g < 0.45 * r and b < 0.45 * r


def test_bone_for_the_path_tracer_is_a_dense_material():
    """CT-Bone-Realistic: bone far denser for the path tracer than the ramp below it, with a glossy coat
    and an albedo below 1 (a white albedo of 1 never loses light and glows under the studio)."""
    nodes = nodes_of("CT-Bone-Realistic")
    assert at_hu(nodes, "densityscale", 1000) >= 8 * at_hu(nodes, "densityscale", 220) / 2
    assert all(0 < c < 1 for c in at_hu(nodes, "specular", 1000))
    assert all(c < 0.97 for c in at_hu(nodes, "diffuse", 1000))


@pytest.mark.parametrize("name", PRESETS)
def test_renderer_reads_and_accepts_each_preset(zdl_initialised, tmp_path, capfd, name):
    zdl = zdl_initialised
    scene = tmp_path / "scene.txt"
    scene.write_text("")
    capfd.readouterr()
    assert zdl.init_scene_from_scene_file(str(scene), preset_path(name)) is True
    out = ESC.sub("", capfd.readouterr().out)
    assert "Finished recover dataMapper from TXT..." in out
    assert "Wrong number of tokens" not in out and "Error: " not in out

    # The scene checks run the SLTF checks before they look for the (missing) series folder.
    missing = tmp_path / "no_series"
    assert zdl.init_scene_from_dcm(str(missing), datamapper=preset_path(name)) is False
    out = ESC.sub("", capfd.readouterr().out)
    assert "Checking basic inspection successfully" in out and "Semantic checking successfully" in out
    errors = [line for line in out.splitlines() if line.startswith("Error: ")]
    assert len(errors) == 1 and f"Directory [{missing}/] does not exists" in errors[0]


def value_at(nodes, key, value, clamp):
    """A property at a value of a volume whose clamped Min and Max are clamp, read from the file's nodes."""
    low, high = clamp
    x = (value - low) / (high - low)
    positions = nodes["normalizedintensity"]
    for i in range(len(positions) - 1):
        if positions[i] <= x <= positions[i + 1]:
            f = (x - positions[i]) / (positions[i + 1] - positions[i])
            return nodes[key][i] + (nodes[key][i + 1] - nodes[key][i]) * f
    raise AssertionError(f"{value} lies outside the nodes")


# Clamped ranges of real CTs: the data clamp itself, a scanner's padding value, a CT without padding
# or metal, a head CT, and one whose padding lies below the clamp.
CT_RANGES = [(-2000, 3000), (-1024, 2976), (-1000, 1988), (-1500, 2121), (-2000, 1200)]


@pytest.mark.parametrize("name", [name for name in PRESETS if name.startswith("CT-")])
def test_ct_presets_hit_their_hounsfield_values_on_any_range(name):
    reference = nodes_of(name)   # made for the data clamp, where positions map HU exactly
    for clamp in CT_RANGES:
        nodes = parse(render_preset(name, clamp=clamp))[1][0]
        assert nodes["normalizedintensity"][0] == 0.0 and nodes["normalizedintensity"][-1] == 1.0
        for hu in range(clamp[0], clamp[1] + 1, 10):
            expected = at_hu(reference, "opacity", hu)
            assert value_at(nodes, "opacity", hu, clamp) == pytest.approx(expected, abs=1e-4), (clamp, hu)


def test_ct_bone_opacity_at_150_and_250_hu_is_the_same_on_every_range():
    seen = {(hu, round(value_at(parse(render_preset("CT-Bone", clamp=c))[1][0], "opacity", hu, c), 4))
            for c in CT_RANGES for hu in (150, 250)}
    assert seen == {(150, 0.0), (250, 0.2)}


def test_mr_default_windows_from_robust_percentiles_of_the_foreground():
    from pyzendral.presets import _BY_NAME, foreground_window, preset_for_volume

    # Half the voxels background at 0, the rest spread over 100..900, one outlier bin at the top.
    histogram = [500] + [0] * 9 + [5] * 80 + [0] * 165 + [1]
    low, high = foreground_window(histogram, (0.0, 2560.0))
    # Otsu may cut into a block this wide; the window still starts in the tissue, never in the air.
    assert 100 <= low < 500 and 890 < high < 910
    nodes = parse(preset_for_volume("MR-Default", {"intensity_range": (0.0, 2560.0),
                                                   "histogram": histogram}))[1][0]
    # The preset's last node (fraction 1 of the window) sits at the window's top and holds beyond it.
    top = _BY_NAME["mr-default"].nodes[-1].opacity
    assert value_at(nodes, "opacity", high, (0.0, 2560.0)) == pytest.approx(top, abs=1e-3)
    assert value_at(nodes, "opacity", 2000, (0.0, 2560.0)) == pytest.approx(top, abs=1e-3)
    assert value_at(nodes, "opacity", 50, (0.0, 2560.0)) == 0.0


@pytest.mark.parametrize("modality, applied", [("CT", "CT-Bone"), ("MR", "MR-Default"), ("US", None)])
def test_auto_preset_follows_the_modality(monkeypatch, modality, applied):
    import pyzendral

    class Core:
        text = None

        def volume_info(self):
            return {"modality": modality, "intensity_range": (-1024.0, 2000.0), "histogram": [1] * 256}

        def set_datamapper(self, path):
            Core.text = pathlib.Path(path).read_text()
            return True

    monkeypatch.setattr(pyzendral, "_core", Core)
    assert pyzendral.apply_preset("auto") is True
    if applied is None:
        assert Core.text is None   # the built-in default stays
    else:
        assert Core.text.startswith(f"Zendral transfer function {applied}:")
        assert "# positions = (HU - (-1024)) / 3024" in Core.text or applied == "MR-Default"


# --- MR windowing on the foreground, and every preset on a rendered volume ------------------------

def mr_head(shape=(64, 96, 96), seed=0):
    """A synthetic MR-like volume: Rician-like air noise (most of the field) around a ball of a head:
    bright scalp fat, a dark skull, grey matter and a white-matter core."""
    import numpy as np

    rng = np.random.default_rng(seed)
    z, y, x = np.indices(shape, dtype=float)
    centre = np.array(shape, dtype=float) / 2
    r = np.sqrt(((z - centre[0]) ** 2 + (y - centre[1]) ** 2 + (x - centre[2]) ** 2)) / (min(shape) / 2 - 2)
    volume = np.abs(rng.normal(0, 20, shape))
    volume[r < 1.0] = 1200     # scalp fat
    volume[r < 0.92] = 60      # skull
    volume[r < 0.85] = 550     # grey matter
    volume[r < 0.6] = 750      # white matter
    volume[r < 1.0] += rng.normal(0, 25, int((r < 1.0).sum()))
    return np.clip(volume, 0, 4095).astype(np.int16)


def histogram_info(volume, bins=256):
    import numpy as np

    low, high = float(volume.min()), float(volume.max())
    counts, _ = np.histogram(volume, bins=bins, range=(low, high))
    return {"intensity_range": (low, high), "histogram": counts.tolist()}


@pytest.mark.parametrize("air_share", [0.5, 0.8, 0.95])
def test_mr_window_sits_on_the_tissue_whatever_the_air(air_share):
    """A bright tissue block in air: the window follows the block's percentiles, not the share of air
    (whole-field percentiles would put the window's low end in the noise once air is most voxels)."""
    import numpy as np

    from pyzendral.presets import _BY_NAME, foreground_window, otsu_threshold, preset_for_volume

    rng = np.random.default_rng(1)
    voxels = 200_000
    air = np.abs(rng.normal(0, 15, int(voxels * air_share)))
    tissue = rng.uniform(400, 800, voxels - air.size)
    info = histogram_info(np.concatenate([air, tissue]))
    threshold = otsu_threshold(info["histogram"], info["intensity_range"])
    assert 60 < threshold < 400
    low, high = foreground_window(info["histogram"], info["intensity_range"])
    assert low == pytest.approx(np.percentile(tissue, 1), abs=10)
    assert high == pytest.approx(np.percentile(tissue, 99.5), abs=10)

    # Every MR preset: the air clear, its most opaque node on the tissue's values.
    for name in [name for name in PRESETS if name.startswith("MR-")]:
        preset = _BY_NAME[name.lower()]
        low, high = foreground_window(info["histogram"], info["intensity_range"], *preset.percentiles)
        peak = max(preset.nodes, key=lambda node: node.opacity)
        nodes = parse(preset_for_volume(name, info))[1][0]
        assert value_at(nodes, "opacity", 60, info["intensity_range"]) == 0.0, name
        at_peak = value_at(nodes, "opacity", low + peak.value * (high - low), info["intensity_range"])
        assert 400 <= low + peak.value * (high - low) <= 800 and at_peak == pytest.approx(peak.opacity, abs=1e-3)


@pytest.mark.parametrize("histogram", [[], [0] * 16, [100] + [0] * 15, [0] * 8 + [40] + [0] * 7])
def test_foreground_window_of_degenerate_histograms(histogram):
    """Empty, all-zero or single-bin histograms give a window inside the range, never an error."""
    from pyzendral.presets import foreground_window

    low, high = foreground_window(histogram, (0.0, 1600.0))
    assert 0.0 <= low < high <= 1600.0


@pytest.fixture(scope="module")
def small_phantom(tmp_path_factory):
    from pyzendral.phantom import write_phantom

    folder = tmp_path_factory.mktemp("phantom") / "series"
    write_phantom(folder, size=64, slices=32, pixel_spacing=2.0)
    return folder


@pytest.mark.parametrize("name", PRESETS)
def test_every_preset_renders_on_the_phantom(small_phantom, name):
    import numpy as np

    import pyzendral as zd

    renderers = ["raycasting", "realistic"] if name.endswith("Realistic") or name == "CT-Skin" else ["raycasting"]
    for renderer in renderers:
        with zd.Scene(small_phantom, renderer=renderer, preset=name, size=(128, 128), seed=1) as scene:
            image = np.asarray(scene.render(passes=2))
        assert image.shape == (128, 128, 4)
        assert image[..., :3].max() > 0, (name, renderer)   # the preset shows something of the phantom


def test_mr_default_head_is_not_an_overexposed_blob():
    """MR-Default on a head-like MR: most of the head's pixels keep detail (below 240 of 255)."""
    import numpy as np

    import pyzendral as zd

    # 2.5 mm voxels: a head of a real head's size, so the rays are as long as through one.
    volume = zd.open(mr_head(), modality="MR", spacing=(2.5, 2.5, 2.5))
    with zd.Scene(volume, preset="MR-Default", view="left", size=(160, 160), seed=1) as scene:
        image = np.asarray(scene.render(passes=4)).astype(float)
    head = image[..., :3].max(axis=2) > 8
    assert head.mean() > 0.1   # the head fills a good part of the picture
    saturated = image[..., :3].mean(axis=2) >= 240
    assert saturated[head].mean() < 0.2
