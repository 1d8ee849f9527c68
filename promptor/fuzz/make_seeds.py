#!/usr/bin/env python3
"""Writes the seed corpus of promptor_packet_fuzz: typical sessions and a few malformed streams."""
import os
import struct
import sys

if any(arg in ("--help", "-h") for arg in sys.argv[1:]):
    print("usage: make_seeds.py\n" + __doc__.strip() + "\nThe seeds go to promptor/fuzz/corpus/packets/.")
    sys.exit(0)

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "packets")
os.makedirs(here, exist_ok=True)


def pkt(code, data=b"", declared=None):
    return struct.pack("<II", code, len(data) if declared is None else declared) + data


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


begin = pkt(1, struct.pack("<HQ", 1, 0x20000010))
end = pkt(2)
seeds = {
    "verify_pin": begin + pkt(3, u32(0)) + pkt(4) + pkt(6, u32(0)) + end,
    "change_retry_finish": begin + pkt(3, u32(2)) + pkt(4) + pkt(5, u32(3)) + pkt(4) + pkt(6, u32(2)) + end,
    "wait_dialog": begin + pkt(7, u32(5) + b"0=../x.gif|2=30|5=500\0") + pkt(8) + pkt(9) + pkt(6, u32(1)) + end,
    "list": begin + pkt(10, u32(0) + b"c1\nc2\n\0") + pkt(11) + end + begin + pkt(10, u32(7) + b"a\n\0") + pkt(11),
    "message": begin + pkt(14, u32(49) + "警告".encode() + b"\0InitDev_Tip\0") + pkt(14, u32(0) + b"T") + end,
    "state_errors": pkt(3, u32(0)) + begin + pkt(12),
    "bad_lengths": begin + pkt(3, b"", declared=10241),
    "short_and_trailing": pkt(1, b"\1") + pkt(3) + pkt(4)[:5],
    "key_removed": b"\1" + begin[1:] + pkt(3, u32(1)) + pkt(4) * 6,
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
