#!/usr/bin/env python3
"""Runs scripts/check-layers on small trees planted in a temporary folder and compares the
problems it reports, by file, line and rule, with those planted.

    check_layers_test.py CHECK_LAYERS [unittest options]
"""

import pathlib
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = ""

# Declarations and definitions of test hooks, and mentions that are no code: none is a use.
NOT_USES = {
    "src/base/Hook.h": """\
        #pragma once
        #include <optional>
        namespace orvek::base {
        // Tests call resetForTesting() between cases.
        [[nodiscard]] int countForTesting(int limit);
        void resetForTesting();
        [[nodiscard]] std::optional<int>
        peekForTesting(int at);
        const Hook& hookForTesting();
        class Hook {
        public:
            static std::unique_ptr<Hook> plainForTesting();
            int stateForTesting() const;
        };
        }
        """,
    "src/base/Hook.cpp": """\
        #include "base/Hook.h"
        namespace orvek::base {
        constexpr std::size_t kLimit = 1'048'576;
        constexpr char kQuote = '"';
        const char* kName = "countForTesting(1)";
        const char* kRaw = R"(x = countForTesting(2); "quoted")";
        const char* kDelimited = R"end(return resetForTesting();)")end";
        /* resetForTesting();
           countForTesting(3); */
        int countForTesting(int limit) {
            return count(limit);
        }
        void resetForTesting() { reset(); }
        std::optional<int> peekForTesting(int at) { return peek(at); }
        std::unique_ptr<Hook> Hook::plainForTesting() { return plain(); }
        int Hook::stateForTesting() const { return m_state; }
        }
        """,
}

# Each use at its line, in a file of the shipped code.
USES = {
    "src/base/Uses.cpp": """\
        #include "base/Hook.h"
        int f() {
            return countForTesting(1);
            auto x = countForTesting(2);
            hook.resetForTesting();
            pointer->resetForTesting();
            Hook::plainForTesting();
            if (x > countForTesting(3)) throw countForTesting(4);
            auto pointerToHook = &countForTesting;
            if (x && countForTesting(5)) return (countForTesting)(6);
            f(x, countForTesting(7));
            return *::orvek::base::Hook::plainForTesting();
        }
        """,
    "tools/ToolMain.cpp": """\
        int main() { return orvek::base::countForTesting(0); }
        """,
    "bench/HookBench.mm": """\
        void run() { [hook resetForTesting]; }
        """,
}
USE_LINES = {
    "src/base/Uses.cpp": [(3, "countForTesting"), (4, "countForTesting"),
                          (5, "resetForTesting"), (6, "resetForTesting"),
                          (7, "plainForTesting"), (8, "countForTesting"),
                          (8, "countForTesting"), (9, "countForTesting"),
                          (10, "countForTesting"), (10, "countForTesting"),
                          (11, "countForTesting"), (12, "plainForTesting")],
    "tools/ToolMain.cpp": [(1, "countForTesting")],
    "bench/HookBench.mm": [(1, "resetForTesting")],
}


def plant(root: pathlib.Path, files: dict) -> None:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")


def run(root: pathlib.Path):
    """The exit status and the problem lines, one (file, line, rest) each."""
    result = subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True,
                            check=False)
    problems = []
    for line in result.stderr.splitlines():
        match = re.match(r"([^:]+):(\d+): (.*)", line)
        if match:
            problems.append((match.group(1), int(match.group(2)), match.group(3)))
        else:
            assert line.startswith("check-layers: "), line
    return result.returncode, problems


class TestHooks(unittest.TestCase):
    def test_declarations_definitions_and_mentions_pass(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, NOT_USES)
            self.assertEqual(run(root), (0, []))

    def test_every_use_outside_the_tests_fails_at_its_line(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, {**NOT_USES, **USES})
            status, problems = run(root)
            self.assertEqual(status, 1)
            found = sorted((name, line, rest.split(" ", 1)[0]) for name, line, rest in problems)
            expected = sorted((name, line, hook) for name, lines in USE_LINES.items()
                              for line, hook in lines)
            self.assertEqual(found, expected)
            for _, _, rest in problems:
                self.assertIn("is a test hook; only tests/, fuzz/ and sandbox/ call it", rest)

    def test_tests_fuzz_targets_sandbox_and_build_trees_may_call_them(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, NOT_USES)
            uses = USES["src/base/Uses.cpp"]
            plant(root, {f"{place}/Uses.cpp": uses
                         for place in ("tests/base", "fuzz", "sandbox", "build", "build-asan/x",
                                       "third_party/lib")})
            self.assertEqual(run(root), (0, []))


class TestFloors(unittest.TestCase):
    def test_includes_and_flushes(self):
        rows = [
            ("include from a floor above", "src/config/Reader.cpp", '#include "installer/X.h"\n',
             "src/config includes \"installer/X.h\" from src/installer, which is not below it"),
            ("include from beside", "src/mcp/Probe.h", '#include "skills/X.h"\n',
             "src/mcp includes \"skills/X.h\" from src/skills, which is not below it"),
            ("Qt below the application", "src/setup/Model.h", "#include <QString>\n",
             "Qt header <QString> below the application"),
            ("a flush of its own", "src/config/Write.cpp", "\nvoid f(int fd) { ::fsync(fd); }\n",
             "fsync outside src/base/Flush.cpp; flush through base/Flush.h"),
        ]
        for name, path, text, problem in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                plant(root, {path: text, "src/app/Ok.cpp": '#include "setup/Model.h"\n'
                                                           "#include <QString>\n",
                             "src/base/Flush.cpp": "void f(int fd) { ::fsync(fd); }\n"})
                line = 2 if text.startswith("\n") else 1
                self.assertEqual(run(root), (1, [(path, line, problem)]))


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
