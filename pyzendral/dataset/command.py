"""``zendral dataset PLAN [--out DIR] [--workers N] [--threads N | --scheduler tcp://HOST:PORT]``."""

import os

from .run import DEFAULT_OUT


def add_parser(commands, bounded_int):
    dataset = commands.add_parser(
        "dataset", help="render a plan of training images (noisy, feature planes, reference) on Dask",
        description="Render every item of a plan (a .toml file of ranges, or a .csv or .parquet table of items) "
                    "as a noisy image, its feature planes and a converged reference, with one manifest row per "
                    "item, on a local Dask cluster or a running one. Run again to render only the missing items.")
    dataset.add_argument("plan", metavar="PLAN", help="plan file: .toml (see examples/dataset-small.toml), .csv or "
                                                      ".parquet")
    dataset.add_argument("--out", metavar="DIR", default=os.fspath(DEFAULT_OUT),
                         help="output folder: img_<n> files and manifest.parquet (default: %(default)s)")
    dataset.add_argument("--workers", metavar="N", type=bounded_int(1, 4096, "N must be an integer within 1..4096"),
                         help="worker processes of the local cluster (default: one per core)")
    dataset.add_argument("--threads", metavar="N", type=bounded_int(1, 4096, "N must be an integer within 1..4096"),
                         help="cores each local worker renders on (default: the cores shared out among the workers)")
    dataset.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                         help="join a running Dask cluster instead of starting one (its workers: dask worker ADDRESS "
                              "--nthreads 1)")
    dataset.add_argument("--chunk", metavar="N", type=bounded_int(1, 100000, "N must be an integer within 1..100000"),
                         help="items per task, all of one series (default: from the item and worker counts)")
    dataset.set_defaults(run=run_command)
    return dataset


# What the command needs beyond the package's own dependencies (its "dataset" extra).
EXTRA_MODULES = ("dask", "distributed", "pyarrow")


def missing_extra():
    """The first module of the extra that cannot be imported, or None."""
    import importlib

    for name in EXTRA_MODULES:
        try:
            importlib.import_module(name)
        except ImportError:
            return name
    return None


def run_command(args):
    from ..cli import EXIT_FAILED, _UsageError, _fail

    missing = missing_extra()
    if missing is not None:   # before the plan is read or anything is written
        _fail(f'zendral dataset needs {missing}, which is not installed: pip install "pyzendral[dataset]"')
        return EXIT_FAILED
    from .run import RunError, check_plan, generate

    if args.scheduler is not None and (args.workers is not None or args.threads is not None):
        raise _UsageError("--workers and --threads size the local cluster; a cluster joined with --scheduler "
                          "brings its own workers")
    try:
        plan = check_plan(args.plan)
        return generate(plan, args.out, workers=args.workers, threads=args.threads, scheduler=args.scheduler,
                        chunk=args.chunk)
    except RunError as error:
        raise _UsageError(str(error)) from None
