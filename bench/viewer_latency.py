"""How fast the browser viewer answers the hand: from a mouse move to the first image on the page
that shows it, for ray casting and for the realistic renderer, in headless Chromium driven as the
viewer's browser tests drive it (tests/python/viewer_harness.py), on the real CT by default; and,
for the realistic renderer, how close the page's image is to the converged one after 3 s at rest.

    .venv/bin/python bench/viewer_latency.py [SERIES] [--drags N] [--renderers realistic]
                                             [--screenshot docs/images/viewer.png]

Prints the median and the 95th percentile per renderer and writes bench/results/viewer_latency.json.
The page measures each latency itself (performance.now() at the move, and again once the frame's
image is drawn). The window is sized so that the image on the page is 800 x 457 pixels, whatever
panels the page puts around it.

Rest state: the drags end, and 3 s later the image on the page (the canvas, read back as PNG) is
compared with the same view's converged image (the final frame of the viewer's pass target) by the
relative MSE of the denoising literature, mean((a - b)^2 / (b^2 + 0.01)) over the RGB values in
[0, 1], over the whole image and over the volume's pixels alone (those where the converged image is
not the background's colour: a large background flatters the whole image's figure), and by the
plain ratio sum((a - b)^2) / sum(b^2).
"""

import argparse
import base64
import io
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
IMAGE_SIZE = (800, 457)
REST_SECONDS = 3.0


def relative_mse(image, reference):
    """{"rel_mse": mean((a - b)^2 / (b^2 + 0.01)), "rel_mse_volume": the same over the pixels that are
    not the background's colour (the reference's corner), "rel_mse_ratio": sum((a - b)^2) / sum(b^2)}
    of two RGB images in bytes."""
    a = np.asarray(image, float)[..., :3] / 255.0
    b = np.asarray(reference, float)[..., :3] / 255.0
    squared = (a - b) ** 2
    relative = squared / (b * b + 0.01)
    volume = np.abs(b - b[0, 0]).max(axis=2) > 4 / 255
    return {"rel_mse": round(float(relative.mean()), 5),
            "rel_mse_volume": round(float(relative[volume].mean()) if volume.any() else 0.0, 5),
            "rel_mse_ratio": round(float(squared.sum() / max((b * b).sum(), 1e-12)), 5)}


