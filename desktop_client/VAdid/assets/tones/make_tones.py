#!/usr/bin/env python3
"""Makes the ring and information tones from their recipes (recipes.json).

Usage: make_tones.py RECIPES OUT_DIR     writes every tone under OUT_DIR
       make_tones.py --list RECIPES       prints the relative file names, one a line

Every tone is 16-bit PCM, mono, at the recipes' sample rate, scaled to its recipe's peak and
starting and ending on silence, so that a player may loop it without a click. The output
depends only on the recipes: two runs write the same bytes.

Recipe kinds:
  chime  notes (onset s, frequency Hz, velocity) played with a set of partials
         (frequency ratio, amplitude, decay time constant s), an attack ramp and an optional
         tremolo (rate Hz, depth);
  plan   a tone plan: the given frequencies summed, switched on and off by a cadence of
         alternating on/off times (s) that repeats; each on time has raised-cosine ramps;
  noise  knocks: seeded white noise through a one-pole low-pass, each hit with an
         exponential decay, plus damped body partials (frequency Hz, amplitude, decay s).
"""
import json
import math
import os
import random
import struct
import sys
import wave

END_FADE = 0.02  # seconds of fade at the end of every tone


class RecipeError(Exception):
    pass


def db_to_amplitude(db):
    return 10.0 ** (db / 20.0)


def check_frequency(name, frequency, rate):
    if not 0.0 < frequency < rate / 2.0:
        raise RecipeError("%s: frequency %.1f Hz outside (0, %d) Hz" % (name, frequency, rate // 2))


def make_chime(name, recipe, rate, count):
    out = [0.0] * count
    attack = recipe.get("attack", 0.003)
    tremolo = recipe.get("tremolo")
    for onset, frequency, velocity in recipe["notes"]:
        start = int(round(onset * rate))
        if not 0 <= start < count:
            raise RecipeError("%s: note at %.3f s outside the tone" % (name, onset))
        for ratio, amplitude, decay in recipe["partials"]:
            f = frequency * ratio
            check_frequency(name, f, rate)
            # A partial ends where it has decayed below -80 dB.
            length = min(count - start, int(decay * 9.3 * rate) + 1)
            w = 2.0 * math.pi * f / rate
            a = amplitude * velocity
            for i in range(length):
                t = i / rate
                env = math.exp(-t / decay)
                if t < attack:
                    env *= t / attack
                out[start + i] += a * env * math.sin(w * i)
    if tremolo:
        tr_rate, depth = tremolo
        w = 2.0 * math.pi * tr_rate / rate
        for i in range(count):
            out[i] *= 1.0 - depth * 0.5 * (1.0 - math.cos(w * i))
    return out


def plan_segments(name, recipe, rate, count):
    """The on-intervals of a tone plan as (first sample, end sample)."""
    cadence = recipe["cadence"]
    repeat = recipe.get("repeat", 1)
    if not cadence or len(cadence) % 2 or repeat < 1 or min(cadence) <= 0:
        raise RecipeError("%s: a cadence needs pairs of positive on and off times" % name)
    total = int(round(sum(cadence) * repeat * rate))
    if total != count:
        raise RecipeError("%s: cadence lasts %d samples, the tone %d" % (name, total, count))
    segments = []
    t = 0.0
    for _ in range(repeat):
        for index, seconds in enumerate(cadence):
            if index % 2 == 0:
                segments.append((int(round(t * rate)), int(round((t + seconds) * rate))))
            t += seconds
    return segments


def make_plan(name, recipe, rate, count):
    out = [0.0] * count
    ramp = max(1, int(round(recipe.get("ramp", 0.005) * rate)))
    frequencies = recipe["frequencies"]
    for f in frequencies:
        check_frequency(name, f, rate)
    for first, end in plan_segments(name, recipe, rate, count):
        length = end - first
        for i in range(length):
            # Phase runs from the start of each burst, as a tone generator switched on.
            s = sum(math.sin(2.0 * math.pi * f * i / rate) for f in frequencies)
            edge = min(i, length - 1 - i)
            if edge < ramp:
                s *= 0.5 * (1.0 - math.cos(math.pi * edge / ramp))
            out[first + i] = s
    return out


def make_noise(name, recipe, rate, count):
    out = [0.0] * count
    rng = random.Random(recipe["seed"])
    decay = recipe["decay"]
    # One-pole low-pass: y += k * (x - y).
    k = 1.0 - math.exp(-2.0 * math.pi * recipe["lowpass_hz"] / rate)
    for onset, strength in recipe["hits"]:
        start = int(round(onset * rate))
        if not 0 <= start < count:
            raise RecipeError("%s: hit at %.3f s outside the tone" % (name, onset))
        length = min(count - start, int(decay * 9.3 * rate) + 1)
        y = 0.0
        for i in range(length):
            y += k * (rng.uniform(-1.0, 1.0) - y)
            out[start + i] += strength * y * math.exp(-i / (decay * rate))
        for frequency, amplitude, body_decay in recipe.get("body", []):
            check_frequency(name, frequency, rate)
            blen = min(count - start, int(body_decay * 9.3 * rate) + 1)
            w = 2.0 * math.pi * frequency / rate
            for i in range(blen):
                out[start + i] += (strength * amplitude * math.exp(-i / (body_decay * rate))
                                   * math.sin(w * i))
    return out


MAKERS = {"chime": make_chime, "plan": make_plan, "noise": make_noise}


def render(tone, rate):
    """The tone's samples as 16-bit integers."""
    name = tone["file"]
    count = int(round(tone["duration"] * rate))
    kinds = [k for k in MAKERS if k in tone]
    if len(kinds) != 1 or count <= 0:
        raise RecipeError("%s: a tone needs a duration and exactly one of %s"
                          % (name, ", ".join(sorted(MAKERS))))
    samples = MAKERS[kinds[0]](name, tone[kinds[0]], rate, count)
    fade = int(END_FADE * rate)
    for i in range(min(fade, count)):
        samples[count - 1 - i] *= i / fade
    samples[0] = 0.0
    peak = max(abs(s) for s in samples)
    if peak == 0.0:
        raise RecipeError("%s: the recipe gives silence" % name)
    target = db_to_amplitude(tone["peak_dbfs"]) * 32767.0
    if target > 32767.0 * db_to_amplitude(-1.0):
        raise RecipeError("%s: peak %.1f dBFS above -1 dBFS" % (name, tone["peak_dbfs"]))
    scale = target / peak
    return [int(round(s * scale)) for s in samples]


def write_wav(path, rate, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))
    os.replace(tmp, path)


def load(path):
    with open(path, encoding="utf-8") as f:
        recipes = json.load(f)
    names = [t["file"] for t in recipes["tones"]]
    for name in names:
        if os.path.isabs(name) or ".." in name.split("/") or not name.endswith(".wav"):
            raise RecipeError("%s: not a relative .wav path" % name)
    if len(set(names)) != len(names):
        raise RecipeError("a file name is given twice")
    return recipes


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "--list":
            for tone in load(argv[2])["tones"]:
                print(tone["file"])
            return 0
        if len(argv) != 3:
            print(__doc__, file=sys.stderr)
            return 2
        recipes = load(argv[1])
        rate = recipes["sample_rate"]
        for tone in recipes["tones"]:
            write_wav(os.path.join(argv[2], tone["file"]), rate, render(tone, rate))
        return 0
    except (RecipeError, KeyError, TypeError, ValueError, OSError) as e:
        print("make_tones: %s" % (e if not isinstance(e, KeyError) else "missing key %s" % e),
              file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
