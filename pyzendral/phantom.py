"""A synthetic CT series of a small torso, written as real DICOM files.

The anatomy is drawn slice by slice in Hounsfield units and stored as signed 16-bit values
with Rescale Intercept -1024 and Rescale Slope 1, one CT Image Storage file per slice.

Coordinates. In a slice, ``u`` runs along the columns and ``v`` along the rows, both from
-1 to 1 across the field of view (``u`` > 0 is the patient's left, ``v`` > 0 posterior: the
usual axial orientation with Image Orientation (Patient) 1\\0\\0\\0\\1\\0). Along the series
``w`` runs from 0 (first slice, feet side) to 1 (last slice, head side); the drawing uses
``Z = (w - 0.5) * Z_SPAN`` so that, with the default slice thickness, one unit is the same
length along every axis. The anatomy always fills the whole series: size and slice count
change the sampling, not the body.

The series spans the renderer's default data clamp exactly: the corners outside the
reconstruction circle hold the padding value -2000 HU and a small radiopaque skin marker
holds 3000 HU, so that the clamped volume's Min and Max are -2000 and 3000 and the
transfer-function presets' HU positions apply unchanged (see ``pyzendral.presets``).
"""

import datetime
import os
import pathlib

import numpy as np

# Hounsfield values of the tissues.
PADDING = -2000.0
AIR = -1000.0
LUNG = -850.0
FAT = -100.0
VISCERAL_FAT = -80.0
CSF = 10.0
SKIN = 40.0
MUSCLE = 50.0
SPLEEN = 45.0
LIVER = 60.0
DISC = 80.0
KIDNEY = 150.0     # cortex enhanced in the arterial phase
BLOOD = 300.0      # contrast-filled aorta and heart chambers
STERNUM = 500.0
BONE = 700.0       # vertebrae, arches and ribs
CORTEX = 1000.0    # rim of the vertebral bodies
MARKER = 3000.0

RESCALE_INTERCEPT = -1024
Z_SPAN = 15.0 / 7.0   # Z extent of the series in half field-of-view units (isotropic at the defaults)
NOISE_HU = 8.0

# Body outline and its layers (semi-axes in u and v).
BODY = (0.86, 0.62)
SKIN_DEPTH, FAT_DEPTH, MUSCLE_DEPTH = 0.025, 0.07, 0.06
CAVITY = (BODY[0] - SKIN_DEPTH - FAT_DEPTH - MUSCLE_DEPTH, BODY[1] - SKIN_DEPTH - FAT_DEPTH - MUSCLE_DEPTH)

# Ellipsoids: centre (u, v, Z) and semi-axes.
LUNGS = [((-0.36, 0.02, 0.62), (0.30, 0.40, 0.78)), ((0.36, 0.02, 0.62), (0.30, 0.40, 0.78))]
LIVER_SHAPE = ((-0.30, 0.0, -0.30), (0.40, 0.38, 0.48))
SPLEEN_SHAPE = ((0.45, 0.22, -0.15), (0.16, 0.17, 0.20))
KIDNEYS = [((-0.32, 0.28, -0.55), (0.11, 0.12, 0.20)), ((0.32, 0.28, -0.55), (0.11, 0.12, 0.20))]
HEART = ((0.10, -0.12, 0.45), (0.27, 0.24, 0.26))
PARASPINAL = [((-0.17, 0.43), (0.12, 0.085)), ((0.17, 0.43), (0.12, 0.085))]

# Tubes: polylines in (u, v, Z) with a radius.
AORTA = [(0.05, 0.10, -1.3), (0.05, 0.10, 0.05), (0.14, 0.16, 0.55), (0.14, 0.16, 0.82),
         (0.14, 0.0, 0.97), (0.02, -0.15, 0.86), (0.02, -0.12, 0.60)]