def page_image(driver):
    """The 3-D image on the page as it is drawn now: the canvas read back as PNG, [H, W, 3]."""
    from PIL import Image

    url = driver.execute_script("return document.getElementById('image').toDataURL('image/png')")
    return np.asarray(Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGB"))


def fit_window(driver, size=IMAGE_SIZE):
    """Resizes the browser so that the page's image canvas is ``size`` CSS pixels."""
    for _ in range(4):
        width, height = driver.execute_script(
            "const r = document.getElementById('image').getBoundingClientRect(); return [r.width, r.height]")
        if (round(width), round(height)) == tuple(size):
            return
        window = driver.get_window_size()
        driver.set_window_size(window["width"] + size[0] - round(width), window["height"] + size[1] - round(height))
        time.sleep(0.6)   # the page sends its new size after the resizing settles


def choose_renderer(driver, renderer):
    from selenium.webdriver.support.select import Select

    Select(driver.find_element("id", "renderer")).select_by_value(renderer)
    wait_for_frame(driver, lambda h: h["view"]["renderer"] == renderer and h["passes"] >= 1, timeout=300)


def measure(driver, renderer, drags, moves, pause):
    """The latencies of ``drags`` drags; returns them and the time the last drag ended."""
    width = driver.execute_script("return document.getElementById('image').clientWidth")
    ended = time.monotonic()
    for n in range(drags):
        direction = 1 if n % 2 == 0 else -1
        drag(driver, direction * width // 3, 0, steps=moves, pause=pause)
        ended = time.monotonic()
        if n + 1 < drags:
            time.sleep(0.3)
    return driver.execute_script(f"return window.zendral.latencies.{renderer}"), ended


def rest_state(driver, ended):
    """The page's image 3 s after the hand stopped, the converged image of that view, and how far apart."""
    time.sleep(max(0.0, ended + REST_SECONDS - time.monotonic()))
    at_rest = page_image(driver)
    header = driver.execute_script("return window.zendral.lastHeader")
    final = wait_for_frame(driver, lambda h: h["final"] and not h["interactive"], timeout=3600)
    time.sleep(0.2)
    converged = page_image(driver)
    return {"rest_seconds": REST_SECONDS, "rest_passes": header["passes"],
            "rest_denoised": bool(header.get("denoised", False)), "converged_passes": final["passes"],
            **relative_mse(at_rest, converged)}, at_rest, converged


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
    parser.add_argument("--renderers", nargs="+", default=["raycasting", "realistic"],
                        choices=["raycasting", "realistic"], help="the renderers to measure (default: both)")
    parser.add_argument("--passes", type=int, help="the viewer's pass target, the converged image's passes "
                                                   "(default: the viewer's own)")
    parser.add_argument("--out", default=str(REPO / "bench" / "results" / "viewer_latency.json"),
                        help="the JSON file written (default: %(default)s)")
    parser.add_argument("--save-images", metavar="FOLDER", help="save the rest-state and converged images here")
    parser.add_argument("--screenshot", metavar="PNG", help="save the browser's screenshot of the turned CT here")
    args = parser.parse_args()

    options = ["--passes", str(args.passes)] if args.passes else []
    with tempfile.TemporaryDirectory() as scratch:
        server = ViewerServer(args.series, scratch, *options)
        driver = chromium(scratch)
        try:
            driver.get(server.url)
            wait_for_frame(driver, timeout=300)
            fit_window(driver)
            wait_for_frame(driver, lambda h: h["final"] and (h["width"], h["height"]) == IMAGE_SIZE, timeout=300)
            if args.screenshot:
                drag(driver, 110, 40, steps=10)
                wait_for_frame(driver, lambda h: h["final"] and h["view"]["azimuth"] != 0, timeout=300)
                driver.save_screenshot(args.screenshot)
                print(f"Wrote {args.screenshot}")
            results = {"series": pathlib.Path(args.series).name, "image": list(IMAGE_SIZE)}
            for renderer in args.renderers:
                choose_renderer(driver, renderer)
                latencies, ended = measure(driver, renderer, args.drags, args.moves, args.pause)
                results[renderer] = summary(latencies)
                if renderer == "realistic":
                    rest, at_rest, converged = rest_state(driver, ended)
                    results[renderer].update(rest)
                    if args.save_images:
                        from PIL import Image

                        folder = pathlib.Path(args.save_images)
                        folder.mkdir(parents=True, exist_ok=True)
                        Image.fromarray(at_rest).save(folder / "rest.png")
                        Image.fromarray(converged).save(folder / "converged.png")
                else:
                    wait_for_frame(driver, lambda h: h["final"], timeout=300)
                results[renderer]["full_pass_ms"] = driver.execute_script("return window.zendral.lastHeader")["ms"]
        finally:
            driver.quit()
            server.stop()
    out = pathlib.Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(results, indent=2) + "\n")
    print(f"{results['series']}, image {IMAGE_SIZE[0]} x {IMAGE_SIZE[1]}: mouse move to image")
    for renderer in args.renderers:
        r = results[renderer]
        print(f"  {renderer:10s} median {r['median_ms']:7.1f} ms   95th percentile {r['p95_ms']:7.1f} ms"
              f"   ({r['moves']} moves; a full-size pass {r['full_pass_ms']} ms)")
        if "rel_mse" in r:
            print(f"  {'':10s} after {r['rest_seconds']:.0f} s at rest ({r['rest_passes']} passes"
                  f"{', denoised' if r['rest_denoised'] else ''}): relative MSE {r['rel_mse']:.4f}"
                  f" (the volume's pixels {r['rel_mse_volume']:.4f}, ratio of sums {r['rel_mse_ratio']:.4f}) against {r['converged_passes']} passes")
    print(f"Wrote {out}")


if __name__ == "__main__":
    main()
