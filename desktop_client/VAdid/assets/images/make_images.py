#!/usr/bin/env python3
"""Makes the program's images from the drawings and the manifest, and the resource file.

Usage: make_images.py MANIFEST DRAWINGS OUT_DIR    renders every image under OUT_DIR and
                                                   writes OUT_DIR/images.qrc
       make_images.py --list MANIFEST              prints the relative output names, one a line

Every drawing paints with currentColor; the generator gives it the colour of the image's role
in each design and renders it with rsvg-convert at its size and at exactly twice its size.
The program icon is one drawing rendered at each icon size and packed into an ICO file whose
images are PNG payloads. The output depends only on the inputs and the installed renderer and
fonts: two runs write the same bytes.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ICON_NAME = "graphics_global/vantor_pc-client.ico"
COLOUR = re.compile(r"^#[0-9a-fA-F]{6}$")


class ManifestError(Exception):
    pass


def parse_roles(words, where):
    roles = {}
    for word in words:
        role, sep, colour = word.partition("=")
        if not sep or not COLOUR.match(colour):
            raise ManifestError("%s: expected role=#rrggbb, got %r" % (where, word))
        roles[role] = colour.lower()
    return roles


def read_manifest(path):
    """(designs, icon, images): designs as [(folder, {role: colour})], icon as
    (drawing, [sizes], colour), images as [(name, drawing, width, height, role)]."""
    designs, icon, images, names = [], None, [], set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            # A colour is written with '#': only whole-line comments are comments.
            words = line.split() if not line.lstrip().startswith("#") else []
            if not words:
                continue
            where = "%s:%d" % (os.path.basename(path), number)
            if words[0] == "design":
                if len(words) < 3:
                    raise ManifestError("%s: design needs a folder and colours" % where)
                designs.append((words[1], parse_roles(words[2:], where)))
            elif words[0] == "icon":
                if len(words) != 4:
                    raise ManifestError("%s: icon needs a drawing, sizes and a colour" % where)
                sizes = [int(s) for s in words[2].split(",")]
                if any(not 1 <= s <= 256 for s in sizes):
                    raise ManifestError("%s: icon sizes lie between 1 and 256" % where)
                icon = (words[1], sizes, parse_roles(words[3:], where))
            else:
                if len(words) != 4:
                    raise ManifestError("%s: expected name, drawing, size, role" % where)
                name, drawing, size, role = words
                match = re.match(r"^(\d+)x(\d+)$", size)
                if not match:
                    raise ManifestError("%s: size %r is not WxH" % (where, size))
                if name in names:
                    raise ManifestError("%s: %s named twice" % (where, name))
                names.add(name)
                images.append((name, drawing, int(match.group(1)), int(match.group(2)), role))
    if not designs or icon is None or not images:
        raise ManifestError("%s: designs, icon and images are all needed" % path)
    for folder, roles in designs:
        for image in images:
            if image[4] not in roles:
                raise ManifestError("design %s has no colour for role %s" % (folder, image[4]))
    return designs, icon, images


def output_names(designs, images):
    names = []
    for folder, _ in designs:
        for name, _, _, _, _ in images:
            names.append("%s/%s.png" % (folder, name))
            names.append("%s/%s@2x.png" % (folder, name))
    names.append(ICON_NAME)
    return names


def coloured(svg_text, colour):
    """The drawing with currentColor bound to colour on its root element."""
    text, count = re.subn(r"<svg\b", '<svg color="%s"' % colour, svg_text, count=1)
    if not count:
        raise ManifestError("a drawing without an <svg> root")
    return text


def render(svg_path, width, height, out_path):
    subprocess.run(["rsvg-convert", "--format=png", "--width=%d" % width,
                    "--height=%d" % height, "--output=" + out_path, svg_path], check=True)


def ico_bytes(pngs):
    """An ICO file holding the given (size, PNG bytes) images."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries, payload = b"", b""
    for size, data in pngs:
        side = 0 if size == 256 else size  # 0 means 256 in an ICO entry
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        payload += data
    return header + entries + payload


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def make(manifest, drawings, out_dir):
    designs, icon, images = read_manifest(manifest)
    sources = {}
    for drawing in {image[1] for image in images} | {icon[0]}:
        with open(os.path.join(drawings, drawing + ".svg"), encoding="utf-8") as f:
            sources[drawing] = f.read()
    work = tempfile.mkdtemp(prefix="orvy-images-")
    try:
        jobs = []
        for folder, roles in designs:
            os.makedirs(os.path.join(out_dir, folder), exist_ok=True)
            for name, drawing, width, height, role in images:
                svg = os.path.join(work, "%s-%s.svg" % (folder, name))
                with open(svg, "w", encoding="utf-8") as f:
                    f.write(coloured(sources[drawing], roles[role]))
                for suffix, scale in ((".png", 1), ("@2x.png", 2)):
                    jobs.append((svg, width * scale, height * scale,
                                 os.path.join(work, "%s-%s%s" % (folder, name, suffix)),
                                 os.path.join(out_dir, folder, name + suffix)))
        # The renderer runs once per image; four at a time.
        with ThreadPoolExecutor(max_workers=4) as pool:
            for future in [pool.submit(render, *job[:4]) for job in jobs]:
                future.result()
        for job in jobs:
            with open(job[3], "rb") as f:
                write_if_changed(job[4], f.read())
        drawing, sizes, colours = icon
        svg = os.path.join(work, "icon.svg")
        with open(svg, "w", encoding="utf-8") as f:
            f.write(coloured(sources[drawing], next(iter(colours.values()))))
        pngs = []
        for size in sizes:
            png = os.path.join(work, "icon-%d.png" % size)
            render(svg, size, size, png)
            with open(png, "rb") as f:
                pngs.append((size, f.read()))
        os.makedirs(os.path.join(out_dir, os.path.dirname(ICON_NAME)), exist_ok=True)
        write_if_changed(os.path.join(out_dir, ICON_NAME), ico_bytes(pngs))
    finally:
        shutil.rmtree(work)
    qrc = ['<!DOCTYPE RCC><RCC version="1.0">', '<qresource prefix="/">']
    qrc += ["    <file>%s</file>" % name for name in output_names(designs, images)]
    qrc += ["</qresource>", "</RCC>", ""]
    write_if_changed(os.path.join(out_dir, "images.qrc"), "\n".join(qrc).encode("utf-8"))


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "--list":
            designs, _, images = read_manifest(argv[2])
            print("\n".join(output_names(designs, images)))
            return 0
        if len(argv) == 4:
            make(argv[1], argv[2], argv[3])
            return 0
    except (ManifestError, OSError, ValueError, subprocess.CalledProcessError) as error:
        print("make_images.py: %s" % error, file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
