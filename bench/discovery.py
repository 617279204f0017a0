"""Series discovery against its peer: pyzendral.find_series over a tree of DICOM files, against
pydicom's dcmread(stop_before_pixels=True) over the same files, in one run, alternated.

    .venv/bin/python bench/discovery.py [--series 20] [--slices 100] [--repeats 5]

The tree (20 series of 100 slices of 128 x 128 by default: 2000 files, nested folders, names
without extension) is written once into build/bench/discovery/. Reports the medians and their
ratio; asserts nothing.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))


def write_tree(folder, series, slices):
    from synthetic_series import markers, write_series

    marker = folder / f".complete-{series}x{slices}"
    if marker.exists():
        return
    shutil.rmtree(folder, ignore_errors=True)
    for number in range(series):
        source = folder / f"src{number}"
        write_series(source, field=markers, size=128, slices=slices, gap=1.5,
                     orientation=("axial", "sagittal", "coronal", "oblique")[number % 4])
        target = folder / f"patient{number % 3}" / f"study{number % 2}" / f"series{number}"
        target.mkdir(parents=True)
        for index, path in enumerate(sorted(source.iterdir())):
            path.rename(target / f"IM{index:05d}")
        source.rmdir()
    marker.touch()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=20)
    parser.add_argument("--slices", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args(argv)

    import pydicom

    from pyzendral.dicom_series import find_series

    folder = ROOT / "build" / "bench" / "discovery"
    write_tree(folder, args.series, args.slices)
    files = sorted(str(p) for p in folder.rglob("IM*"))

    def ours():
        return find_series(folder)

    def peer():
        return [pydicom.dcmread(path, stop_before_pixels=True) for path in files]

    found = ours()
    peer()   # both warm: the files in the page cache, the modules imported
    times = {"find_series": [], "pydicom dcmread(stop_before_pixels=True)": []}
    for _ in range(args.repeats):
        for name, run in (("find_series", ours), ("pydicom dcmread(stop_before_pixels=True)", peer)):
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    print(f"{len(files)} files, {len(found)} series found (cpu count {os.cpu_count()})")
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, value in medians.items():
        print(f"  {name:45s} median {value:7.3f} s   {[round(v, 3) for v in times[name]]}")
    ratio = medians["find_series"] / medians["pydicom dcmread(stop_before_pixels=True)"]
    print(f"  ratio find_series / dcmread: {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
