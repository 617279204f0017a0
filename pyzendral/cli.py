"""The ``zendral`` command: render a volume to a PNG, or write the phantom CT series.

    zendral render [INPUT] [--renderer {raycasting,realistic,surfaces,volume-surfaces,full-scene}] [--res W H]
                   [--mesh FILE[:COLOUR] ...]
                   [--datamapper FILE | --preset NAME] [--spp N] [--view NAME] [--zoom Z]
                   [--rotate X Y] [--seed N] [-o PATH | --png NAME] [--overwrite] [--denoise] [--verbose]
                   [--modality NAME] [--debug-images] [--shading {on,off}] [--keep-table]
                   [--labels FILE [--show L,L,...] [--colour L=COLOUR ...] [--only | --cut]]
                   [--scene FILE.toml] [--save-scene FILE.toml] [--envmap FILE | --envmap none]
    zendral movie [INPUT] [--frames N] [--turn DEGREES | --to VIEW] [--passes N] [--fps N] [-o PATH] [--overwrite]
                  [--workers N | --scheduler tcp://HOST:PORT] [the scene options of render]
    zendral phantom OUT_DIR [--size N] [--slices N] [--force]
    zendral view [INPUT] [--renderer NAME] [--preset NAME] [--host H] [--port N] [--no-browser]
    zendral dataset PLAN [--out DIR] [--workers N] [--threads N | --scheduler tcp://HOST:PORT] [--chunk N]
    zendral --version

INPUT is a DICOM folder or a NIfTI, NRRD or MetaImage file (``volume_files.input_kind``).
Without INPUT, ``render`` uses the phantom series cached in
``Save/VolumeData/phantom`` under the current directory, writing it on first use. The command
renders through a ``pyzendral.Scene``; a ``ZendralError`` becomes its one error line. The
renderer's log goes to ``Save/zendral.log`` (and to standard error with ``--verbose``); the
console shows the progress bar (on a terminal; elsewhere a plain line per tenth done), warnings and
one line per image written. An image never replaces an earlier one unless ``--overwrite``: ``x.png``
taken gives ``x-1.png``, then ``x-2.png`` ... The run leaves no check images and no empty ``Save``
folders behind unless ``--debug-images``.
Exit status: 0 done, 1 the renderer failed (see its messages), 2 bad input, 130 stopped
with Ctrl-C.
"""

import argparse
import difflib
import os
import pathlib
import re
import shutil
import sys

from . import RENDERERS, VIEWS, TransferFunctionError
from .surfaces import SURFACE_RENDERERS
from . import labels as _labels
from .command_log import command_logging
from .errors import OutputError
from .image import FORMATS, output_format
from .presets import PRESETS, canonical_name
from .scene import MAX_PASSES, MAX_SHOWN_LABELS, not_a_file
from .volume_files import VolumeInputError, has_dcm_files, input_kind

DEFAULT_PHANTOM_DIR = pathlib.Path("Save") / "VolumeData" / "phantom"
RENDERED_DIR = pathlib.PurePosixPath("Save") / "RenderedImages"
LOG_FILE = pathlib.Path("Save") / "zendral.log"
# The folders the module's init() makes; a run removes those it made and left empty.
SAVE_FOLDERS = tuple(pathlib.Path(p) for p in ("Save/NewExamples", "Save/Output", "Save/RenderedImages",
                                               "Save/TestInfo", "Save/VolumeData", "Save"))
CHECK_IMAGES_DIR = pathlib.Path("Save") / "TestInfo"   # the core writes its check images only where it exists

# What the render options are when neither the command line nor a scene file sets them.
DEFAULTS = {"renderer": "raycasting", "res": [1024, 768], "spp": 16, "view": "anterior", "zoom": 1.0, "mode": "colour",
            "frame_group": 0, "keep_table": False}

EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130  # 128 + SIGINT, as shells report a command stopped with Ctrl-C


class _UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    """Reports bad arguments in one line instead of the usage block, with the nearest option or
    choice to a mistyped one."""

    # The parser that parsed last: a sub-command's unknown options are reported by the top parser.
    _active = None

    def parse_known_args(self, args=None, namespace=None):
        _Parser._active = self
        return super().parse_known_args(args, namespace)

    def error(self, message):
        hint = _did_you_mean(message, _Parser._active or self)
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}{hint}\n")


def _did_you_mean(message, parser):
    """"; did you mean X?" for an unknown option or an invalid choice close to a known one, else ""."""
    choice = re.search(r"invalid choice: '(.*?)' \(choose from (.*)\)$", message)
    if choice:
        typed = choice.group(1)
        candidates = [c.strip().strip("'\"") for c in choice.group(2).split(",")]
    elif message.startswith("unrecognized arguments: "):
        options = [word for word in message.split(": ", 1)[1].split() if word.startswith("--")]
        if not options:
            return ""
        typed = options[0].split("=", 1)[0]
        candidates = [option for option in parser._option_string_actions if option.startswith("--")]
    else:
        return ""
    close = difflib.get_close_matches(typed, candidates, n=1, cutoff=0.6)
    return f"; did you mean {close[0]}?" if close and close[0] != typed else ""


