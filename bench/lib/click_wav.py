"""Writes a stereo 32-bit 48 kHz WAV file of SECONDS seconds with a single-
sample click every quarter of a second, starting at a quarter of a second."""
import struct
import sys

path, seconds = sys.argv[1], float(sys.argv[2])
frames = int(48000 * seconds)
body = bytearray(frames * 8)
for at in range(12000, frames - 6000, 12000):
    struct.pack_into("<ii", body, at * 8, int(0.9 * 2 ** 31), int(0.9 * 2 ** 31))
header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVEfmt " + \
    struct.pack("<IHHIIHH", 16, 1, 2, 48000, 48000 * 8, 8, 32) + b"data" + struct.pack("<I", len(body))
open(path, "wb").write(header + bytes(body))
