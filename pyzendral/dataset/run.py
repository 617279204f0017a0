"""The training-image generator on Dask: the plan's items rendered by worker processes, a manifest kept.

``generate(plan, out_dir)`` starts a ``LocalCluster`` (one worker process per core, each with
one task thread, since the renderer takes one calling thread per process; the renderer's own
host threads do the work) or joins a running scheduler. Items are grouped by series and sent
in chunks, series after series, so that a worker loads a series once and renders many items
from it: the volume never travels, only item parameters and manifest rows do.

The manifest (``<out>/manifest.parquet``, one row per item, by ``n``) lists an item only after
its files were renamed into place, and is rewritten whole (to a temporary name, then renamed)
every few seconds and at the end. A worker that dies takes its chunk with it; the scheduler
hands the chunk to another worker, which renders those items again. A run started again with
the same plan skips every item the manifest lists whose files are all there: only the missing
ones are rendered. An output folder holding another plan's item under the same number is
refused before any work.
"""

import logging
import math
import os
import pathlib
import queue
import shutil
import signal
import sys
import time

from .plan import PARAMETERS, PlanError
from .render_item import EVENT_TOPIC, FILE_COLUMNS, PARTIAL_DIR, render_chunk

MANIFEST = "manifest.parquet"
DEFAULT_OUT = pathlib.Path("Save") / "RenderedImages" / "DLData"   # the training-image preset's folder
FLUSH_SECONDS = 3.0


class RunError(Exception):
    """A run that cannot start; the message is one line."""


def manifest_schema():
    import pyarrow as pa

    types = {"choice": pa.string(), "int": pa.int64(), "float": pa.float64(), "film": pa.list_(pa.int64()),
             "series": pa.string(), "path": pa.string(), "environment": pa.string()}
    fields = [pa.field("n", pa.int64()), pa.field("key", pa.string())]
    fields += [pa.field(name, types[kind]) for name, (kind, *_) in PARAMETERS.items()]
    fields += [pa.field("seed", pa.int64()), pa.field("reference_seed", pa.int64())]
    fields += [pa.field(column, pa.string()) for column in FILE_COLUMNS]
    fields += [pa.field("feature_planes", pa.bool_()), pa.field("render_seconds", pa.float64()),
               pa.field("worker", pa.string())]
    return pa.schema(fields)


def read_manifest(out_dir):
    """The manifest's rows ({n: row}); {} when there is none."""
    path = pathlib.Path(out_dir) / MANIFEST
    if not path.is_file():
        return {}
    import pyarrow.parquet as pq

    try:
        rows = pq.read_table(path).to_pylist()
    except Exception as error:   # pyarrow's own exception types
        raise RunError(f"{path} is not a readable manifest: {str(error).splitlines()[0] if str(error) else error}")
    return {row["n"]: row for row in rows}


def write_manifest(out_dir, rows):
    """Writes every row, by n, to a temporary name and renames it over the manifest."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    schema = manifest_schema()
    ordered = [rows[n] for n in sorted(rows)]
    table = pa.Table.from_pylist([{name: row.get(name) for name in schema.names} for row in ordered], schema=schema)
    path = pathlib.Path(out_dir) / MANIFEST
    temporary = path.with_name(f".{MANIFEST}.{os.getpid()}")
    pq.write_table(table, temporary)
    os.replace(temporary, path)
    return path


def complete(out_dir, row):
    """True when every file the row names is there."""
    return all(row.get(column) is None or (pathlib.Path(out_dir) / row[column]).is_file() for column in FILE_COLUMNS)


def split_done(plan, out_dir):
    """(rows already complete {n: row}, items still to render): the first from the manifest, kept when
    their files are there. RunError when the folder holds another plan's item under a planned n."""
    existing = read_manifest(out_dir)
    planned = {item.n: item for item in plan.items}
    done = {}
    for n, row in existing.items():
        item = planned.get(n)
        if item is not None and row.get("key") != item.key:
            raise RunError(f"{out_dir} holds item {n} of another plan (its parameters differ): "
                           "give another --out, or empty the folder")
        if complete(out_dir, row):
            done[n] = row
    return done, [item for item in plan.items if item.n not in done]