def _version():
    from importlib import metadata

    try:
        return metadata.version("pyzendral")
    except metadata.PackageNotFoundError:
        import pyzendral

        return getattr(pyzendral, "__version__", "unknown")


def _bounded_int(minimum, maximum, message, bound=None):
    """An integer within minimum..maximum; one within 1..minimum-1 or above maximum gets the
    bound's own message when one is given."""
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            value = None
        if value is not None and bound is not None and value > 0 and not minimum <= value <= maximum:
            raise argparse.ArgumentTypeError(f"{bound}, got {text!r}")
        if value is None or not minimum <= value <= maximum:
            raise argparse.ArgumentTypeError(f"{message}, got {text!r}")
        return value

    return parse


def _positive_float(text):
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not 0 < value < float("inf"):
        raise argparse.ArgumentTypeError(f"Z must be a positive number, got {text!r}")
    return value


INT32_MAX = 2**31 - 1
# The film sizes the module renders (it keeps any other within them).
MIN_FILM_SIDE, MAX_FILM_SIDE = 128, 2048


def _label(text):
    """A label as typed: its number, or its name (a DICOM SEG's segment, an RT Structure Set's ROI)."""
    text = text.strip()
    try:
        return int(text)
    except ValueError:
        if not text:
            raise
        return text


def _label_list(text):
    try:
        labels = [_label(part) for part in text.split(",")]
    except ValueError:
        labels = None
    if not labels:
        raise argparse.ArgumentTypeError(f"expected labels as whole numbers or names separated by commas, got "
                                         f"{text!r}")
    if len(labels) > MAX_SHOWN_LABELS:
        raise argparse.ArgumentTypeError(f"{len(labels)} labels, more than the {MAX_SHOWN_LABELS} accepted")
    return labels


def _mesh(text):
    path, colon, colour = text.rpartition(":")
    if not colon or os.path.isfile(text):
        path, colour = text, "white"
    try:
        return path, _labels.parse_colour(colour)
    except ValueError as error:
        raise argparse.ArgumentTypeError(f"{error}, got {text!r}") from None


def _label_colour(text):
    label, _, colour = text.partition("=")
    try:
        return _label(label), _labels.parse_colour(colour)
    except ValueError as error:
        message = str(error) if label.strip() and _ else "expected L=COLOUR"
        raise argparse.ArgumentTypeError(f"{message}, got {text!r}") from None


def build_parser():
    parser = _Parser(prog="zendral", description="Medical volume rendering of DICOM series and NIfTI, NRRD and "
                                                 "MetaImage volumes.")
    parser.add_argument("--version", action="version", version=f"zendral {_version()}")
    commands = parser.add_subparsers(dest="command", metavar="{render,movie,series,phantom,view,dataset}",
                                     parser_class=_Parser)
    commands.required = True

    render = commands.add_parser("render", help="render a volume to an image (-o PATH)",
                                 description="Render a DICOM series, or a NIfTI, NRRD or MetaImage volume, to an "
                                             "image: PNG, JPEG, TIFF or EXR (-o PATH; default "
                                             f"{RENDERED_DIR}/img.png).")
    _add_scene_arguments(render, "--spp", "", "the image")
    render.add_argument("--rotate", nargs=2, metavar=("X", "Y"),
                        type=_bounded_int(-360, 360, "X and Y must be whole degrees within -360..360"),
                        help="then turn the volume by X degrees about the image's horizontal axis and Y degrees "
                             "about its vertical axis")
    output = render.add_mutually_exclusive_group()
    output.add_argument("-o", "--output", metavar="PATH",
                        help="image file, its format by the extension: .png, .jpg/.jpeg, .tif/.tiff or .exr (linear "
                             f"radiance); folders are made (default: {RENDERED_DIR}/img.png)")
    output.add_argument("--png", default="img", metavar="NAME",
                        help=f"image name inside {RENDERED_DIR} (written as NAME.png; default: %(default)s)")
    render.add_argument("--overwrite", action="store_true",
                        help="replace an image of the same name (default: add -1, -2, ... to the name)")
    render.add_argument("--debug-images", action="store_true",
                        help=f"let the renderer write its check images into {CHECK_IMAGES_DIR}")
    render.add_argument("--save-scene", metavar="FILE",
                        help="after the render, write its complete description (every preset, the transfer function "
                             "inline, the input, passes and seed) as a TOML scene file that --scene renders again")
    render.set_defaults(run=_render)

    _add_movie_command(commands)

    series = commands.add_parser("series", help="list the DICOM series in a folder tree",
                                 description="Lists the DICOM series found under PATH (headers only, any file "
                                             "names, nested folders, a DICOMDIR): the index --series takes, "
                                             "modality, description, date, body part, slices, matrix, spacing "
                                             "and notes.")
    series.add_argument("path", metavar="PATH", help="folder (searched recursively) or DICOM file")
    series.set_defaults(run=_series)

    phantom = commands.add_parser("phantom", help="write the synthetic CT series (one .dcm file per slice)",
                                  description="Write the synthetic CT series of a torso, one .dcm file per slice.")
    phantom.add_argument("out_dir", metavar="OUT_DIR", help="folder to write into (created if missing)")
    phantom.add_argument("--size", metavar="N", default=256,
                         type=_bounded_int(32, 4096, "N must be an integer within 32..4096"),
                         help="rows and columns per slice (default: %(default)s)")
    phantom.add_argument("--slices", metavar="N", default=96,
                         type=_bounded_int(2, 4096, "N must be an integer within 2..4096"),
                         help="number of slices (default: %(default)s)")
    phantom.add_argument("--force", action="store_true", help="replace the .dcm files already in OUT_DIR")
    phantom.set_defaults(run=_phantom)

    from .viewer.server import add_arguments as view_arguments

    view = commands.add_parser("view", help="turn, zoom and window a volume in the browser",
                               description="Loads the volume once and serves an interactive viewer on a "
                                           "local port; opens the browser where there is one. Ctrl-C stops it.")
    view_arguments(view)
    view.set_defaults(run=_view)

    from .dataset.command import add_parser as add_dataset_command   # docs/dataset.md

    add_dataset_command(commands, _bounded_int)
    return parser


