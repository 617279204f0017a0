"""How fast the browser viewer answers the hand: from a mouse move to the first image on the page
that shows it, for ray casting and for the realistic renderer, in headless Chromium driven as the
viewer's browser tests drive it (tests/python/viewer_harness.py), on the real CT by default.

    .venv/bin/python bench/viewer_latency.py [SERIES] [--drags N] [--screenshot docs/images/viewer.png]

Prints the median and the 95th percentile per renderer and writes bench/results/viewer_latency.json.
The page measures each latency itself (performance.now() at the move, and again once the frame's
image is drawn); the window is Chromium's 800 x 600 with the tool bar over the image.
"""

import argparse
import json
import pathlib
import sys
import tempfile
import time

import numpy as np

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python"))

from viewer_harness import ViewerServer, chromium, drag, wait_for_frame  # noqa: E402

REAL_CT = REPO.parent / "shared" / "data" / "ct_pancreas_philips"


def measure(driver, renderer, drags, moves, pause):
    from selenium.webdriver.support.select import Select

    Select(driver.find_element("id", "renderer")).select_by_value(renderer)
    wait_for_frame(driver, lambda h: h["view"]["renderer"] == renderer and h["passes"] >= 1, timeout=300)
    width = driver.execute_script("return window.innerWidth")
    for n in range(drags):
        direction = 1 if n % 2 == 0 else -1
        drag(driver, direction * width // 3, 0, steps=moves, pause=pause)
        time.sleep(0.3)
    wait_for_frame(driver, lambda h: not h["interactive"], timeout=300)
    return driver.execute_script(f"return window.zendral.latencies.{renderer}")


def summary(values):
    values = np.asarray(values, float)
    return {"moves": int(values.size), "median_ms": round(float(np.median(values)), 1),
            "p95_ms": round(float(np.percentile(values, 95)), 1), "max_ms": round(float(values.max()), 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("series", nargs="?", default=str(REAL_CT))
    parser.add_argument("--drags", type=int, default=6, help="drags per renderer (default: %(default)s)")
    parser.add_argument("--moves", type=int, default=20, help="mouse moves per drag (default: %(default)s)")
    parser.add_argument("--pause", type=float, default=0.04, help="seconds between moves (default: %(default)s)")
    parser.add_argument("--screenshot", metavar="PNG", help="save the browser's screenshot of the turned CT here")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        server = ViewerServer(args.series, scratch)
        driver = chromium(scratch)
        try:
            driver.get(server.url)
            wait_for_frame(driver, timeout=300)
            if args.screenshot:
                drag(driver, 110, 40, steps=10)
                wait_for_frame(driver, lambda h: h["final"] and h["view"]["azimuth"] != 0, timeout=300)
                driver.save_screenshot(args.screenshot)
                print(f"Wrote {args.screenshot}")
            size = driver.execute_script("return [window.innerWidth, window.innerHeight]")
            results = {"series": pathlib.Path(args.series).name, "window": size}
            for renderer in ("raycasting", "realistic"):
                results[renderer] = summary(measure(driver, renderer, args.drags, args.moves, args.pause))
                coarse = driver.execute_script("return window.zendral.lastHeader")
                results[renderer]["full_pass_ms"] = coarse["ms"]
        finally:
            driver.quit()
            server.stop()
    out = REPO / "bench" / "results" / "viewer_latency.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(results, indent=2) + "\n")
    print(f"{results['series']}, page {size[0]} x {size[1]}: mouse move to image")
    for renderer in ("raycasting", "realistic"):
        r = results[renderer]
        print(f"  {renderer:10s} median {r['median_ms']:7.1f} ms   95th percentile {r['p95_ms']:7.1f} ms"
              f"   ({r['moves']} moves; a full-size pass {r['full_pass_ms']} ms)")
    print(f"Wrote {out}")


if __name__ == "__main__":
    main()
