#!/usr/bin/env python3
"""Makes the program's help pages from their texts.

Usage: make_help.py PAGES_DIR OUT_DIR

PAGES_DIR holds one UTF-8 text per language, <code>.txt: the first line is the title, a line
"## heading" starts a section, blank lines separate paragraphs. Each becomes
OUT_DIR/orvy-help_<code>.html: a static page with its style inline, no script and nothing
loaded from elsewhere.
"""
import html
import os
import re
import sys

STYLE = """body { font-family: "Open Sans", sans-serif; max-width: 44em; margin: 2em auto;
  padding: 0 1em; line-height: 1.5; color: #222; background: #fff; }
h1 { font-size: 1.6em; border-bottom: 2px solid #8a8a8a; padding-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 1.6em; }"""


class PageError(Exception):
    pass


def render(code, text, source):
    lines = text.splitlines()
    if not lines or not lines[0].strip() or lines[0].startswith("#"):
        raise PageError("%s: the first line must be the title" % source)
    title = lines[0].strip()
    body = []
    paragraph = []

    def flush():
        if paragraph:
            body.append("<p>%s</p>" % html.escape(" ".join(paragraph)))
            paragraph.clear()

    for line in lines[1:]:
        line = line.strip()
        if line.startswith("## "):
            flush()
            body.append("<h2>%s</h2>" % html.escape(line[3:].strip()))
        elif line.startswith("#"):
            raise PageError("%s: only '## ' headings are known: %s" % (source, line))
        elif line:
            paragraph.append(line)
        else:
            flush()
    flush()
    return ("<!DOCTYPE html>\n<html lang=\"%s\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>%s</title>\n<style>\n%s\n</style>\n</head>\n<body>\n<h1>%s</h1>\n%s\n"
            "</body>\n</html>\n") % (code, html.escape(title), STYLE, html.escape(title),
                                     "\n".join(body))


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    pages, out = argv[1], argv[2]
    try:
        names = sorted(n for n in os.listdir(pages) if n.endswith(".txt"))
        if not names:
            raise PageError("%s: no page texts" % pages)
        os.makedirs(out, exist_ok=True)
        for name in names:
            code = name[:-4]
            if not re.fullmatch(r"[a-z]{2}", code):
                raise PageError("%s: not a two-letter language code" % name)
            source = os.path.join(pages, name)
            with open(source, encoding="utf-8") as f:
                page = render(code, f.read(), source)
            target = os.path.join(out, "orvy-help_%s.html" % code)
            with open(target + ".tmp", "w", encoding="utf-8", newline="\n") as f:
                f.write(page)
            os.replace(target + ".tmp", target)
        return 0
    except (PageError, OSError, UnicodeDecodeError) as e:
        print("make_help: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