def _add_scene_arguments(command, passes, per, what):
    """The input and the scene's options, as render and movie take them; ``passes`` names the passes
    option (its value in args.spp)."""
    command.add_argument("input", nargs="?", metavar="INPUT",
                         help="DICOM folder (searched recursively, any file names) or file, or a .nii, .nii.gz, .hdr, "
                              ".nrrd, .nhdr, .mha or .mhd file (default: the phantom series in "
                              f"{DEFAULT_PHANTOM_DIR}, written on first use)")
    _add_series_options(command)
    # Options a scene file may also set default to None here, so that one typed (in any
    # abbreviation argparse accepts) is told from one left out; _fill_defaults sets the rest.
    command.add_argument("--renderer", choices=RENDERERS + tuple(SURFACE_RENDERERS),
                         help="emission-absorption ray casting, volume path tracing, or path tracing of the meshes "
                              "alone, of the volume with its meshes, or of the full scene (default: "
                              f"{DEFAULTS['renderer']}; volume-surfaces with --mesh)")
    command.add_argument("--mesh", metavar="FILE[:COLOUR]", action="append", type=_mesh, default=[],
                         help="surface mesh (PLY, OBJ, STL, glTF/GLB, ... in the patient frame, LPS millimetres, as "
                              f"segmentation tools export them) with its colour: {', '.join(_labels.NAMED_COLOURS)} "
                              "or #rrggbb (default white); repeatable")
    command.add_argument("--res", nargs=2, metavar=("W", "H"),
                         type=_bounded_int(MIN_FILM_SIDE, MAX_FILM_SIDE, "W and H must be positive integers",
                                           f"W and H must be within {MIN_FILM_SIDE}..{MAX_FILM_SIDE} pixels"),
                         help=f"film size in pixels, each within {MIN_FILM_SIDE}..{MAX_FILM_SIDE} (default: 1024 768)")
    transfer = command.add_mutually_exclusive_group()
    transfer.add_argument("--datamapper", metavar="FILE", help="transfer-function file (.txt)")
    transfer.add_argument("--preset", metavar="NAME",
                          help=f"transfer-function preset, made for the series' values: {', '.join(PRESETS)} "
                               "(default: by modality, CT-Bone for CT and MR-Default for MR)")
    command.add_argument(passes, metavar="N", dest="spp",
                         type=_bounded_int(1, MAX_PASSES, "N must be a positive integer",
                                           f"N must be at most {MAX_PASSES} passes"),
                         help=f"sample passes{per}, at most {MAX_PASSES} (default: {DEFAULTS['spp']})")
    command.add_argument("--view", choices=VIEWS, type=str.lower,
                         help=f"side of the patient the camera looks from, head up (default: {DEFAULTS['view']})")
    command.add_argument("--zoom", metavar="Z", type=_positive_float,
                         help=f"at 1 the volume fills 90%% of the image's shorter side (default: {DEFAULTS['zoom']:g})")
    command.add_argument("--seed", metavar="N", type=_bounded_int(0, 2**32 - 1, "N must be an integer within "
                                                                   "0..4294967295"),
                         help="seed of the random numbers: the same seed gives the same image")
    command.add_argument("--denoise", action="store_true",
                         help=f"denoise {what} with Intel Open Image Denoise (the pyoidn package), guided by the "
                              "path tracer's albedo and normal planes")
    command.add_argument("--shading", choices=("on", "off"), type=str.lower,
                         help="ray casting: light the edges by the intensity gradient under the scene's lights "
                              "(default: on)")
    command.add_argument("--keep-table", action="store_const", const=True,
                         help="a CT keeps its table, pads and what lies outside the patient (default: masked away "
                              "by a body mask)")
    command.add_argument("--verbose", action="store_true", help="show the renderer's log on the console too")
    command.add_argument("--modality", metavar="NAME", type=str.upper,
                         help="CT, MR, ...: picks the default preset for a file that names none (default: CT when "
                              "the values reach -500, as Hounsfield units of air do)")
    masks = command.add_argument_group("segmentation labels")
    masks.add_argument("--labels", metavar="FILE",
                       help="label volume (NIfTI, NRRD or MetaImage), DICOM SEG or RT Structure Set, resampled onto "
                            "INPUT's grid with nearest neighbour where the grids differ")
    masks.add_argument("--show", metavar="L,L,...", type=_label_list,
                       help="the labels to use, by number or (DICOM SEG, RT Structure Set) by name (default: every "
                            "label in FILE)")
    masks.add_argument("--colour", metavar="L=COLOUR", action="append", type=_label_colour, default=[],
                       help=f"colour of label L: {', '.join(_labels.NAMED_COLOURS)} or #rrggbb (repeatable)")
    mode = masks.add_mutually_exclusive_group()
    mode.add_argument("--only", action="store_const", dest="mode", const="only",
                      help="draw only the labels, each in its colour")
    mode.add_argument("--cut", action="store_const", dest="mode", const="cut",
                      help="cut the labelled region away from the volume")
    _add_scene_options(command)


