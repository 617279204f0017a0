"""The folders of the core as a ladder: each may include only the rungs below it.

    python scripts/check_layers.py [--graph] [ROOT]

Prints every #include that climbs the ladder (or stays on its own rung in another folder) and
exits 1 when there is one; --graph also prints how often each folder includes each other one.
Only Device/ may include a CUDA header. ROOT is the repository (default: this script's).
"""

import argparse
import collections
import pathlib
import re
import sys

# Lowest rung first; folders on one rung may not include each other.
LADDER = [
    ["Utility"],
    ["Device"],
    ["DataMapper", "Volume", "Camera", "Postprocess", "Light", "Material", "Shape", "DeepLearning"],
    ["Scene"],
    ["Visualizer"],
    ["python"],
]
# The kernel registry at the core's top level lists every kernel: it stands just above Visualizer.
TOP_LEVEL = [i for i, folders in enumerate(LADDER) if "Visualizer" in folders][0] + 0.5

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)
CUDA_HEADERS = re.compile(r"^(cuda\w*\.h|cuda_runtime\w*|device_launch_parameters\.h|cuda/.*)$")
SOURCES = {".h", ".hpp", ".cpp", ".cu", ".cuh"}


def rung_of(folder):
    for level, folders in enumerate(LADDER):
        if folder in folders:
            return level
    return None


def source_files(root):
    for base in (root / "ZendralAlgorithm", root / "python"):
        for path in sorted(base.rglob("*")):
            if path.suffix in SOURCES and path.is_file():
                yield path


def folder_of(root, path):
    relative = path.relative_to(root)
    if relative.parts[0] == "python":
        return "python"
    return relative.parts[1] if len(relative.parts) > 2 else None   # None: the core's top level


def check(root):
    """(edges counter {(from, to): n}, list of problem lines)."""
    edges = collections.Counter()
    problems = []
    for path in source_files(root):
        source = folder_of(root, path)
        level = TOP_LEVEL if source is None else rung_of(source)
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target_path = match.group(1)
            line = text.count("\n", 0, match.start(1)) + 1
            where = f"{path.relative_to(root)}:{line}"
            if CUDA_HEADERS.match(target_path) and source != "Device":
                problems.append(f"{where}: includes the CUDA header {target_path} outside Device/")
                continue
            target = target_path.split("/")[0] if "/" in target_path else None
            target_level = rung_of(target) if target else None
            if target_level is None or target == source:
                continue
            edges[(source or "(top)", target)] += 1
            if target_level >= level:
                problems.append(f"{where}: {source or '(top)'} includes {target_path}, which is not on a lower rung")
    return edges, problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=str(pathlib.Path(__file__).resolve().parents[1]))
    parser.add_argument("--graph", action="store_true", help="print the includes between folders")
    args = parser.parse_args(argv)
    edges, problems = check(pathlib.Path(args.root))
    if args.graph:
        for (source, target), count in sorted(edges.items()):
            print(f"{source} -> {target}: {count}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