def prepare_resources(items):
    """The files the workers share, made once here: the phantom series and the studio environment."""
    resources = {}
    if any(item.params["series"] == "phantom" for item in items):
        from ..cli import ensure_phantom

        resources["phantom"] = os.path.abspath(ensure_phantom())
    if any(item.params["environment"] == "studio" for item in items):
        from ..environment import ensure_studio_environment

        resources["studio"] = os.path.abspath(ensure_studio_environment())
    return resources


def chunks(items, size):
    """Items grouped by series (in the order each series first appears), cut into chunks of ``size``."""
    by_series = {}
    for item in items:
        by_series.setdefault(item.params["series"], []).append(item)
    for group in by_series.values():
        for start in range(0, len(group), size):
            yield group[start:start + size]


def cpu_count():
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


class Progress:
    """Items done, items per second and the time left, on one line redrawn in place (on a
    terminal) or a line every tenth of the work (otherwise)."""

    def __init__(self, total, stream, width=30):
        self.total, self.stream, self.width = total, stream, width
        self.done = 0
        self.start = time.monotonic()
        self.tty = getattr(stream, "isatty", lambda: False)()
        self._last_draw = 0.0
        self._last_tenth = -1

    def advance(self, count=1):
        self.done += count
        self.draw()

    def line(self):
        elapsed = max(time.monotonic() - self.start, 1e-9)
        rate = self.done / elapsed
        left = (self.total - self.done) / rate if rate > 0 else float("nan")
        filled = int(self.width * self.done / self.total) if self.total else self.width
        eta = "--:--" if math.isnan(left) else _clock(left)
        return (f"[{'#' * filled}{'.' * (self.width - filled)}] {self.done}/{self.total} items  "
                f"{rate:.2f}/s  {_clock(elapsed)} elapsed  {eta} left")

    def draw(self, final=False):
        now = time.monotonic()
        if self.tty:
            if final or now - self._last_draw >= 0.2:
                self.stream.write("\r" + self.line() + ("\n" if final else ""))
                self.stream.flush()
                self._last_draw = now
            return
        tenth = self.done * 10 // self.total if self.total else 10
        if tenth != self._last_tenth:
            self._last_tenth = tenth
            self.stream.write(self.line() + "\n")
            self.stream.flush()


def _clock(seconds):
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60:d}:{rest % 60:02d}"


def _stop_on_sigterm():
    def handler(signum, frame):
        raise KeyboardInterrupt
    try:
        return signal.signal(signal.SIGTERM, handler)
    except ValueError:   # not the main thread
        return None


def start_client(workers=None, threads=None, scheduler=None):
    """(client, local cluster or None, worker count, cores per worker or None): a new local cluster of
    ``workers`` processes (default one per core) with one task thread each, or the running cluster at
    ``scheduler``. RunError (one line) for a scheduler out of reach."""
    from distributed import Client, LocalCluster

    if scheduler is not None:
        try:
            client = Client(scheduler, timeout="10s")
        except (OSError, TimeoutError, ValueError) as error:
            raise RunError(f"cannot reach the Dask scheduler at {scheduler}: {error}") from None
        # A worker of another machine is pinned by nobody but its owner.
        return client, None, len(client.scheduler_info().get("workers", {})), threads
    count = workers or cpu_count()
    cores = threads or max(1, cpu_count() // count)
    # Dask's own log stays quiet: a failure is one line of ours.
    cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True, scheduler_port=0,
                           dashboard_address="127.0.0.1:8787", silence_logs=logging.CRITICAL)
    try:
        return Client(cluster), cluster, count, cores
    except BaseException:
        cluster.close()
        raise