AORTA_RADIUS = 0.065
AIRWAYS = [[(0.0, 0.04, 1.3), (0.0, 0.04, 0.80)],
           [(0.0, 0.04, 0.80), (-0.20, 0.06, 0.60)],
           [(0.0, 0.04, 0.80), (0.20, 0.06, 0.60)]]
AIRWAY_RADIUS, AIRWAY_WALL = 0.05, 0.018
PSOAS = [[(-0.12, 0.25, -0.30), (-0.20, 0.18, -1.30)], [(0.12, 0.25, -0.30), (0.20, 0.18, -1.30)]]
PSOAS_RADIUS = 0.07
# Colon (gas-filled) framing the lower abdomen, small bowel (fluid-filled) coiled inside it.
COLON = [(-0.48, 0.02, -1.30), (-0.48, -0.08, -0.80), (-0.20, -0.26, -0.82), (0.20, -0.26, -0.82),
         (0.48, -0.08, -0.80), (0.48, 0.05, -1.30)]
COLON_RADIUS, BOWEL_WALL = 0.07, 0.015
SMALL_BOWEL = [(-0.25, -0.20, -0.95), (0.25, -0.20, -0.95), (0.25, -0.05, -1.05), (-0.25, -0.05, -1.05),
               (-0.25, -0.22, -1.15), (0.25, -0.22, -1.15)]
SMALL_BOWEL_RADIUS = 0.045
BOWEL_CONTENT = 10.0

# Spine along Z: vertebral body, canal behind it, arch, processes; discs repeat with the pitch.
VERTEBRA_CENTRE, VERTEBRA_RADIUS, CORTEX_DEPTH = (0.0, 0.30), 0.10, 0.018
CANAL_CENTRE, CANAL_RADIUS, ARCH_RADIUS = (0.0, 0.455), 0.05, 0.095
VERTEBRA_PITCH, DISC_FRACTION = 0.26, 0.22

# Ribs: arcs in a band of the chest wall, sloping down towards the front.
RIB_BAND = (0.96, 1.08)              # elliptical radius relative to the cavity outline
RIB_ANGLES = (0.45, 2.55)            # |angle| from the posterior direction, radians
RIB_FIRST_Z, RIB_PITCH, RIB_SLOPE, RIB_HALF_THICKNESS = -0.20, 0.20, 0.25, 0.03

STERNUM_BOX = (0.06, (-0.475, -0.43), (0.10, 1.10))     # half width, v range, Z range
MARKER_CENTRE, MARKER_RADIUS = (0.0, -BODY[1] - 0.025, 0.0), 0.03


def _inside_ellipse(u, v, centre, semi):
    return ((u - centre[0]) / semi[0]) ** 2 + ((v - centre[1]) / semi[1]) ** 2 <= 1.0


def _ellipsoid_section(u, v, z, centre, semi):
    """The ellipsoid's cross-section with the slice at height z."""
    dz = (z - centre[2]) / semi[2]
    if abs(dz) >= 1.0:
        return np.zeros(u.shape, dtype=bool)
    k = np.sqrt(1.0 - dz * dz)
    return _inside_ellipse(u, v, centre[:2], (semi[0] * k, semi[1] * k))


def _tube_distance(u, v, z, points):
    """Distance from every pixel of the slice at height z to a polyline."""
    best = np.full(u.shape, np.inf, dtype=np.float32)
    for a, b in zip(points, points[1:]):
        a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
        d = b - a
        t = ((u - a[0]) * d[0] + (v - a[1]) * d[1] + (z - a[2]) * d[2]) / float(d @ d)
        t = np.clip(t, 0.0, 1.0)
        dist = np.sqrt((u - a[0] - t * d[0]) ** 2 + (v - a[1] - t * d[1]) ** 2 + (z - a[2] - t * d[2]) ** 2)
        np.minimum(best, dist, out=best)
    return best


