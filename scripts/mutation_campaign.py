"""Damaged DICOM series through the Python route: each run loads a real series with one file
mutated and renders a pass, in a child process with a time and memory cap, and is counted as
loaded, refused, crash (signal), hang (time cap) or memory (peak RSS over the limit).

    python scripts/mutation_campaign.py [--runs N] [--seed S] [--jobs J] [--out DIR] [SERIES ...]

SERIES are folders of .dcm files (default: the real series in ../shared/data). Inputs that
crash, hang or flood memory are kept under --out with the child's last output lines.
"""

import argparse
import concurrent.futures
import os
import pathlib
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
MEMORY_LIMIT_KIB = 1 << 20  # a run above 1 GiB counts as flooding memory
DEFAULT_SERIES = ["ct_pancreas_philips", "mr_brain_t1_sag_siemens", "mr_phantom_t1_jpegll"]

# The child: load, render one small pass, say how it went.
CHILD = """
import sys, pyzendral, pyzendral_core as core
pyzendral.init()
ok = pyzendral.load_data_from_dcm(sys.argv[1], renderer=sys.argv[2], res=(128, 128), preset="auto", seed=1)
if ok:
    core.rendering(1)
import resource
print("LOADED" if ok else "REFUSED", "PEAK", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, flush=True)
"""

# Element-level edits: (tag, VR, values) tried one at a time on one file.
VALUE_TABLE = [
    ((0x0028, 0x0002), "US", [0, 2, 5, 65535]),                     # Samples per Pixel
    ((0x0028, 0x0004), "CS", ["RGB", "PALETTE COLOR", "YBR_FULL", "", "XYZ"]),
    ((0x0028, 0x0008), "IS", ["0", "-1", "900000", "2"]),            # Number of Frames
    ((0x0028, 0x0010), "US", [0, 1, 7, 65535]),                      # Rows
    ((0x0028, 0x0011), "US", [0, 1, 9, 65535]),                      # Columns
    ((0x0028, 0x0100), "US", [0, 1, 8, 12, 17, 24, 32, 64]),         # Bits Allocated
    ((0x0028, 0x0101), "US", [0, 1, 17, 33]),                        # Bits Stored
    ((0x0028, 0x0102), "US", [0, 16, 40]),                           # High Bit
    ((0x0028, 0x0103), "US", [1, 2]),                                # Pixel Representation
    ((0x0028, 0x0030), "DS", ["inf\\inf", "1e38\\1e38", "0\\0", "-1\\-1", "nan\\1", "0.5"]),
    ((0x0018, 0x0050), "DS", ["1e308", "inf", "0", "-3", "nan"]),     # Slice Thickness
    ((0x0020, 0x1041), "DS", ["1e308", "nan", "-inf", "0"]),          # Slice Location
    ((0x0020, 0x0032), "DS", ["1e308\\0\\0", "0\\0\\nan", "1\\2"]),   # Image Position
    ((0x0020, 0x0037), "DS", ["0\\0\\0\\0\\0\\0", "1\\0\\0\\1\\0\\0", "nan\\0\\0\\0\\1\\0"]),
    ((0x0028, 0x1052), "DS", ["", "nan", "1e308"]),                   # Rescale Intercept
    ((0x0028, 0x1053), "DS", ["", "0", "nan", "-1e308"]),             # Rescale Slope
]


def mutate_bytes(data, rng):
    """Random bit flips, overwrites, a truncation or a duplicated run."""
    data = bytearray(data)
    kind = rng.choice(["flip", "overwrite", "truncate", "duplicate", "length"])
    if kind == "flip":
        for _ in range(rng.randint(1, 16)):
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
    elif kind == "overwrite":
        i = rng.randrange(len(data))
        for j in range(i, min(len(data), i + rng.randint(1, 8))):
            data[j] = rng.choice([0x00, 0xFF, 0x7F, 0x80, rng.randrange(256)])
    elif kind == "truncate":
        del data[rng.randrange(132, len(data)):]
    elif kind == "duplicate":
        i = rng.randrange(132, len(data))
        n = rng.randint(2, 64)
        data[i:i] = data[i:i + n]
    else:  # a length field somewhere in the header rewritten
        i = rng.randrange(132, min(len(data), 4096))
        data[i:i + 2] = rng.choice([b"\x00\x80", b"\xff\xff", b"\x00\x00", b"\x01\x00"])
    return bytes(data), kind


