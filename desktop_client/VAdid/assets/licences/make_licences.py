#!/usr/bin/env python3
"""Makes the program's licence notice.

Usage: make_licences.py PACKAGES PREAMBLE OUT [DOC_ROOT [LICENCE_ROOT]]

PACKAGES lists Debian binary packages ("package  what it is for", "#" starts a comment).
The notice is the preamble, the components by Debian source package and version, the
verbatim copyright file DOC_ROOT/<package>/copyright of each package (one block for the
packages of one source that share it), and the texts in LICENCE_ROOT that those files cite,
with the GNU GPL version 3 always among them. A package that is not installed or a file that
is missing fails with its name.

The program's licence page wraps every line to its width. The preamble's paragraphs and the
component lines are therefore one line each; the copyright files and licence texts keep the
line breaks of their authors (at most about 80 columns, which the page holds).
"""
import os
import re
import subprocess
import sys

DOC_ROOT = "/usr/share/doc"
LICENCE_ROOT = "/usr/share/common-licenses"
RULE = "-" * 78
PROGRAM_LICENCE = "GPL-3"


class NoticeError(Exception):
    pass


def read_packages(path):
    packages = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, _, purpose = line.partition(" ")
            if not re.fullmatch(r"[a-z0-9][a-z0-9.+-]+", name):
                raise NoticeError("%s:%d: not a package name: %s" % (path, number, name))
            packages.append((name, purpose.strip()))
    if not packages:
        raise NoticeError("%s: no packages" % path)
    return packages


def source_of(names):
    """{binary package: (source package, source version)} from the package database."""
    run = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${source:Package}\t${source:Version}\n"]
        + names, capture_output=True, text=True)
    found = {}
    for line in run.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) == 3 and fields[1]:
            found[fields[0]] = (fields[1], fields[2])
    missing = [n for n in names if n not in found]
    if missing:
        raise NoticeError("not installed: %s" % ", ".join(missing))
    return found


def read_text(path, what):
    if not os.path.isfile(path):
        raise NoticeError("missing %s: %s" % (what, path))
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def cited_licences(text, licence_root):
    names = set()
    for cited in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9][A-Za-z0-9.+_-]*)", text):
        name = cited.rstrip(".")
        if not os.path.isfile(os.path.join(licence_root, name)):
            raise NoticeError("cited licence missing: %s" % os.path.join(licence_root, name))
        names.add(name)
    return names


def build(packages, preamble, doc_root, licence_root):
    sources = source_of([name for name, _ in packages])
    purposes = dict(packages)
    # Blocks by source package, then by copyright text: packages that share both share a block.
    blocks = {}
    licences = {PROGRAM_LICENCE}
    for name, _ in packages:
        text = read_text(os.path.join(doc_root, name, "copyright"), "copyright file")
        licences |= cited_licences(text, licence_root)
        blocks.setdefault((sources[name], text), []).append(name)

    out = [preamble.rstrip("\n"), "", "Components (Debian source package and version: binary "
           "packages, use)", ""]
    by_source = {}
    for name, _ in packages:
        by_source.setdefault(sources[name], []).append(name)
    for (source, version), names in sorted(by_source.items()):
        out.append("  %s %s: %s" % (source, version, "; ".join(
            "%s (%s)" % (n, purposes[n]) if purposes[n] else n for n in names)))
    out.append("")

    for ((source, version), text), names in sorted(blocks.items(), key=lambda b: (b[0][0], b[1])):
        out += [RULE, "Debian source package %s %s, binary packages %s" % (
            source, version, ", ".join(names)),
            "Copyright file: %s" % os.path.join(doc_root, names[0], "copyright"), "", text.rstrip("\n"), ""]

    # A licence reached under two names (GPL and GPL-3) is given once, under its file's name.
    texts = {}
    for name in sorted(licences):
        real = os.path.realpath(os.path.join(licence_root, name))
        texts.setdefault(real, []).append(name)
    out += [RULE, "Licence texts referred to above", ""]
    for real, names in sorted(texts.items(), key=lambda t: os.path.basename(t[0])):
        title = os.path.basename(real)
        aliases = [n for n in names if n != title]
        out += [RULE, "%s (%s)%s" % (title, real, "; also cited as " + ", ".join(aliases)
                                     if aliases else ""), "", read_text(real, "licence").rstrip("\n"), ""]
    return "\n".join(out)


def main(argv):
    if len(argv) not in (4, 5, 6):
        print(__doc__, file=sys.stderr)
        return 2
    doc_root = argv[4] if len(argv) > 4 else DOC_ROOT
    licence_root = argv[5] if len(argv) > 5 else LICENCE_ROOT
    try:
        packages = read_packages(argv[1])
        preamble = read_text(argv[2], "preamble")
        notice = build(packages, preamble, doc_root, licence_root)
        os.makedirs(os.path.dirname(os.path.abspath(argv[3])), exist_ok=True)
        with open(argv[3] + ".tmp", "w", encoding="utf-8", newline="\n") as f:
            f.write(notice)
        os.replace(argv[3] + ".tmp", argv[3])
        return 0
    except (NoticeError, OSError) as e:
        print("make_licences: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
