"""Click delays in a stereo 32-bit WAV recording: the left channel carries
the clicks as played, the right channel the same clicks after the path under
test. Prints the delay of each click in frames, one per line."""
import struct
import sys


def samples(path):
    data = open(path, "rb").read()
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"data":
            body = data[at + 8:at + 8 + size]
            frames = len(body) // 8
            return struct.unpack("<%di" % (2 * frames), body[:8 * frames])
        at += 8 + size
    return ()


def onsets(channel, threshold=2 ** 30):
    found, last = [], None
    for i, s in enumerate(channel):
        if abs(s) > threshold and (last is None or i - last > 4800):
            found.append(i)
            last = i
    return found


# Each click played is paired with the first click after the path that
# comes after it and before the next click played: a click the path lost
# (an underrun while the path starts) is left out instead of shifting every
# later pair by one click.
s = samples(sys.argv[1])
played, passed = onsets(s[0::2]), onsets(s[1::2])
missing = 0
for n, left in enumerate(played):
    end = played[n + 1] if n + 1 < len(played) else None
    right = next((r for r in passed if r >= left and (end is None or r < end)), None)
    if right is None:
        missing += 1
    else:
        print(right - left)
if missing:
    print("click_delay: %d of %d clicks did not come through the path" % (missing, len(played)), file=sys.stderr)
