#!/usr/bin/python3
"""Decodes image files with a decoder that is not ours and writes their pixels.

  decode_image.py pil PATH...   Pillow: the pixels (L or RGB, rows top first)
  decode_image.py cv PATH...    OpenCV: the pixels as OpenCV holds them
                                (grey, or B, G, R)

For each PATH the pixels go to PATH.<decoder>.pixels and one line is printed:
"W H MODE" (Pillow's mode, with " baseline" or " extended" for JPEG; OpenCV's
channel count), or "error <reason>" when the file did not decode.
"""
import sys


def with_pillow(path, out):
    from PIL import Image
    with Image.open(path) as im:
        im.load()
        extra = ""
        if im.format == "JPEG":
            # Baseline tables hold 8-bit entries only.
            tables = getattr(im, "quantization", {}) or {}
            baseline = all(max(t) <= 255 for t in tables.values())
            extra = " baseline" if baseline else " extended"
        mode = im.mode if im.mode in ("L", "RGB") else "RGB"
        with open(out, "wb") as f:
            f.write(im.convert(mode).tobytes())
        return f"{im.width} {im.height} {mode}{extra}"


def with_opencv(path, out):
    import cv2
    img = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if img is None:
        raise RuntimeError("OpenCV could not read the file")
    channels = 1 if img.ndim == 2 else img.shape[2]
    with open(out, "wb") as f:
        f.write(img.tobytes())
    return f"{img.shape[1]} {img.shape[0]} {channels}"


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("pil", "cv"):
        print(__doc__, file=sys.stderr)
        return 2
    decoder = with_pillow if sys.argv[1] == "pil" else with_opencv
    for path in sys.argv[2:]:
        try:
            print(decoder(path, f"{path}.{sys.argv[1]}.pixels"))
        except Exception as e:  # any failure to decode is the answer
            print(f"error {e}".replace("\n", " "))
    return 0


if __name__ == "__main__":
    sys.exit(main())