def _add_movie_command(commands):
    from .movie import MAX_FPS, MAX_FRAMES

    movie = commands.add_parser("movie", help="render a turntable movie of a volume (-o spin.mp4)",
                                description="Render a turntable of a volume about the patient's head-foot axis (or "
                                            "a path to another view) as a GIF, an MP4 (H.264) or PNG frames. Frame "
                                            "i is the volume turned by TURN * i / FRAMES degrees from the view, as "
                                            "zendral render --rotate 0 Y shows it; every frame uses the same seed, "
                                            "so two runs give the same bytes.")
    _add_scene_arguments(movie, "--passes", " per frame", "each frame")
    movie.add_argument("--frames", metavar="N", default=120,
                       type=_bounded_int(1, MAX_FRAMES, f"N must be an integer within 1..{MAX_FRAMES}"),
                       help="number of frames (default: %(default)s)")
    path = movie.add_mutually_exclusive_group()
    path.add_argument("--turn", metavar="DEGREES", default=360.0, type=_degrees,
                      help="degrees the volume turns over the movie, negative the other way; a whole turn loops "
                           "without a repeated frame (default: %(default)g)")
    path.add_argument("--to", metavar="VIEW", choices=VIEWS, type=str.lower,
                      help="instead of a turntable, a path from --view to this view, both ends included")
    movie.add_argument("--fps", metavar="N", default=30.0, type=_frame_rate(MAX_FPS),
                       help="frames per second of the GIF or MP4 (default: %(default)g)")
    movie.add_argument("-o", "--output", metavar="PATH", default=os.fspath(RENDERED_DIR / "movie.gif"),
                       help=".gif (one palette, looping), .mp4 (H.264, with the imageio-ffmpeg package), a folder "
                            "(frame_0000.png ...) or a pattern such as frames/f_%%04d.png; folders are made "
                            "(default: %(default)s)")
    movie.add_argument("--overwrite", action="store_true",
                       help="replace a movie of the same name (default: add -1, -2, ... to the name)")
    cluster = movie.add_mutually_exclusive_group()
    cluster.add_argument("--workers", metavar="N", type=_bounded_int(1, 4096, "N must be an integer within 1..4096"),
                         help="render the frames on a local Dask cluster of N worker processes")
    cluster.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                         help="render the frames on a running Dask cluster (its workers must see the input's files)")
    movie.set_defaults(run=_movie, rotate=None, png=None, debug_images=False, save_scene=None)


def _degrees(text):
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not abs(value) < float("inf"):
        raise argparse.ArgumentTypeError(f"DEGREES must be a number, got {text!r}")
    return value


def _frame_rate(maximum):
    def parse(text):
        try:
            value = float(text)
        except ValueError:
            value = None
        if value is None or not 0 < value <= maximum:
            raise argparse.ArgumentTypeError(f"N must be a number above 0 and at most {maximum:g}, got {text!r}")
        return value

    return parse


def _add_series_options(command):
    command.add_argument("--series", metavar="N|UID|TEXT",
                         help="which series of a DICOM folder: its index in `zendral series`, its Series Instance "
                              "UID or words of its description (default: the largest volume)")
    command.add_argument("--frame-group", metavar="N", type=_bounded_int(0, 1 << 20, "N must be a whole number from 0"),
                         help="which volume of a 4-D input (phases, echoes, a 4-D NIfTI; default: 0, "
                                         "the first)")


def _series(args):
    from .dicom_series import find_series
    from .errors import ZendralError

    try:
        found = find_series(args.path)
    except ZendralError as error:
        raise _UsageError(str(error)) from None
    if not found:
        skipped = found.skipped_line()
        raise _UsageError(f"no DICOM series in {args.path}" + (f" ({skipped})" if skipped else ""))
    print(found, flush=True)
    return 0


def ensure_phantom(folder=DEFAULT_PHANTOM_DIR):
    """The phantom series in ``folder``, written first if the folder holds no .dcm file."""
    folder = pathlib.Path(folder)
    if folder.is_dir() and has_dcm_files(folder):
        return folder
    if folder.exists() and (not folder.is_dir() or any(folder.iterdir())):
        raise _UsageError(f"{folder} is in the way of the phantom series: it holds no .dcm files")
    from .phantom import write_phantom

    print(f"Writing the phantom CT series to {folder} ...", flush=True)
    # Written beside the cache and moved in whole, so an interrupted write leaves no half series.
    partial = folder.with_name(f".{folder.name}.partial-{os.getpid()}")
    try:
        write_phantom(partial, overwrite=True)
        if folder.is_dir():
            folder.rmdir()
        os.replace(partial, folder)
    finally:
        shutil.rmtree(partial, ignore_errors=True)
    return folder


