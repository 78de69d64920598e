#!/usr/bin/env python3
"""Write a copy of a bootstrapper with one byte of its embedded stream changed.

    damage_stream.py SETUP.exe STREAM.xz OUTPUT.exe

The demo, the console test and the Windows tests all need a package that
fails its proof; they all make it here, the same way: the byte in the middle
of the stream, found in the image by the 64 bytes that start there.
"""
import sys


def main():
    image_path, stream_path, output_path = sys.argv[1:4]
    image = bytearray(open(image_path, "rb").read())
    stream = open(stream_path, "rb").read()
    middle = len(stream) // 2
    at = image.find(stream[middle:middle + 64])
    if at < 0:
        sys.exit("damage_stream: the stream is not in %s" % image_path)
    image[at] ^= 0x20
    with open(output_path, "wb") as out:
        out.write(image)


if __name__ == "__main__":
    main()