def slice_hu(u, v, z, rng=None):
    """Hounsfield values of the slice at height z for the pixel coordinates u, v (2-D arrays)."""
    hu = np.full(u.shape, AIR, dtype=np.float32)

    # Body wall: skin, subcutaneous fat, muscle, then the cavity.
    cavity = _inside_ellipse(u, v, (0.0, 0.0), CAVITY)
    depth = 0.0
    for value, layer in ((SKIN, SKIN_DEPTH), (FAT, FAT_DEPTH), (MUSCLE, MUSCLE_DEPTH)):
        hu[_inside_ellipse(u, v, (0.0, 0.0), (BODY[0] - depth, BODY[1] - depth))] = value
        depth += layer
    hu[cavity] = VISCERAL_FAT

    for centre, semi in LUNGS:
        hu[_ellipsoid_section(u, v, z, centre, semi) & cavity] = LUNG
    for value, shapes in ((LIVER, [LIVER_SHAPE]), (SPLEEN, [SPLEEN_SHAPE]), (KIDNEY, KIDNEYS)):
        for centre, semi in shapes:
            hu[_ellipsoid_section(u, v, z, centre, semi) & cavity] = value
    for centre, semi in PARASPINAL:
        hu[_inside_ellipse(u, v, centre, semi)] = MUSCLE
    for psoas in PSOAS:
        hu[_tube_distance(u, v, z, psoas) <= PSOAS_RADIUS] = MUSCLE
    for path, radius, content in ((COLON, COLON_RADIUS, AIR), (SMALL_BOWEL, SMALL_BOWEL_RADIUS, BOWEL_CONTENT)):
        distance = _tube_distance(u, v, z, path)
        hu[(distance <= radius + BOWEL_WALL) & cavity] = MUSCLE
        hu[distance <= radius] = content

    airway = np.full(u.shape, np.inf, dtype=np.float32)
    for branch in AIRWAYS:
        np.minimum(airway, _tube_distance(u, v, z, branch), out=airway)
    hu[airway <= AIRWAY_RADIUS + AIRWAY_WALL] = MUSCLE
    hu[airway <= AIRWAY_RADIUS] = AIR

    heart = _ellipsoid_section(u, v, z, *HEART)
    hu[heart] = MUSCLE
    (cu, cv, cz), (su, sv, sz) = HEART
    chambers = _ellipsoid_section(u, v, z, (cu, cv, cz), (0.72 * su, 0.72 * sv, 0.72 * sz))
    septum = np.abs(u - cu - 0.35 * (v - cv)) < 0.025
    hu[chambers & ~septum] = BLOOD

    hu[_tube_distance(u, v, z, AORTA) <= AORTA_RADIUS] = BLOOD

    # Spine: discs between the vertebrae, the arches only at the vertebrae.
    disc_level = ((z + 2.0) / VERTEBRA_PITCH) % 1.0 < DISC_FRACTION
    r_body = np.hypot(u - VERTEBRA_CENTRE[0], v - VERTEBRA_CENTRE[1])
    r_canal = np.hypot(u - CANAL_CENTRE[0], v - CANAL_CENTRE[1])
    if disc_level:
        hu[r_body <= VERTEBRA_RADIUS] = DISC
    else:
        arch = ((r_canal <= ARCH_RADIUS)
                | ((np.abs(v - 0.44) < 0.022) & (np.abs(u) < 0.19))               # transverse processes
                | ((np.abs(u) < 0.022) & (v >= CANAL_CENTRE[1]) & (v <= 0.58)))  # spinous process
        hu[arch] = BONE
        hu[r_body <= VERTEBRA_RADIUS] = CORTEX
        hu[r_body <= VERTEBRA_RADIUS - CORTEX_DEPTH] = BONE
    hu[r_canal <= CANAL_RADIUS] = CSF

    # Ribs: rib k leaves the spine at RIB_FIRST_Z + k * RIB_PITCH and drops towards the front.
    rr = np.sqrt((u / CAVITY[0]) ** 2 + (v / CAVITY[1]) ** 2)
    angle = np.abs(np.arctan2(u, v))
    band = (rr >= RIB_BAND[0]) & (rr <= RIB_BAND[1]) & (angle >= RIB_ANGLES[0]) & (angle <= RIB_ANGLES[1])
    if band.any():
        height = z + RIB_SLOPE * (angle - RIB_ANGLES[0]) - RIB_FIRST_Z   # the rib's height at the spine
        nearest = np.clip(np.round(height / RIB_PITCH), 0, None)
        hu[band & (np.abs(height - nearest * RIB_PITCH) < RIB_HALF_THICKNESS)] = BONE

    half_width, (v0, v1), (z0, z1) = STERNUM_BOX
    if z0 <= z <= z1:
        hu[(np.abs(u) < half_width) & (v >= v0) & (v <= v1)] = STERNUM

    if rng is not None:
        hu += rng.normal(0.0, NOISE_HU, size=hu.shape).astype(np.float32)

    marker = (u - MARKER_CENTRE[0]) ** 2 + (v - MARKER_CENTRE[1]) ** 2 + (z - MARKER_CENTRE[2]) ** 2
    hu[marker <= MARKER_RADIUS ** 2] = MARKER
    hu[u * u + v * v > 1.0] = PADDING
    return np.clip(hu, PADDING, MARKER)