def _png_name(text):
    name = text[:-4] if text.endswith(".png") else text   # as the module trims it
    path = pathlib.PurePosixPath(name)
    if not name or name.endswith("/") or path.is_absolute() or ".." in path.parts or "\\" in name:
        hint = f"; -o {text} writes anywhere" if name and (path.is_absolute() or ".." in path.parts) else ""
        raise _UsageError(f"--png expects a file name inside {RENDERED_DIR}, got {text!r}{hint}")
    if path.suffix.lower() in _OTHER_FORMATS:
        raise _UsageError(f"--png writes PNG files only, got {text!r}; -o {text} writes {path.suffix} files")
    return name


def _output_path(args):
    """The image file asked for (before any number is added), checked before anything loads."""
    if args.output is None:
        return pathlib.Path(RENDERED_DIR) / (_png_name(args.png) + ".png")
    try:
        output_format(args.output)
    except OutputError as error:
        raise _UsageError(str(error)) from None
    if os.path.isdir(args.output):
        raise _UsageError(f"-o {args.output}: is a folder; give a file name")
    return pathlib.Path(args.output)


def _free_path(path, overwrite):
    """path, or without overwrite and where path is taken, the first free name-N.ext."""
    if overwrite or not os.path.lexists(path):
        return path
    number = 1
    while os.path.lexists(path.with_name(f"{path.stem}-{number}{path.suffix}")):
        number += 1
    return path.with_name(f"{path.stem}-{number}{path.suffix}")


def _transfer_function(args):
    """(datamapper file, preset name): a named preset is made for the series once it is loaded."""
    if args.preset is not None:
        try:
            return None, canonical_name(args.preset)
        except ValueError as error:
            raise _UsageError(str(error)) from None
    if args.datamapper is not None:
        if not args.datamapper.endswith(".txt"):
            raise _UsageError(f"the transfer-function file must end in .txt: {args.datamapper}")
        if not os.path.isfile(args.datamapper):
            raise _UsageError(f"transfer-function file {not_a_file(args.datamapper)}: {args.datamapper}")
        return args.datamapper, None
    return None, "auto"


def _check_files(args):
    """The environment image and mesh files named are regular files, before anything is loaded."""
    if args.envmap is not None and args.envmap.lower() != "none" and not os.path.isfile(args.envmap):
        raise _UsageError(f"environment image {not_a_file(args.envmap)}: {args.envmap}")
    for path, _ in args.mesh:
        if not os.path.isfile(path):
            raise _UsageError(f"mesh file {not_a_file(path)}: {path}")


def _render(args, output=None, finish=None):
    """``output(args)``: the path asked for, checked before anything loads; ``finish(args, scene, source,
    path)``: what is made of the scene (the image, by default)."""
    description = _read_scene(args)
    if args.input is not None:
        _input_kind(args.input)
    if args.labels is not None:
        _input_kind(args.labels)
    elif args.show or args.colour or args.mode is not None:
        where = f" (set by the scene file {args.scene})" if args.scene is not None else ""
        raise _UsageError(f"--show, --colour, --only and --cut need --labels FILE{where}")
    _fill_defaults(args)
    datamapper, preset = _transfer_function(args)
    _check_files(args)
    name = (output or _output_path)(args)

    if args.input_given:
        description.pop("volume_file", None)   # the input typed replaces the file's
    files = description.get("volume_file")
    if args.denoise:
        from .denoise import DenoiserError, check_available

        try:
            check_available()   # before the volume is loaded and rendered for nothing
        except DenoiserError as error:
            raise _UsageError(f"--denoise: {error}") from None
    source = args.input if args.input is not None else (_FILES_OF_THE_SCENE if files else ensure_phantom())
    made = [folder for folder in SAVE_FOLDERS if not folder.is_dir()]
    try:
        with command_logging(LOG_FILE, verbose=args.verbose):
            return _render_scene(args, source, datamapper, preset, name, description, finish or _finish_render)
    finally:
        if not args.debug_images:
            _remove_empty(made)


def _remove_empty(folders):
    """Removes those of the folders (deepest first) that are empty."""
    for folder in folders:
        try:
            folder.rmdir()
        except OSError:
            pass   # holds something, or is gone


def _read_scene(args):
    """The scene file's checked tables ({} without --scene), its [render] table taken into args
    wherever the command line left an option out; which options were typed is noted first."""
    from .scene import SceneFileError, read_scene_file

    for option in ("input", "renderer", "res", "view", "zoom"):
        setattr(args, f"{option}_given", getattr(args, option) is not None)
    if args.scene is None:
        return {}
    try:
        description = read_scene_file(args.scene)
    except SceneFileError as error:
        raise _UsageError(str(error)) from None
    render = description.pop("render", {})
    for key, option in (("input", "input"), ("series", "series"), ("frame_group", "frame_group"),
                        ("modality", "modality"), ("labels", "labels"), ("show", "show"), ("mode", "mode"),
                        ("spp", "spp"), ("seed", "seed"), ("keep_table", "keep_table")):
        if key in render and getattr(args, option) is None:
            setattr(args, option, render[key].upper() if key == "modality" else render[key])
    return description


