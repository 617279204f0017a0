"""The training-image generator: many renders of many volumes for learning data, on Dask.

``zendral dataset plan.toml --out DIR`` (``run.generate``) renders each item of a plan
(``plan.read_plan``): a noisy image, its albedo, normal and depth planes and a converged
reference, written under DIR as ``img_<n>`` files with one manifest row per item
(``DIR/manifest.parquet``). ``open_dataset(DIR)`` gives them back as NumPy arrays. See
docs/dataset.md.
"""

from .plan import PARAMETERS, Item, Plan, PlanError, read_plan
from .reader import TrainingImages, open_dataset

__all__ = ["PARAMETERS", "Item", "Plan", "PlanError", "read_plan", "TrainingImages", "open_dataset", "generate"]


def generate(plan, out_dir=None, **options):
    """Renders the plan's missing items on Dask; see ``pyzendral.dataset.run.generate``."""
    from .run import DEFAULT_OUT, generate as run

    return run(plan, out_dir if out_dir is not None else DEFAULT_OUT, **options)
