#!/usr/bin/env python3
"""Writes a small folder tree of generated one-shots and loops (16-bit WAV) for
screenshots and trying the app: kicks, snares, hats, bass and chord loops at a few
tempi and keys. Standard library only.   usage: demo-samples.py OUT_DIR"""
import math, os, random, struct, sys, wave

RATE = 44100
rng = random.Random(7)

def write(path, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    peak = max(1e-9, max(abs(s) for s in samples))
    gain = 0.89 / peak
    with wave.open(path, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(s * gain * 32767)) for s in samples))

def env(i, n, attack, decay):
    t = i / RATE
    a = min(1.0, t / attack) if attack > 0 else 1.0
    return a * math.exp(-t / decay)

def kick(pitch, decay):
    n = int(RATE * 0.6); out = []; phase = 0.0
    for i in range(n):
        t = i / RATE
        f = pitch + 110 * math.exp(-t * 35)
        phase += 2 * math.pi * f / RATE
        out.append(math.sin(phase) * env(i, n, 0.001, decay))
    return out

def noise_hit(length, decay, tone=0.0, tone_hz=190.0, bright=1.0):
    n = int(RATE * length); out = []; prev = 0.0
    for i in range(n):
        x = rng.uniform(-1, 1)
        hp = x - prev * (1.0 - bright * 0.5); prev = x
        s = hp + tone * math.sin(2 * math.pi * tone_hz * i / RATE)
        out.append(s * env(i, n, 0.0005, decay))
    return out

NOTE = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}

def hz(midi):
    return 440.0 * 2 ** ((midi - 69) / 12)

def bass_loop(bpm, key_root, bars):
    beat = 60.0 / bpm; n = int(RATE * beat * 4 * bars); out = [0.0] * n
    pattern = [0, 0, 7, 0, 5, 0, 3, 7]
    step = beat / 2
    for k in range(int(bars * 8)):
        start = int(k * step * RATE); f = hz(36 + key_root + pattern[k % 8])
        for i in range(int(step * RATE * 0.9)):
            if start + i >= n: break
            t = i / RATE
            s = math.sin(2 * math.pi * f * t) + 0.3 * math.sin(4 * math.pi * f * t)
            out[start + i] += s * math.exp(-t * 6)
    return out

def drum_loop(bpm, bars):
    beat = 60.0 / bpm; n = int(RATE * beat * 4 * bars); out = [0.0] * n
    k = kick(50, 0.18); s = noise_hit(0.25, 0.06, 0.5); h = noise_hit(0.08, 0.02, 0.0, bright=2.0)
    def add(sample, at, gain):
        start = int(at * RATE)
        for i, v in enumerate(sample):
            if start + i < n: out[start + i] += v * gain
    for b in range(bars * 4):
        t = b * beat
        add(k if b % 2 == 0 else s, t, 1.0)
        add(h, t, 0.3); add(h, t + beat / 2, 0.2)
    return out

def chord_loop(bpm, key_root, bars):
    beat = 60.0 / bpm; n = int(RATE * beat * 4 * bars); out = [0.0] * n
    for c, degrees in enumerate([(0, 4, 7), (5, 9, 12), (7, 11, 14), (0, 4, 7)]):
        start = int(c * beat * 4 * bars / 4 * RATE); length = int(beat * 4 * bars / 4 * RATE)
        for i in range(length):
            if start + i >= n: break
            t = i / RATE
            s = sum(math.sin(2 * math.pi * hz(60 + key_root + d) * t) for d in degrees)
            out[start + i] += s * min(1.0, t / 0.02) * math.exp(-t * 1.5)
    return out

def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "demo-samples"
    for i in range(6):
        write(f"{root}/Drums/Kicks/Kick {i + 1:02d}.wav", kick(40 + 6 * i, 0.12 + 0.05 * i))
        write(f"{root}/Drums/Snares/Snare {i + 1:02d}.wav", noise_hit(0.3, 0.05 + 0.02 * i, 0.4, 170 + 15 * i))
        write(f"{root}/Drums/Hats/Closed Hat {i + 1:02d}.wav", noise_hit(0.12, 0.015 + 0.006 * i, bright=2.0))
    for bpm in (92, 126, 140):
        write(f"{root}/Loops/Drum Loop {bpm} BPM.wav", drum_loop(bpm, 2))
    for name, bpm in (("A", 100), ("D", 124), ("F", 86)):
        write(f"{root}/Loops/Bass Loop {bpm} BPM {name}min.wav", bass_loop(bpm, NOTE[name], 2))
        write(f"{root}/Loops/Keys Chords {bpm} BPM {name}.wav", chord_loop(bpm, NOTE[name], 2))

if __name__ == "__main__":
    main()