def _fill_defaults(args):
    for option, value in DEFAULTS.items():
        if getattr(args, option) is None:
            setattr(args, option, list(value) if isinstance(value, list) else value)


def _input_kind(path):
    """Refuses what is no volume input (DICOM folders and files are looked into when loaded)."""
    from .dicom_series import has_dicom_files, is_dicom_file

    if os.path.isdir(path):
        if not has_dicom_files(path):
            raise _UsageError(f"no DICOM files in {path} (nor in its folders)")
        return "dicom"
    if is_dicom_file(path):
        return "dicom"
    try:
        return input_kind(path)
    except VolumeInputError as error:
        raise _UsageError(str(error)) from None


def _render_scene(args, source, datamapper, preset, name, scene_file, finish=None):
    import pyzendral_core

    from .errors import ZendralError
    from .objects import Scene

    device = pyzendral_core.device_info()
    if device["backend"] != "cuda":
        print(f"Info: no CUDA device: rendering on the CPU with {device['host_threads']} threads", flush=True)
    description = _scene_description(args, scene_file, datamapper is not None or preset is not None)
    files = _Files(args, datamapper, description)
    from_scene_file = source is _FILES_OF_THE_SCENE
    options = dict(renderer=args.renderer, size=tuple(min(max(side, 128), 2048) for side in args.res),
                   view=args.view, zoom=args.zoom, seed=args.seed, debug_images=args.debug_images,
                   keep_table=args.keep_table)
    if datamapper is not None:
        options["transfer_function"] = datamapper
    else:
        options["preset"] = preset or "auto"
    if args.labels is not None:
        options.update(labels=args.labels, show=args.show, colours=dict(args.colour), label_mode=args.mode)
    try:
        volume = _placeholder() if from_scene_file else _opened(source, args)
        scene = Scene(volume, **options)
    except VolumeInputError as error:
        _fail(str(error))
        return EXIT_USAGE
    except TransferFunctionError:
        raise   # bad input, as the command line reports it
    except ZendralError as error:
        what = "could not build a scene" if from_scene_file else f"could not build a scene from {source}"
        return _failed(files, what, error)
    with scene:
        if description:
            applied = f"the scene file {args.scene}" if args.scene is not None else "the scene description"
            if from_scene_file:
                applied = f"could not build a scene from the volume files of {args.scene}"
            else:
                applied = f"could not apply {applied}"
            try:
                scene.apply_description(description)
                if "camera" in description and (args.view_given or args.zoom_given):
                    scene.view = args.view   # a view typed frames the camera after the file's
            except TransferFunctionError:
                raise
            except ZendralError as error:
                return _failed(files, applied, error)
        return (finish or _finish_render)(args, scene, None if from_scene_file else source, name)


def _placeholder():
    """A scene whose volume the scene file names ([[volume_file]]) starts around this one."""
    import numpy

    return numpy.zeros((2, 2, 2), numpy.int16)


def _opened(source, args):
    from .objects import open as open_volume

    kind = _input_kind(source)
    return open_volume(source, modality=None if kind == "dicom" else args.modality, series=args.series,
                       frame_group=args.frame_group)


class _Files:
    """The files the command was given: a renderer's error line about one of them is reported alone."""

    def __init__(self, args, datamapper, description):
        from .scene import FOLDER_KEYS, PATH_KEYS

        self.transfer_function = datamapper or description.get("transfer_function", {}).get("file")
        envmap = args.envmap if args.envmap is not None and args.envmap.lower() != "none" else None
        paths = [args.input, args.labels, args.scene, envmap, self.transfer_function]
        paths += [path for path, _ in args.mesh]
        for table, key in PATH_KEYS | FOLDER_KEYS:
            content = description.get(table, [])
            paths += [entry.get(key) for entry in (content if isinstance(content, list) else [content])]
        self.paths = {os.fspath(path) for path in paths if isinstance(path, (str, os.PathLike)) and os.fspath(path)}

    def reason(self, message, core_file):
        """The one line for a failed step whose error line concerns one of the files; None when it
        concerns none of them."""
        from .objects import _from_transfer_function_reader

        tf = self.transfer_function
        if tf is not None and core_file and _from_transfer_function_reader(core_file):
            # The transfer-function reader's own lines seldom name the file they are about.
            return message if _names(message, tf) else f"transfer-function file {tf}: {message}"
        return message if any(_names(message, path) for path in self.paths) else None


def _names(message, path):
    """Whether message names path (as typed or in full) as a whole word."""
    for form in {path, os.path.abspath(path)}:
        if re.search(r"(?<![\w./-])" + re.escape(form.rstrip("/")) + r"/?(?!\.?[\w/-])", message):
            return True
    return False


def _failed(files, what, error):
    """Reports a failed step in one line: the renderer's line alone when it concerns a file the
    command was given, else what failed with it; the status of a failed render."""
    message = str(error)
    reason = files.reason(message, getattr(error, "core_file", ""))
    if reason is None:
        reason = f"{what}: {message} (see {LOG_FILE})"
    _fail(reason)
    return EXIT_FAILED


