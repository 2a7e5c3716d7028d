#!/usr/bin/env python3
"""Writes examples/demo.mid: a short demo song for Velko's four voices.

Four bars of chords (three voices) under a melody (the fourth voice), at 100 bpm.
Run it again only to change the song; the .mid file is what the project ships.
"""
import os
import struct

PPQ = 480
TEMPO_US = 600000  # 100 bpm


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def track(events):
    """events: list of (tick, bytes); returns an MTrk chunk."""
    events = sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90))
    data = b""
    last = 0
    for tick, msg in events:
        data += vlq(tick - last) + msg
        last = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def note(events, start, length, key, vel):
    events.append((start, bytes([0x90, key, vel])))
    events.append((start + length, bytes([0x80, key, 64])))


def main():
    beat = PPQ
    bar = 4 * beat
    events = [(0, b"\xff\x51\x03" + TEMPO_US.to_bytes(3, "big")),
              (0, b"\xff\x58\x04\x04\x02\x18\x08")]
    chords = [(57, 60, 64), (53, 57, 60), (48, 52, 55), (55, 59, 62)]  # Am F C G
    for i, chord in enumerate(chords):
        for key in chord:
            note(events, i * bar, bar - beat // 4, key, 80)
    melody = [(76, 1), (74, 0.5), (72, 0.5), (71, 1), (72, 1),
              (69, 1.5), (72, 0.5), (77, 1), (76, 1),
              (79, 1), (76, 1), (72, 1), (74, 1),
              (74, 0.5), (76, 0.5), (74, 1), (71, 2)]
    t = 0
    for key, beats in melody:
        length = int(beats * beat)
        note(events, t, length - beat // 8, key, 100)
        t += length
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.mid")
    with open(out, "wb") as f:
        f.write(header + track(events))


if __name__ == "__main__":
    main()