def default_slice_thickness(size, slices, pixel_spacing=0.7):
    """The slice distance (mm, three decimals) that keeps the anatomy's proportions: 2 mm at the defaults."""
    return round(Z_SPAN * size * pixel_spacing / (2.0 * slices), 3)


def _ds(value):
    """A Decimal String of at most 16 characters."""
    text = f"{value:.4f}".rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def phantom_volume(size=256, slices=96, seed=0):
    """The phantom as an int16 array of stored values, shape (slices, size, size); HU = stored - 1024."""
    return np.stack([stored for _, stored in _slices(size, slices, seed)])


def _slices(size, slices, seed):
    axis = ((np.arange(size, dtype=np.float32) - (size - 1) / 2.0) / (size / 2.0)).astype(np.float32)
    u, v = np.meshgrid(axis, axis)   # u along the columns, v along the rows
    rng = np.random.default_rng(seed) if seed is not None else None
    for k in range(slices):
        w = k / (slices - 1)
        z = (w - 0.5) * Z_SPAN
        hu = slice_hu(u, v, z, rng)
        if k == int(round(0.5 * (slices - 1))):
            # The marker must show at any sampling: it pins the series maximum.
            row = int(np.argmin(np.abs(axis - MARKER_CENTRE[1])))
            hu[row, int(np.argmin(np.abs(axis - MARKER_CENTRE[0])))] = MARKER
        yield k, np.rint(hu - RESCALE_INTERCEPT).astype(np.int16)