def mutate_value(path, rng):
    import warnings
    import pydicom
    warnings.simplefilter("ignore")
    tag, vr, values = rng.choice(VALUE_TABLE)
    value = rng.choice(values)
    dataset = pydicom.dcmread(path, force=True)
    dataset.add_new(tag, vr, value)
    dataset.save_as(path, enforce_file_format=False)
    return f"({tag[0]:04X},{tag[1]:04X})={value!r}"


def prepare(series, work, rng):
    """A copy of the series (links, but for the one mutated file)."""
    files = sorted(p for p in series.iterdir() if p.suffix == ".dcm")
    work.mkdir()
    target = rng.choice(files[:3] + [rng.choice(files)])  # the first files matter most
    for p in files:
        if p != target:
            os.symlink(p, work / p.name)
    shutil.copy(target, work / target.name)
    mutated = work / target.name
    if rng.random() < 0.5:
        try:
            what = mutate_value(mutated, rng)
        except Exception as error:  # pydicom cannot write it: fall back to bytes
            what = f"bytes after pydicom refused ({type(error).__name__})"
            mutated.write_bytes(mutate_bytes(target.read_bytes(), rng)[0])
    else:
        data, kind = mutate_bytes(target.read_bytes(), rng)
        mutated.write_bytes(data)
        what = kind
    return target.name, what


def limit_child(memory_bytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (memory_bytes, memory_bytes))
    return apply


def run_one(index, series, seed, args):
    rng = random.Random(seed * 100003 + index)
    with tempfile.TemporaryDirectory(prefix="zendral_mutation_") as tmp:
        work = pathlib.Path(tmp) / "series"
        name, what = prepare(series, work, rng)
        renderer = rng.choice(["raycasting", "realistic"])
        command = [sys.executable, "-c", CHILD, str(work), renderer]
        env = dict(os.environ, OMP_NUM_THREADS="1")
        try:
            child = subprocess.run(command, capture_output=True, text=True, timeout=args.timeout, env=env,
                                   preexec_fn=limit_child(args.address_space_gib << 30))
            peak = [int(w) for w in child.stdout.split("PEAK")[-1].split()[:1] if w.isdigit()] if "PEAK" in child.stdout else []
            if child.returncode < 0:
                outcome = f"crash ({signal.Signals(-child.returncode).name})"
            elif peak and peak[0] > MEMORY_LIMIT_KIB:
                outcome = f"memory ({peak[0] // 1024} MiB)"
            elif "LOADED" in child.stdout:
                outcome = "loaded"
            elif "REFUSED" in child.stdout:
                outcome = "refused"
            else:
                outcome = f"crash (exit {child.returncode})"
            tail = (child.stdout + child.stderr)[-2000:]
        except subprocess.TimeoutExpired as expired:
            outcome, tail = "hang", str(expired.stdout or "")[-2000:]
        kept = None
        if outcome not in ("loaded", "refused") or "MemoryError" in tail or "bad_alloc" in tail:
            kept = args.out / f"{series.name}-{index}"
            shutil.copytree(work, kept, symlinks=False)
            (kept / "what.txt").write_text(f"{name}: {what}; renderer {renderer}\n{outcome}\n\n{tail}\n")
        return outcome, series.name, name, what, kept


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("series", nargs="*")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--address-space-gib", type=int, default=8)
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("build/mutation_campaign"))
    args = parser.parse_args()
    data = ROOT.parent / "shared" / "data"
    series = [pathlib.Path(s) for s in args.series] or [data / s for s in DEFAULT_SERIES if (data / s).is_dir()]
    if not series:
        sys.exit("no series: name one, or put the real data in ../shared/data")
    args.out.mkdir(parents=True, exist_ok=True)

    counts = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(run_one, i, series[i % len(series)], args.seed, args) for i in range(args.runs)]
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            outcome, name, file, what, kept = future.result()
            key = outcome.split(" ")[0]
            counts[key] = counts.get(key, 0) + 1
            if kept:
                print(f"{outcome}: {name}/{file} {what} -> {kept}", flush=True)
            if done % 100 == 0:
                print(f"{done}/{args.runs}: {counts}", flush=True)
    # RUSAGE_CHILDREN's peak is the largest of all children: one figure for the campaign.
    peak_mib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print(f"runs {args.runs}: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())) +
          f"; largest child peak RSS {peak_mib:.0f} MiB")
    bad = sum(v for k, v in counts.items() if k not in ("loaded", "refused"))
    return 1 if bad or peak_mib > 1024 else 0


if __name__ == "__main__":
    sys.exit(main())
