#!/usr/bin/env python3
"""Renders an interface sound the slow, obvious way, written from the description of the
synthesizer rather than from its C++: every step in single precision (each result rounded to a
32-bit float), the functions of the float library taken as correctly rounded.

It made the golden waveform the synthesis test compares with. Run it again only when the
sound itself is meant to change:

    render_reference.py > confirm.txt
"""

import math
import struct

RATE = 44100


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def samples(ms):
    return max(0, ms * RATE // 1000)


TWO_PI = f32(2 * math.pi)
PI = f32(math.pi)


def render_note(out, start_ms, frequency, gain):
    s0 = samples(start_ms)
    end = min(len(out), s0 + 3969)
    p1 = p2 = p3 = psub = lp = f32(0.0)
    seed = 0 if not frequency > 0 else min(int(frequency), 0xFFFFFFFF)
    x = ((seed * 0x9E3779B1) & 0xFFFFFFFF) ^ start_ms ^ 0x9E3779B9
    w1 = f32(TWO_PI * frequency)
    w2 = f32(f32(2.4) * w1)
    w3 = f32(f32(3.9) * w1)
    wsub = f32(f32(0.5) * w1)
    for i in range(s0, end):
        t = f32(f32(i - s0) / f32(RATE))

        def decay(scale, tau):
            return f32(f32(scale) * f32(math.exp(f32(-t / f32(tau)))))

        u = f32(1 + f32(f32(0.16) * f32(math.exp(f32(-t / f32(0.005))))))
        a1 = f32(math.exp(f32(-t / f32(0.038))))
        a2 = decay(0.22, 0.014)
        a3 = decay(0.05, 0.007)
        asub = decay(0.55, 0.020)
        anoise = f32(math.exp(f32(-t / f32(0.0025))))
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        n = f32(f32(float(x)) * 2.0 ** -31)
        lp = f32(lp + f32(f32(0.25) * f32(f32(n - 1) - lp)))

        def advance(phase, w):
            return f32(math.fmod(f32(phase + f32(f32(u * w) / f32(RATE))), TWO_PI))

        p1, p2, p3, psub = advance(p1, w1), advance(p2, w2), advance(p3, w3), advance(psub, wsub)
        if t < f32(0.0012):
            attack = f32(f32(0.5) - f32(f32(0.5) * f32(math.cos(f32(f32(PI * t) / f32(0.0012))))))
        else:
            attack = f32(1.0)
        body = f32(a1 * f32(math.sin(p1)))
        body = f32(body + f32(a2 * f32(math.sin(p2))))
        body = f32(body + f32(a3 * f32(math.sin(p3))))
        body = f32(body + f32(asub * f32(math.sin(psub))))
        body = f32(body + f32(f32(anoise * f32(0.18)) * lp))
        out[i] = f32(out[i] + f32(body * f32(attack * f32(gain))))


def reverb(dry, mix, tail_ms):
    dry.extend([f32(0.0)] * samples(tail_ms))
    n = len(dry)
    wet = [f32(0.0)] * n
    for delay in (1031, 1123, 1237, 1327):
        line = [f32(0.0)] * delay
        lp = f32(0.0)
        for i in range(n):
            y = line[i % delay]
            lp = f32(f32(f32(0.38) * lp) + f32(f32(0.62) * y))
            line[i % delay] = f32(f32(f32(0.7) * lp) + dry[i])
            wet[i] = f32(wet[i] + f32(f32(0.25) * y))
    for delay in (347, 113):
        line = [f32(0.0)] * delay
        for i in range(n):
            s = line[i % delay]
            v = wet[i]
            line[i % delay] = f32(f32(f32(0.5) * s) + v)
            wet[i] = f32(s - f32(f32(0.5) * v))
    for i in range(n):
        dry[i] = f32(dry[i] + f32(f32(mix) * wet[i]))


def render(notes, level, mix, tail_ms):
    out = [f32(0.0)] * (samples(max(start + 90 for start, _, _ in notes)) if notes else 0)
    for start, frequency, gain in notes:
        render_note(out, start, f32(frequency), f32(gain))
    if mix > 0:
        reverb(out, f32(mix), tail_ms)
    peak = max((abs(s) for s in out), default=0.0)
    if peak > 0:
        factor = f32(f32(level) / peak)
        out = [f32(s * factor) for s in out]
    n = len(out)
    m = min(n, 529)
    for k in range(m):
        f = f32(f32(m - 1 - k) / f32(m))
        out[n - m + k] = f32(out[n - m + k] * f32(f * f))
    if n > 0:
        out[0] = f32(0.0)
    return [int(f32(min(max(s, -1.0), 1.0) * f32(32767.0))) for s in out]


if __name__ == "__main__":
    # The "Confirm" click: two overlapping struck tones and the short reverb of the clicks.
    pcm = render([(0, 220.0, 0.7), (45, 293.66, 1.0)], 0.19, 0.06, 80)
    print("# Confirm click, 44.1 kHz mono 16-bit, %d samples, 16 a line" % len(pcm))
    for at in range(0, len(pcm), 16):
        print(" ".join(str(v) for v in pcm[at:at + 16]))