def _finish_render(args, scene, source, name):
    from .errors import ZendralError

    try:
        if args.rotate is not None:
            scene.rotate(*args.rotate)
        progress = _Progress()
        try:
            image = scene.render(args.spp, denoise=args.denoise, progress=progress)
        finally:
            progress.end()
    except ZendralError as error:
        _fail(f"rendering the image failed: {error} (see {LOG_FILE})")
        return EXIT_FAILED
    try:
        written = image.save(_free_path(name, args.overwrite))
    except OutputError as error:
        _fail(str(error))
        return EXIT_FAILED
    print(f"Wrote {written.as_posix()}", flush=True)
    if args.save_scene is not None:
        _save_scene(args, scene, source)
        print(f"Wrote {args.save_scene}", flush=True)
    return 0


def _movie(args):
    if args.to is not None and args.frames < 2:
        raise _UsageError(f"--to makes a path of at least 2 frames, got --frames {args.frames}")
    if (args.workers is not None or args.scheduler is not None) and _missing_dask() is not None:
        _fail(f'rendering on Dask needs {_missing_dask()}, which is not installed: pip install "pyzendral[dataset]"')
        return EXIT_FAILED
    return _render(args, output=_movie_output, finish=_finish_movie)


def _missing_dask():
    import importlib.util

    return next((name for name in ("dask", "distributed") if importlib.util.find_spec(name) is None), None)


def _movie_output(args):
    """The movie's path, checked before anything loads: a kind of output written here (else bad
    input), and for an MP4 the encoder (else a failure, as a missing package is)."""
    from .movie import check_output, output_kind

    try:
        output_kind(args.output)
    except OutputError as error:
        raise _UsageError(str(error)) from None
    check_output(args.output)
    return pathlib.Path(args.output)


def _finish_movie(args, scene, source, path):
    from .errors import ZendralError
    from .movie import frame_files, free_output, output_kind, render_movie

    if not args.overwrite:
        path = free_output(path, args.frames)
    progress = _Progress(unit="frame")
    try:
        try:
            written = render_movie(scene, path, frames=args.frames, turn=args.turn, passes=args.spp,
                                   denoise=args.denoise, scheduler=args.scheduler, workers=args.workers,
                                   progress=progress, fps=args.fps, to=args.to)
        finally:
            progress.end()
    except OutputError as error:
        _fail(str(error))
        return EXIT_FAILED
    except ZendralError as error:
        _fail(f"rendering the movie failed: {error} (see {LOG_FILE})")
        return EXIT_FAILED
    if output_kind(written) == "png":
        files = frame_files(written, args.frames)
        print(f"Wrote {args.frames} frames, {files[0].as_posix()} to {files[-1].name}", flush=True)
    else:
        print(f"Wrote {written.as_posix()}", flush=True)
    return 0


class _Progress:
    """The render's progress on standard output: a bar on a terminal, elsewhere a plain line per
    tenth done, or with a ``unit`` (frames) per step."""

    WIDTH = 70

    def __init__(self, unit=None):
        self.unit = unit
        self.terminal = sys.stdout.isatty()
        self.tenths = 0
        self.drawn = False
        try:
            self.block = "\u2588".encode(sys.stdout.encoding or "utf-8") and "\u2588"
        except (UnicodeEncodeError, LookupError):
            self.block = "#"

    def __call__(self, done, total, seconds):
        fraction = done / total
        if self.terminal:
            filled = int(fraction * self.WIDTH)
            bar = "".join(self.block if j < filled else ">" if j == filled else " " for j in range(self.WIDTH))
            self.drawn = True   # first: a Ctrl-C during the write still ends the line
            counted = f"{self.unit} {done}/{total}  " if self.unit else ""
            sys.stdout.write(f"[{bar}] {counted}{100 * fraction:.1f} %  Time: {seconds:.1f} s\r")
            sys.stdout.flush()
        elif self.unit:
            print(f"Rendering: {self.unit} {done}/{total}  {100 * fraction:.0f} %  Time: {seconds:.2f} s", flush=True)
        elif done * 10 // total > self.tenths:
            self.tenths = done * 10 // total
            print(f"Rendering: {100 * fraction:.0f} %  Time: {seconds:.2f} s", flush=True)

    def end(self):
        """Ends the bar's line (also when the render stops half-way)."""
        if self.drawn:
            sys.stdout.write("\n")
            sys.stdout.flush()
            self.drawn = False


def _save_scene(args, scene, source):
    """The description of the render just made, with what the command line added (the input,
    passes, seed), so that ``zendral render --scene FILE`` makes it again."""
    from .scene import write_scene_file

    description = scene.description
    render = {"spp": args.spp}
    if source is not None:
        render["input"] = os.path.abspath(source)
        description.pop("volume_file", None)   # the input is read again (a chosen series from a scratch folder)
        chosen = scene.volume.series
        if chosen is not None and args.series is not None:
            render["series"] = chosen.uid
        if args.frame_group:
            render["frame_group"] = args.frame_group
    if args.seed is not None:
        render["seed"] = args.seed
    if args.modality is not None:
        render["modality"] = args.modality
    if args.keep_table:
        render["keep_table"] = True
    if args.labels is not None:
        render.update(labels=os.path.abspath(args.labels), mode=args.mode)
        if args.show is not None:
            render["show"] = list(args.show)
    description["render"] = render
    write_scene_file(args.save_scene, description)


