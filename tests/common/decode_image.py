#!/usr/bin/python3
"""Decodes an image file with a decoder that is not ours and writes its pixels.

  decode_image.py pil PATH OUT   Pillow: prints "W H MODE [baseline]", writes the
                                 pixels (L or RGB, rows top first) to OUT
  decode_image.py cv PATH OUT    OpenCV: prints "W H CHANNELS", writes the pixels
                                 as OpenCV holds them (grey or B, G, R) to OUT

Exit status 0 when the file decoded, 1 otherwise (with the reason on stderr).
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
        data = im.convert(mode).tobytes()
        with open(out, "wb") as f:
            f.write(data)
        print(f"{im.width} {im.height} {mode}{extra}")


def with_opencv(path, out):
    import cv2
    img = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if img is None:
        raise RuntimeError("OpenCV could not read the file")
    channels = 1 if img.ndim == 2 else img.shape[2]
    with open(out, "wb") as f:
        f.write(img.tobytes())
    print(f"{img.shape[1]} {img.shape[0]} {channels}")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("pil", "cv"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        (with_pillow if sys.argv[1] == "pil" else with_opencv)(sys.argv[2], sys.argv[3])
    except Exception as e:  # any failure to decode is the answer
        print(f"decode failed: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
