#!/usr/bin/env python3
"""scripts/check-workflows' rules against the two kinds of CI run that never finish, the
actions' Node majors and npm packages named outside third_party/package.json, on planted
workflow text.

    check_workflows_test.py CHECK_WORKFLOWS [unittest options]
"""

import importlib.machinery
import importlib.util
import sys
import unittest

CHECK = None


def load(path):
    loader = importlib.machinery.SourceFileLoader("check_workflows", path)
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class CtestTimeouts(unittest.TestCase):
    def test_a_ctest_call_without_a_per_test_limit_is_found(self):
        cases = [
            ("ctest --test-dir build --timeout 300", []),
            ("ctest --test-dir build --timeout=300 -j 3", []),
            ("ctest --test-dir build -j 3", ["ctest --test-dir build -j 3"]),
            ("QT_QPA_PLATFORM=offscreen ctest --test-dir b \\\n  --output-on-failure \\\n"
             "  --timeout 600 -E '(^|/)Seal\\.'", []),
            ("QT_QPA_PLATFORM=offscreen ctest --test-dir b \\\n  --output-on-failure -E "
             "'(^|/)(A|B)\\.'", ["ctest --test-dir b --output-on-failure -E (^|/)(A|B)\\."]),
            ("cmake --build b && /usr/bin/ctest -R x", ["/usr/bin/ctest -R x"]),
            ("if true; then ctest -R x; fi", ["ctest -R x"]),
            ("time ctest -R x --timeout 60 | tee log", []),
            ("# ctest -R x in a comment\necho 'ctest without a limit'", []),
            ("scripts/test --stage ctest", []),
        ]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(CHECK.ctest_without_timeout(text), expected)


class NpmInstalls(unittest.TestCase):
    def test_an_npm_install_naming_its_packages_is_found(self):
        cases = [
            ("npm ci --prefix third_party --no-audit", []),
            ("npm install", []),
            ("npm install --prefix third_party --no-fund", []),
            ("npm install --prefix third_party --save-exact \\\n  zod@4.6.7",
             ["npm install --prefix third_party --save-exact zod@4.6.7"]),
            ("cd x && npm i @modelcontextprotocol/sdk@1.32.2",
             ["npm i @modelcontextprotocol/sdk@1.32.2"]),
            ("if ! /usr/bin/npm add zod; then exit 1; fi", ["/usr/bin/npm add zod"]),
            ("# npm install zod in a comment\necho 'npm install zod'", []),
            ("npm --version", []),
        ]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(CHECK.npm_installs_by_name(text), expected)


class RunnerLabels(unittest.TestCase):
    def test_matrix_values_stand_for_the_expression(self):
        cases = [
            ({"runs-on": "macos-15"}, ["macos-15"]),
            ({"runs-on": ["self-hosted", "macOS"]}, ["self-hosted", "macOS"]),
            ({"runs-on": "${{ matrix.image }}",
              "strategy": {"matrix": {"image": ["macos-15", "macos-26"]}}},
             ["macos-15", "macos-26"]),
            ({"runs-on": "${{ matrix.image }}", "strategy": {"matrix": {"os": ["macos-15"]}}},
             None),
            ({"runs-on": "${{ matrix.image }}"}, None),
            ({}, None),
        ]
        for job, expected in cases:
            with self.subTest(job):
                self.assertEqual(CHECK.runner_labels(job), expected)

    def test_the_kept_list_names_only_current_images(self):
        images = CHECK.read_table(CHECK.RUNNER_IMAGES)
        self.assertEqual(images.get("macos-15"), "arm64")
        self.assertEqual(images.get("macos-15-intel"), "x64")
        self.assertNotIn("macos-14", images, "retired on 2 November 2026")
        self.assertNotIn("macos-13", images)


class ActionMajors(unittest.TestCase):
    def test_actions_run_at_their_node_24_majors(self):
        majors = {"actions/checkout": "5", "actions/upload-artifact": "6"}
        cases = [
            ("actions/checkout@v6", None),
            ("actions/checkout@v5.0.1", None),
            ("actions/checkout@v4", "Node 20"),
            ("actions/upload-artifact@v5", "Node 20"),
            ("someone/else@v9", "does not list"),
            ("actions/checkout@main", "major version tag"),
            ("./.github/actions/local", None),
            ("docker://alpine:3", None),
        ]
        for uses, expected in cases:
            with self.subTest(uses):
                problem = CHECK.action_problems(uses, majors)
                if expected is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIn(expected, problem or "")


if __name__ == "__main__":
    CHECK = load(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
