#!/usr/bin/env python3
"""Runs scripts/check-docs on small checkouts planted in a temporary folder: a good set of
documents passes, and each broken link or missing script planted is reported at its line.

    check_docs_test.py CHECK_DOCS [unittest options]
"""

import pathlib
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = ""

# What every planted checkout holds besides its documents.
FILES = ("scripts/test", "scripts/demo", "tools/ConfigCheckMain.cpp", "sandbox/stand-ins/curl",
         "docs/screens/ready.png", "verification/README.md")

GOOD_README = """\
    # Planted

    ![The window](docs/screens/ready.png)

    Run `scripts/test`, or `./scripts/demo` first; `build/tools/orvek-config-check FILE` and
    `build-mac/tools/orvek-payloads` are built, the MCP method "tools/list" or `tools/call` is
    no file, and `[text](not-a-link.md)` in code is no link.

        scripts/demo    # indented code
        build/sandbox/orvek-sandbox run --scenario fresh

    ```sh
    ORVEK_WERROR=ON scripts/test && ls sandbox/stand-ins/curl tools/ConfigCheckMain.cpp
    ```

    Read [developing](docs/developing.md#the-tree), [the models](verification/README.md),
    [a section](#planted), [the web](https://example.org/missing.md) and
    [mail](mailto:someone@example.org).

    [reference]: docs/developing.md
    """

GOOD_DEVELOPING = """\
    # Developing

    Back to [the front page](../README.md) and ![a screen](screens/ready.png "Ready").
    """


def plant(root, documents):
    for name in FILES:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("")
    for name, text in documents.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))


def run(root, *arguments):
    result = subprocess.run([sys.executable, CHECK, *arguments, str(root)], capture_output=True,
                            text=True, check=False)
    lines = result.stderr.splitlines()
    return result.returncode, [tuple(re.match(r"([^:]+):(\d+): (.*)", line).groups())
                               for line in lines if re.match(r"[^:]+:\d+: ", line)]


class Documents(unittest.TestCase):
    def test_a_good_set_of_documents_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, {"README.md": GOOD_README, "docs/developing.md": GOOD_DEVELOPING})
            self.assertEqual(run(root), (0, []))

    def test_each_broken_link_and_missing_script_is_reported_at_its_line(self):
        # Each text is added at the end of a good document; AT is the line of it reported.
        rows = [
            ("a link to a missing document", "README.md", "See [proof](docs/proof.md).\n", 1,
             "broken link docs/proof.md"),
            ("a missing file behind an anchor", "README.md", "[x](docs/gone.md#part)\n", 1,
             "broken link docs/gone.md#part"),
            ("an image that is not there", "docs/developing.md", "![w](screens/welcome.png)\n", 1,
             "broken link screens/welcome.png"),
            ("a link taken from the document's own folder", "docs/developing.md",
             "[front](README.md)\n", 1, "broken link README.md"),
            ("a reference definition", "README.md", "[ref]: docs/old.md\n", 1,
             "broken link docs/old.md"),
            ("a script in inline code", "README.md", "Run `scripts/tset` now.\n", 1,
             "scripts/tset names no file"),
            ("a script in a fenced block", "docs/developing.md",
             "```\nscripts/test\nscripts/check-nothing --help\n```\n", 3,
             "scripts/check-nothing names no file"),
            ("a script in an indented block", "README.md", "\n    ORVEK_X=1 scripts/bild\n", 2,
             "scripts/bild names no file"),
            ("a tool's source", "README.md", "`tools/Gone.cpp`\n", 1,
             "tools/Gone.cpp names no file"),
            ("a sandbox stand-in", "docs/developing.md", "`sandbox/stand-ins/tar`\n", 1,
             "sandbox/stand-ins/tar names no file"),
        ]
        for name, document, text, at, problem in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                documents = {"README.md": GOOD_README, "docs/developing.md": GOOD_DEVELOPING}
                good = textwrap.dedent(documents[document])
                documents[document] = good + text
                plant(root, documents)
                status, problems = run(root)
                self.assertEqual(status, 1)
                self.assertEqual(len(problems), 1, problems)
                self.assertEqual(problems[0][:2], (document, str(len(good.splitlines()) + at)))
                self.assertIn(problem, problems[0][2])

    def test_every_problem_is_told_and_a_checkout_without_a_front_page_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, {"README.md": "[a](a.md) `scripts/a`\n[b](b.md) `scripts/b`\n"})
            status, problems = run(root)
            self.assertEqual(status, 1)
            self.assertEqual([(name, line) for name, line, _ in problems],
                             [("README.md", "1"), ("README.md", "1"), ("README.md", "2"),
                              ("README.md", "2")])
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(run(pathlib.Path(folder))[0], 1)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