def write_phantom(out_dir, size=256, slices=96, pixel_spacing=0.7, slice_thickness=None, seed=0,
                  overwrite=False):
    """Writes the phantom CT series into ``out_dir`` (created if missing); returns the file paths.

    One file per slice, ``slice_0000.dcm``, ``slice_0001.dcm``, ...: name order is slice order,
    and Slice Location rises with it (feet to head). ``slice_thickness`` defaults to the
    distance that keeps the body's proportions (2 mm at 256 x 256 x 96 with 0.7 mm pixels).
    ``seed`` fixes the image noise (None: no noise). A folder that already holds ``.dcm``
    files is refused unless ``overwrite`` is set, which deletes them first: the renderer
    reads every ``.dcm`` file of a folder as one series.
    """
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, PYDICOM_IMPLEMENTATION_UID, generate_uid

    size, slices = int(size), int(slices)
    if size < 32:
        raise ValueError(f"size must be at least 32, got {size}")
    if slices < 2:
        raise ValueError(f"slices must be at least 2, got {slices}")
    if not pixel_spacing > 0:
        raise ValueError(f"pixel_spacing must be positive, got {pixel_spacing}")
    if slice_thickness is None:
        slice_thickness = default_slice_thickness(size, slices, pixel_spacing)
    if not slice_thickness > 0:
        raise ValueError(f"slice_thickness must be positive, got {slice_thickness}")

    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    existing = sorted(p for p in out.iterdir() if p.name.endswith(".dcm"))
    if existing and not overwrite:
        raise FileExistsError(f"{out} already holds .dcm files")
    for path in existing:
        path.unlink()

    now = datetime.datetime.now()
    date, time = now.strftime("%Y%m%d"), now.strftime("%H%M%S")
    study_uid, series_uid, frame_uid = generate_uid(), generate_uid(), generate_uid()
    origin = -(size - 1) / 2.0 * pixel_spacing
    digits = max(4, len(str(slices - 1)))
    legacy = int(pydicom.__version__.split(".")[0]) < 3

    written = []
    for k, stored in _slices(size, slices, seed):
        location = (k - (slices - 1) / 2.0) * slice_thickness
        instance_uid = generate_uid()

        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = CTImageStorage
        meta.MediaStorageSOPInstanceUID = instance_uid
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        meta.ImplementationClassUID = PYDICOM_IMPLEMENTATION_UID

        ds = Dataset()
        ds.file_meta = meta
        ds.SpecificCharacterSet = "ISO_IR 100"
        ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
        ds.SOPClassUID = CTImageStorage
        ds.SOPInstanceUID = instance_uid
        ds.StudyDate = ds.SeriesDate = ds.ContentDate = date
        ds.StudyTime = ds.SeriesTime = ds.ContentTime = time
        ds.AccessionNumber = ""
        ds.Modality = "CT"
        ds.Manufacturer = "Zendral"
        ds.ReferringPhysicianName = ""
        ds.StudyDescription = "Synthetic torso phantom"
        ds.SeriesDescription = f"Phantom {size}x{size}x{slices}"
        ds.PatientName = "Zendral^Phantom"
        ds.PatientID = "ZENDRAL-PHANTOM"
        ds.PatientBirthDate = ""
        ds.PatientSex = "O"
        ds.BodyPartExamined = "CHEST"
        ds.SliceThickness = _ds(slice_thickness)
        ds.KVP = "120"
        ds.PatientPosition = "HFS"
        ds.StudyInstanceUID = study_uid
        ds.SeriesInstanceUID = series_uid
        ds.StudyID = "1"
        ds.SeriesNumber = 1
        ds.AcquisitionNumber = 1
        ds.InstanceNumber = k + 1
        ds.ImagePositionPatient = [_ds(origin), _ds(origin), _ds(location)]
        ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
        ds.FrameOfReferenceUID = frame_uid
        ds.PositionReferenceIndicator = ""
        ds.SliceLocation = _ds(location)
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.Rows = size
        ds.Columns = size
        ds.PixelSpacing = [_ds(pixel_spacing), _ds(pixel_spacing)]
        ds.BitsAllocated = 16
        ds.BitsStored = 16
        ds.HighBit = 15
        ds.PixelRepresentation = 1
        ds.WindowCenter = "40"
        ds.WindowWidth = "400"
        ds.RescaleIntercept = str(RESCALE_INTERCEPT)
        ds.RescaleSlope = "1"
        ds.RescaleType = "HU"
        ds.PixelData = stored.astype("<i2").tobytes()
        ds["PixelData"].VR = "OW"

        path = out / f"slice_{k:0{digits}d}.dcm"
        if legacy:
            ds.is_little_endian, ds.is_implicit_VR = True, False
            pydicom.dcmwrite(os.fspath(path), ds, write_like_original=False)
        else:
            pydicom.dcmwrite(os.fspath(path), ds, enforce_file_format=True)
        written.append(path)
    return written
