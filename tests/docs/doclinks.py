#!/usr/bin/env python3
"""Finds the relative links in Markdown documents that lead nowhere: a file that does not exist, or an
anchor (#section) that no heading of the target document makes. Links to other sites are not followed
(nothing here touches the network). Usage: doclinks.py ROOT [FILE.md | FOLDER ...]; without files, the
project's documents: README.md, tests/README.md and everything under docs/."""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(text, keep_code=False):
    """The lines, numbered from 1, without fenced code and HTML comments (nor indented code, but a list's
    and a table's indented lines stay), and unless keep_code, with inline code spans emptied."""
    text = re.sub(r"<!--.*?-->", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced or line.startswith("    ") and not line.lstrip().startswith(("-", "|")):
            continue
        yield number, line if keep_code else re.sub(r"`[^`]*`", "``", line)


def slug(heading):
    """The anchor a heading gets where the documents are read (GitHub's rule)."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    result = set()
    with open(path, encoding="utf-8") as f:
        for _, line in prose_lines(f.read(), keep_code=True):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            result.add(base if n == 0 else f"{base}-{n}")
    return result


def broken_links(path):
    """(line number, target, why) for each link of one document that leads nowhere."""
    found = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose_lines(text):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # another site, mailto:
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(linked):
                found.append((number, target, "no such file"))
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                found.append((number, target, "no such heading"))
    return found


def documents(root, names):
    if not names:
        names = ["README.md", "tests/README.md", "docs"]
    for name in names:
        path = os.path.join(root, name)
        if os.path.isdir(path):
            for folder, _, files in sorted(os.walk(path)):
                for f in sorted(files):
                    if f.endswith(".md"):
                        yield os.path.join(folder, f)
        else:
            yield path


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    bad = 0
    for doc in documents(root, argv[2:]):
        for number, target, why in broken_links(doc):
            print(f"{os.path.relpath(doc, root)}: link {target} (line {number}): {why}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
