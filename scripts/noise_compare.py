"""Writes a clean photograph and a copy with seeded Gaussian noise as binary PPM files and
prints OpenCV's fastNlMeansDenoisingColored on the noisy copy (PSNR against the clean one and
its time), for comparison with the filter export on the same files.
Usage: noise_compare.py PHOTO.png SIGMA OUTDIR   (run with the system python3, which has cv2)"""
import os
import sys
import time

import cv2
import numpy as np

photo, sigma, outdir = sys.argv[1], float(sys.argv[2]), sys.argv[3]
clean = cv2.cvtColor(cv2.imread(photo, cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
rng = np.random.default_rng(1234)
noisy = np.clip(np.rint(clean + rng.normal(0, sigma, clean.shape)), 0, 255).astype(np.uint8)


def write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]))
        f.write(rgb.tobytes())


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse)


write_ppm(os.path.join(outdir, "clean.ppm"), clean)
write_ppm(os.path.join(outdir, "noisy.ppm"), noisy)
cv2.setNumThreads(os.cpu_count())
times = []
for _ in range(2):
    t0 = time.perf_counter()
    out = cv2.fastNlMeansDenoisingColored(noisy, None, sigma, sigma, 7, 21)
    times.append((time.perf_counter() - t0) * 1000)
print(f"{'OpenCV fastNlMeansDenoisingColored':34} {psnr(out, clean):8.2f} {times[0]:10.1f} {times[1]:10.1f}")
