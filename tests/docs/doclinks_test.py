#!/usr/bin/env python3
"""The documents' links: the checker finds exactly the broken links of a small fixture, and the
project's own documents have none. Usage: doclinks_test.py SOURCE_DIR"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doclinks  # noqa: E402

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture")


class DocLinks(unittest.TestCase):
    def test_finds_the_broken_links_and_only_those(self):
        found = {
            (os.path.relpath(doc, FIXTURE), target, why)
            for doc in doclinks.documents(FIXTURE, ["."])
            for _, target, why in doclinks.broken_links(doc)
        }
        self.assertEqual(
            found,
            {
                ("index.md", "sub/gone.md", "no such file"),
                ("index.md", "missing.png", "no such file"),
                ("index.md", "sub/page.md#nowhere", "no such heading"),
                ("sub/page.md", "../index.md#bottom", "no such heading"),
            },
        )

    def test_names_the_line_of_a_broken_link(self):
        lines = [n for n, _, _ in doclinks.broken_links(os.path.join(FIXTURE, "index.md"))]
        self.assertEqual(lines, [6, 6, 6])

    def test_the_projects_documents_lead_somewhere(self):
        broken = [
            f"{os.path.relpath(doc, SOURCE)}:{n}: {target} ({why})"
            for doc in doclinks.documents(SOURCE, [])
            for n, target, why in doclinks.broken_links(doc)
        ]
        self.assertEqual(broken, [])
        self.assertTrue(os.path.exists(os.path.join(SOURCE, "docs", "SECURITY.md")))


if __name__ == "__main__":
    unittest.main()