def _add_scene_options(render):
    render.add_argument("--scene", metavar="FILE",
                        help="TOML scene description setting any preset (see docs/scene-file.md); options given "
                             "on the command line override it")
    render.add_argument("--envmap", metavar="FILE",
                        help="environment image (.exr, .hdr or .png, equirectangular) lighting the realistic "
                             "renderer, or 'none' for the constant environment (default: the studio environment, "
                             "written to Save/Environment/studio.exr on first use)")


def _scene_description(args, description, transfer_given):
    """The scene file's tables, then the environment, with the command line's choices over them."""
    from .scene import INLINE_TRANSFER_FUNCTION, SceneFileError, merge, validate
    from .surfaces import mesh_tables

    try:
        file_renderer = description.get("visualizer", {}).get("rendererType")
        if file_renderer is not None and not args.renderer_given:
            args.renderer = _RENDERER_NAMES.get(file_renderer, "raycasting")
        if args.mesh and not args.renderer_given and args.renderer not in SURFACE_RENDERERS:
            args.renderer, args.renderer_given = "volume-surfaces", True
        overrides = {}
        if args.renderer_given:
            overrides["visualizer"] = {"rendererType": _RENDERER_TYPES[args.renderer]}
        if args.shading is not None:
            overrides.setdefault("visualizer", {})["shading"] = args.shading == "on"
        if args.mesh:
            try:
                overrides["mesh"] = mesh_tables(args.mesh)
            except ValueError as error:
                raise _UsageError(str(error)) from None
        if args.res_given:
            overrides["film"] = {"width": min(max(args.res[0], 128), 2048), "height": min(max(args.res[1], 128), 2048)}
        elif "film" in description:
            film = description["film"]
            args.res = [film.get("width", args.res[0]), film.get("height", args.res[1])]
        if transfer_given:
            for table in ("transfer_function",) + INLINE_TRANSFER_FUNCTION:
                description.pop(table, None)
        environment = _environment(args, description)
        if environment is not None:
            overrides.update(environment)
        return merge(description, validate(overrides)) if (description or overrides) else {}
    except SceneFileError as error:
        raise _UsageError(str(error)) from None


# Extensions --png would have written as NAME.ext.png: -o writes them.
_OTHER_FORMATS = set(FORMATS) - {".png"}
# The input when the scene file's [[volume_file]] tables name the volume.
_FILES_OF_THE_SCENE = object()
_RENDERER_TYPES = {"raycasting": 0, "realistic": 1, **SURFACE_RENDERERS}
_RENDERER_NAMES = {code: name for name, code in _RENDERER_TYPES.items()}


def _environment(args, description):
    """The environment tables the command line asks for (with a scene file's over its studio), or None to
    keep the description's."""
    if args.envmap is not None and args.envmap.lower() == "none":
        return {"environment": {"useEnvironmentMap": 0, "lightMode": 0, "backgroundMode": 0}}
    if args.envmap is None and args.renderer == "raycasting":
        return None
    from .scene import RENDER_ENVIRONMENT, render_environment

    if args.envmap is None:  # the scene file's environment keys over the studio's
        from .environment import ensure_studio_environment

        return render_environment(description, lambda: os.path.abspath(ensure_studio_environment()))
    import pyzendral_core

    try:  # what the header promises, before the scene is touched
        pyzendral_core.image_info(args.envmap, "environment")
    except ValueError as error:
        raise _UsageError(str(error)) from None
    tables = {"environment": {**RENDER_ENVIRONMENT, "lightFilePath": os.path.abspath(args.envmap)}}
    if "vis_light" not in description:
        tables["vis_light"] = []   # lit by the environment alone
    return tables


def _view(args):
    if args.input is not None:
        _input_kind(args.input)
    from .viewer.server import run

    return run(args, args.input if args.input is not None else ensure_phantom(), _fail)


def _phantom(args):
    from .phantom import write_phantom

    try:
        files = write_phantom(args.out_dir, size=args.size, slices=args.slices, overwrite=args.force)
    except FileExistsError:
        raise _UsageError(f"{args.out_dir} already holds .dcm files (--force replaces them)") from None
    except (NotADirectoryError, FileNotFoundError, PermissionError) as error:
        raise _UsageError(f"cannot write into {args.out_dir}: {error.strerror or error}") from None
    print(f"Wrote {len(files)} slices of {args.size} x {args.size} to {args.out_dir}", flush=True)
    return 0


def _fail(message, stream=None):
    sys.stdout.flush()
    print(f"zendral: error: {message}", file=stream or sys.stderr, flush=True)


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    args = build_parser().parse_args(argv)
    try:
        return args.run(args)
    except (_UsageError, TransferFunctionError) as error:
        _fail(str(error))
        return EXIT_USAGE
    except ImportError as error:
        _fail(f"{error} (install the package with: pip install .)")
        return EXIT_FAILED
    except OSError as error:
        _fail(str(error))
        return EXIT_FAILED
    except KeyboardInterrupt:
        _fail("interrupted")
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())
