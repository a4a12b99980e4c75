"""The licence notice: every listed package with its verbatim copyright file and the licences it
cites, the list covering what the program links, and a missing file failing the notice."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.environ.get("ORVY_LICENCE_GENERATOR", "")
PACKAGES = os.environ.get("ORVY_LICENCE_PACKAGES", "")
PREAMBLE = os.environ.get("ORVY_LICENCE_PREAMBLE", "")
NOTICE = os.environ.get("ORVY_LICENCE_NOTICE", "")
LINKED = [p for p in os.environ.get("ORVY_LINKED_BINARIES", "").split(":") if p]

# Sanitizer runtimes come with the test builds only.
BUILD_ONLY_PACKAGES = {"libasan8", "libubsan1", "libtsan2"}


def listed_packages():
    names = []
    with open(PACKAGES, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line.split()[0])
    return names


def needed_libraries(binary):
    """{soname: resolved path} of the libraries a binary names itself."""
    dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    listing = subprocess.run(["ldd", binary], capture_output=True, text=True,
                             check=True).stdout
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
    # The program loader is listed by its path alone ("/lib64/ld-linux-x86-64.so.2 (0x...)");
    # the GNU linker names it as needed where the code asks the loader for thread-local data.
    for path in re.findall(r"^\s*(/\S+) \(0x[0-9a-f]+\)$", listing, re.M):
        resolved.setdefault(os.path.basename(path), path)
    return {name: resolved.get(name) for name in needed}


def owning_packages(paths):
    """{path: package} for the paths the package database knows, under the path or its target
    (one query: each costs a read of the whole database)."""
    candidates = sorted({c for p in paths for c in (p, os.path.realpath(p))})
    run = subprocess.run(["dpkg-query", "-S"] + candidates, capture_output=True, text=True)
    owner = {}
    for line in run.stdout.splitlines():
        packages, _, path = line.partition(": ")
        owner[path.strip()] = packages.split(",")[0].split(":")[0].strip()
    return {p: owner.get(p) or owner.get(os.path.realpath(p)) for p in paths}


def source_packages(names):
    """{binary package: "source version"} from the package database."""
    run = subprocess.run(["dpkg-query", "-W", "-f",
                          "${Package}\t${source:Package} ${source:Version}\n"] + names,
                         capture_output=True, text=True, check=True)
    return dict(line.split("\t", 1) for line in run.stdout.splitlines())


class LicenceNoticeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (GENERATOR and NOTICE):
            raise unittest.SkipTest("run by ctest, which names the build's files")
        with open(NOTICE, encoding="utf-8") as f:
            cls.notice = f.read()

    def test_starts_with_the_preamble_that_names_the_programs_licence(self):
        with open(PREAMBLE, encoding="utf-8") as f:
            preamble = f.read()
        self.assertTrue(self.notice.startswith(preamble.rstrip("\n")))
        # The licence page wraps each line to its width: a paragraph broken into lines by
        # hand would be wrapped twice there. Below the underlined title each paragraph is one
        # line.
        title, *paragraphs = preamble.rstrip("\n").split("\n\n")
        self.assertEqual(len(title.split("\n")), 2)
        for paragraph in paragraphs:
            self.assertNotIn("\n", paragraph)
        self.assertIn("GNU General Public License as published by the Free Software "
                      "Foundation, either version 3", preamble.replace("\n", " "))
        with open("/usr/share/common-licenses/GPL-3", encoding="utf-8") as f:
            self.assertIn(f.read().rstrip("\n"), self.notice)

    def test_every_listed_package_has_its_source_and_verbatim_copyright_file(self):
        packages = listed_packages()
        self.assertIn("libortp16", packages)
        components = self.notice.split("\n" + "-" * 78 + "\n", 1)[0]
        sources = source_packages(packages)
        for name in packages:
            with self.subTest(package=name):
                source = sources[name]
                self.assertRegex(components, r"\n  %s: [^\n]*\b%s\b" % (
                    re.escape(source), re.escape(name)))
                self.assertRegex(self.notice, r"\nDebian source package %s, binary packages "
                                 r"[^\n]*\b%s\b" % (re.escape(source), re.escape(name)))
                with open("/usr/share/doc/%s/copyright" % name, encoding="utf-8",
                          errors="replace") as f:
                    copyright_text = f.read()
                self.assertIn(copyright_text.rstrip("\n"), self.notice)
                for cited in re.findall(
                        r"/usr/share/common-licenses/([A-Za-z0-9][A-Za-z0-9.+_-]*)",
                        copyright_text):
                    real = os.path.realpath("/usr/share/common-licenses/" + cited.rstrip("."))
                    with open(real, encoding="utf-8") as f:
                        self.assertIn("\n%s (%s)" % (os.path.basename(real), real), self.notice)
                        self.assertIn(f.read().rstrip("\n"), self.notice)

    def test_the_list_covers_every_library_the_program_links(self):
        self.assertTrue(LINKED)
        listed = set(listed_packages())
        own = {os.path.basename(p) for p in LINKED}
        needed = {}
        for binary in LINKED:
            self.assertTrue(os.path.isfile(binary), "not built: " + binary)
            needed[binary] = {n: p for n, p in needed_libraries(binary).items() if n not in own}
        owners = owning_packages({p for libs in needed.values() for p in libs.values() if p})
        for binary, libraries in sorted(needed.items()):
            for soname, path in sorted(libraries.items()):
                with self.subTest(binary=os.path.basename(binary), library=soname):
                    self.assertIsNotNone(path, "not found by the loader")
                    package = owners[path]
                    self.assertIsNotNone(package, "%s belongs to no package" % path)
                    if package not in BUILD_ONLY_PACKAGES:
                        self.assertTrue(package in listed, "%s (%s) is not on the package list"
                                        % (package, path))

    def test_a_missing_package_or_file_fails_the_notice(self):
        with tempfile.TemporaryDirectory() as d:
            packages = os.path.join(d, "packages.txt")
            out = os.path.join(d, "licences.txt")
            cases = [
                ("package not installed", "libc6 C library\nno-such-package-x0 none\n",
                 [], "not installed: no-such-package-x0"),
                ("copyright file missing", "libc6 C library\n", [d],
                 "missing copyright file: %s/libc6/copyright" % d),
                ("cited licence missing", "libc6 C library\n",
                 ["/usr/share/doc", d], "cited licence missing: %s/" % d),
            ]
            for label, listing, roots, reason in cases:
                with self.subTest(case=label):
                    with open(packages, "w", encoding="utf-8") as f:
                        f.write(listing)
                    run = subprocess.run([sys.executable, GENERATOR, packages, PREAMBLE, out]
                                         + roots, capture_output=True, text=True)
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(reason, run.stderr)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