def generate(plan, out_dir=DEFAULT_OUT, workers=None, threads=None, scheduler=None, chunk=None, stream=None):
    """Renders the plan's missing items into ``out_dir``; the exit status (0 all done, 1 some item
    failed, 130 interrupted). RunError (one line) for a run that cannot start."""
    stream = stream or sys.stdout
    out = pathlib.Path(out_dir)
    if out.exists() and not out.is_dir():
        raise RunError(f"--out {out} is a file, not a folder")
    out.mkdir(parents=True, exist_ok=True)
    done, todo = split_done(plan, out)
    rows = dict(read_manifest(out))
    rows = {n: row for n, row in rows.items() if n in done or n not in {i.n for i in plan.items}}
    if not todo:
        write_manifest(out, rows)
        print(f"All {len(plan.items)} items are complete in {out}; nothing to render", file=stream, flush=True)
        return 0
    resources = prepare_resources(todo)

    from distributed import as_completed

    cluster = client = None
    previous_sigterm = _stop_on_sigterm()
    failures = []
    try:
        client, cluster, count, cores = start_client(workers, threads, scheduler)
        print(f"Dask dashboard: {client.dashboard_link}", file=stream, flush=True)
        size = chunk or max(1, min(8, math.ceil(len(todo) / (max(count, 1) * 4))))
        where = (f"{count} worker process{'es' if count != 1 else ''}" if scheduler is None else
                 f"the cluster at {scheduler} ({count} worker{'s' if count != 1 else ''} so far)")
        print(f"Rendering {len(todo)} of {len(plan.items)} items ({len(done)} already complete) into {out} "
              f"on {where}", file=stream, flush=True)

        events = queue.Queue()
        client.subscribe_topic(EVENT_TOPIC, lambda event: events.put(event[1]["row"]))
        options = {"cores": cores if scheduler is None or threads else None}
        futures = []
        for index, group in enumerate(chunks(todo, size)):
            payload = [{"n": item.n, "params": item.params, "key": item.key} for item in group]
            futures.append(client.submit(render_chunk, payload, os.path.abspath(out), resources, options,
                                         key=f"zendral-dataset-{group[0].n}-{os.getpid()}-{index}", pure=False,
                                         priority=-index))
        chunk_of = {future.key: [item.n for item in group] for future, group in zip(futures, chunks(todo, size))}
        progress = Progress(len(todo), stream)
        progress.draw()
        seen = set()
        last_flush = time.monotonic()

        def take(row):
            if row["n"] in seen:
                return
            seen.add(row["n"])
            rows[row["n"]] = row
            progress.advance()

        remaining = as_completed(futures)
        while not remaining.is_empty():
            for future in remaining.next_batch(block=False):
                if future.status == "finished":
                    for row in future.result():
                        take(row)
                else:
                    error = future.exception()
                    message = str(error).splitlines()[0] if str(error) else type(error).__name__
                    failures.append((chunk_of[future.key], message))
            while True:
                try:
                    take(events.get_nowait())
                except queue.Empty:
                    break
            if time.monotonic() - last_flush >= FLUSH_SECONDS:
                write_manifest(out, rows)
                last_flush = time.monotonic()
            time.sleep(0.1)
        progress.draw(final=True)
        write_manifest(out, rows)
        shutil.rmtree(out / PARTIAL_DIR, ignore_errors=True)
        elapsed = time.monotonic() - progress.start
        rendered = len(seen)
        print(f"Rendered {rendered} items in {elapsed:.1f} s ({60 * rendered / max(elapsed, 1e-9):.1f} items per "
              f"minute); manifest: {out / MANIFEST} ({len(rows)} items)", file=stream, flush=True)
        for numbers, message in failures:
            print(f"zendral: error: {_span(numbers)} failed: {message}", file=sys.stderr, flush=True)
        return 1 if failures else 0
    except KeyboardInterrupt:
        write_manifest(out, rows)
        print(f"\nInterrupted: {len(rows)} items complete in {out / MANIFEST}; run the same command again to "
              "render the rest", file=stream, flush=True)
        return 130
    finally:
        if previous_sigterm is not None:
            signal.signal(signal.SIGTERM, previous_sigterm)
        for target in (client, cluster):
            if target is not None:
                try:
                    target.close()
                except Exception:   # closing after an interrupt: nothing more to save
                    pass


def _span(numbers):
    return f"item {numbers[0]}" if len(numbers) == 1 else f"items {', '.join(map(str, numbers))}"


def check_plan(path):
    """The plan read and checked (before any work); RunError (one line) otherwise."""
    from .plan import read_plan

    try:
        return read_plan(path)
    except PlanError as error:
        raise RunError(str(error)) from None
