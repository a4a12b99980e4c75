"""The made tones: the names the program asks for, their format, level, length and cadence,
and a second run of the generator that writes the same bytes."""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

SHARE = os.environ.get("ORVY_SHARE_DIR", "")
GENERATOR = os.environ.get("ORVY_TONE_GENERATOR", "")
RECIPES = os.environ.get("ORVY_TONE_RECIPES", "")

# What the settings library and the audio manager open.
EXPECTED_FILES = {
    "ringtones/Dreiklanggong.wav", "ringtones/Glockenspiel.wav", "ringtones/Marimba.wav",
    "ringtones/Suitcase_1.wav", "ringtones/Suitcase_2.wav", "ringtones/Vibraphone_1.wav",
    "ringtones/Vibraphone_2.wav", "ringtones/Vibraphone_3.wav",
    "infotones/ringback.wav", "infotones/busy.wav", "infotones/knock.wav",
    "infotones/Call-Waiting-Short.wav", "infotones/Call-Waiting-Long.wav",
    "infotones/ringback2.wav",
}
RATE = 16000
MAX_PEAK = 32768 * 10 ** (-1 / 20)  # -1 dBFS


def read_tone(path):
    with wave.open(path, "rb") as w:
        params = w.getparams()
        frames = w.readframes(params.nframes)
    return params, list(struct.unpack("<%dh" % (len(frames) // 2), frames))


def goertzel_power(samples, frequency):
    k = 2.0 * math.cos(2.0 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def load_recipes():
    with open(RECIPES, encoding="utf-8") as f:
        return json.load(f)


class TonesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (SHARE and GENERATOR and RECIPES):
            raise unittest.SkipTest("run by ctest, which names the build's folders")
        cls.recipes = load_recipes()
        cls.tones = {t["file"]: t for t in cls.recipes["tones"]}

    def test_every_file_the_program_opens_has_a_recipe(self):
        self.assertEqual(set(self.tones), EXPECTED_FILES)

    def test_each_tone_has_the_format_level_and_length_of_its_recipe(self):
        for name, recipe in sorted(self.tones.items()):
            with self.subTest(tone=name):
                params, samples = read_tone(os.path.join(SHARE, name))
                self.assertEqual((params.nchannels, params.sampwidth, params.framerate,
                                  params.comptype), (1, 2, RATE, "NONE"))
                self.assertEqual(params.nframes, round(recipe["duration"] * RATE))
                peak = max(abs(s) for s in samples)
                self.assertLessEqual(peak, MAX_PEAK)
                self.assertAlmostEqual(20 * math.log10(peak / 32767), recipe["peak_dbfs"],
                                       delta=0.05)
                # Silence at both ends: a looping player makes no click.
                self.assertEqual((samples[0], samples[-1]), (0, 0))

    def test_tone_plans_follow_their_cadence_and_frequencies(self):
        plans = {n: t for n, t in self.tones.items() if "plan" in t}
        self.assertGreaterEqual(len(plans), 5)
        for name, recipe in sorted(plans.items()):
            plan = recipe["plan"]
            _, samples = read_tone(os.path.join(SHARE, name))
            t = 0.0
            for _ in range(plan.get("repeat", 1)):
                for index, seconds in enumerate(plan["cadence"]):
                    first, end = round(t * RATE), round((t + seconds) * RATE)
                    t += seconds
                    part = samples[first:end]
                    with self.subTest(tone=name, at=round(first / RATE, 3)):
                        if index % 2:
                            self.assertFalse(any(part), "sound in a pause")
                            continue
                        # The middle of a burst: each planned frequency is present, and a
                        # frequency between them is far weaker.
                        middle = part[len(part) // 4: 3 * len(part) // 4]
                        stray = goertzel_power(middle, min(plan["frequencies"]) * 1.37)
                        for f in plan["frequencies"]:
                            self.assertGreater(goertzel_power(middle, f), 1000 * stray)
                        self.assertNotEqual(part[len(part) // 2 - 20: len(part) // 2 + 20],
                                            [0] * 40)

    def test_a_second_run_writes_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, GENERATOR, RECIPES, out], check=True)
            for name in sorted(self.tones):
                with self.subTest(tone=name):
                    with open(os.path.join(SHARE, name), "rb") as a, \
                            open(os.path.join(out, name), "rb") as b:
                        self.assertEqual(a.read(), b.read())

    def test_a_faulty_recipe_is_refused_with_its_reason(self):
        cases = [
            ("above Nyquist", {"file": "x.wav", "duration": 1.0, "peak_dbfs": -3.0,
                               "plan": {"frequencies": [9000.0], "cadence": [0.5, 0.5]}},
             "frequency"),
            ("cadence shorter than the tone",
             {"file": "x.wav", "duration": 2.0, "peak_dbfs": -3.0,
              "plan": {"frequencies": [425.0], "cadence": [0.5, 0.5]}}, "cadence lasts"),
            ("peak above -1 dBFS", {"file": "x.wav", "duration": 1.0, "peak_dbfs": -0.5,
                                    "plan": {"frequencies": [425.0], "cadence": [0.5, 0.5]}},
             "above -1 dBFS"),
            ("path out of the folder", {"file": "../x.wav", "duration": 1.0, "peak_dbfs": -3.0,
                                        "plan": {"frequencies": [425.0],
                                                 "cadence": [0.5, 0.5]}}, "relative"),
            ("no kind", {"file": "x.wav", "duration": 1.0, "peak_dbfs": -3.0}, "exactly one"),
        ]
        with tempfile.TemporaryDirectory() as out:
            for label, tone, reason in cases:
                with self.subTest(case=label):
                    path = os.path.join(out, "recipes.json")
                    with open(path, "w", encoding="utf-8") as f:
                        json.dump({"sample_rate": RATE, "tones": [tone]}, f)
                    run = subprocess.run([sys.executable, GENERATOR, path,
                                          os.path.join(out, "tones")],
                                         capture_output=True, text=True)
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(reason, run.stderr)
                    self.assertFalse(os.path.exists(os.path.join(out, "tones", "x.wav")))


if __name__ == "__main__":
    unittest.main()
