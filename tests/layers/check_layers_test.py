#!/usr/bin/env python3
"""Runs scripts/check-layers on small CMake projects configured and built with Ninja in a
temporary folder, one clean and one with a problem of each kind planted, and compares the
problems it reports, by file, line and rule, with those planted; then on the real tree.

    check_layers_test.py CHECK_LAYERS [BUILD_DIR] [unittest options]
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = ""
TREE = ""

# Each library's folder globs its sources and takes extra CMake lines from extra.cmake, so a
# planted file or link needs no change to the lists.
LIBRARY = """\
    file(GLOB sources CONFIGURE_DEPENDS ${{CMAKE_CURRENT_SOURCE_DIR}}/*.cpp)
    add_library(orvek-{name} STATIC ${{sources}})
    target_link_libraries(orvek-{name} {links})
    include(${{CMAKE_CURRENT_SOURCE_DIR}}/extra.cmake OPTIONAL)
    """

# base <- config <- installer <- (skills, mcp) <- app, the application on Qt; tests, sandbox,
# tools and bench beside them. Flush.cpp flushes, Hook.cpp defines test hooks (one virtual, so
# a vtable refers to it) and mentions them in a string and a comment, the tests and the
# sandbox call them.
CLEAN = {
    "CMakeLists.txt": """\
        cmake_minimum_required(VERSION 3.25)
        project(Floors CXX)
        set(CMAKE_CXX_STANDARD 20)
        set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
        find_package(Qt6 REQUIRED COMPONENTS Core)
        foreach(folder IN ITEMS src/base src/config src/installer src/skills src/mcp src/promo
                                src/app tools tests sandbox bench)
          if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
            add_subdirectory(${folder})
          endif()
        endforeach()
        """,
    "src/base/CMakeLists.txt": LIBRARY.format(name="base", links="") +
    "target_include_directories(orvek-base PUBLIC ${PROJECT_SOURCE_DIR}/src)\n",
    "src/config/CMakeLists.txt": LIBRARY.format(name="config", links="PUBLIC orvek-base"),
    "src/installer/CMakeLists.txt": LIBRARY.format(name="installer", links="PUBLIC orvek-config"),
    "src/skills/CMakeLists.txt": LIBRARY.format(name="skills", links="PUBLIC orvek-installer"),
    "src/mcp/CMakeLists.txt": LIBRARY.format(name="mcp", links="PUBLIC orvek-installer"),
    "src/app/CMakeLists.txt": LIBRARY.format(
        name="app", links="PUBLIC orvek-skills orvek-mcp PRIVATE Qt6::Core"),
    "src/base/Flush.h": """\
        #pragma once
        // F_FULLFSYNC on a Mac, fsync elsewhere.
        namespace base { void flush(int fd); }
        """,
    "src/base/Flush.cpp": """\
        #include "base/Flush.h"
        #include <fcntl.h>
        #include <unistd.h>
        void base::flush(int fd) {
        #ifdef F_FULLFSYNC
            ::fcntl(fd, F_FULLFSYNC);
        #endif
            ::fsync(fd);
            ::fdatasync(fd);
        }
        """,
    "src/base/Hook.h": """\
        #pragma once
        namespace base {
        int count(int limit);
        // Tests call countForTesting() and resetForTesting().
        int countForTesting(int limit);
        void resetForTesting();
        class Hook {
        public:
            virtual ~Hook();
            virtual int peekForTesting() const;
            int stateForTesting() const;
        private:
            int m_state = 0;
        };
        }
        """,
    "src/base/Hook.cpp": """\
        #include "base/Hook.h"
        namespace base {
        const char* kName = "countForTesting(1)";
        int count(int limit) { return limit + 1; }
        int countForTesting(int limit) { return count(limit); }
        void resetForTesting() {}
        Hook::~Hook() = default;
        int Hook::peekForTesting() const { return m_state; }
        int Hook::stateForTesting() const { return m_state; }
        }
        """,
    "src/config/Reader.h": '#pragma once\n#include "base/Flush.h"\nnamespace config { '
                           "int read(int fd); }\n",
    "src/config/Reader.cpp": '#include "config/Reader.h"\n'
                             "int config::read(int fd) { base::flush(fd); return fd; }\n",
    "src/installer/Step.h": '#pragma once\n#include "config/Reader.h"\nnamespace installer { '
                            "int step(int fd); }\n",
    "src/installer/Step.cpp": '#include "installer/Step.h"\n'
                              "int installer::step(int fd) { return config::read(fd); }\n",
    "src/skills/Skill.h": '#pragma once\n#include "installer/Step.h"\nnamespace skills { '
                          "int skill(int fd); }\n",
    "src/skills/Skill.cpp": '#include "skills/Skill.h"\n'
                            "int skills::skill(int fd) { return installer::step(fd); }\n",
    "src/mcp/Probe.h": '#pragma once\n#include "installer/Step.h"\nnamespace mcp { '
                       "int probe(int fd); }\n",
    "src/mcp/Probe.cpp": '#include "mcp/Probe.h"\n'
                         "int mcp::probe(int fd) { return installer::step(fd); }\n",
    "src/app/Window.cpp": """\
        #include "mcp/Probe.h"
        #include "skills/Skill.h"
        #include <QString>
        int window(int fd) { return QString::number(mcp::probe(fd) + skills::skill(fd)).size(); }
        """,
    "tools/CMakeLists.txt": "add_executable(orvek-tool ToolMain.cpp)\n"
                            "target_link_libraries(orvek-tool PRIVATE orvek-config)\n",
    "tools/ToolMain.cpp": '#include "base/Hook.h"\nint main() { return base::count(0); }\n',
    "bench/CMakeLists.txt": "add_executable(orvek-bench Bench.cpp)\n"
                            "target_link_libraries(orvek-bench PRIVATE orvek-base)\n",
    "bench/Bench.cpp": '#include "base/Hook.h"\nint main() { return base::count(1); }\n',
    "tests/CMakeLists.txt": "add_executable(orvek-tests HookTest.cpp)\n"
                            "target_link_libraries(orvek-tests PRIVATE orvek-app)\n",
    "tests/HookTest.cpp": """\
        #include "base/Hook.h"
        #include "mcp/Probe.h"
        #include "skills/Skill.h"
        int main() {
            base::resetForTesting();
            base::Hook hook;
            return base::countForTesting(1) + hook.stateForTesting() + hook.peekForTesting();
        }
        """,
    "sandbox/CMakeLists.txt": "add_library(orvek-sandbox STATIC Stand.cpp)\n"
                              "target_link_libraries(orvek-sandbox PRIVATE orvek-base)\n",
    "sandbox/Stand.cpp": '#include "base/Hook.h"\n'
                         "int stand() { return base::countForTesting(2); }\n",
}

# One problem of each kind, each in a file of its own (or a clean file with a line more), and
# what check-layers says of it: file, line (for the text search) and a piece of the message.
PLANTED = [
    ("include from a floor above",
     {"src/config/Reader.cpp": CLEAN["src/config/Reader.cpp"] + '#include "installer/Step.h"\n'},
     "src/config/Reader.cpp", None,
     "reaches src/installer/Step.h, but orvek-config does not link src/installer"),
    ("include from beside, through a header",
     {"src/mcp/Probe.h": CLEAN["src/mcp/Probe.h"] + '#include "skills/Skill.h"\n'},
     "src/mcp/Probe.cpp", None, "reaches src/skills/Skill.h, but orvek-mcp does not link "
                                "src/skills"),
    ("Qt header below the application, Qt not linked",
     {"src/skills/Text.cpp": "#include <QString>\nint text() { return QString().size(); }\n",
      "src/skills/extra.cmake": "target_include_directories(orvek-skills PRIVATE "
                                "$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>)\n"},
     "src/skills/Text.cpp", None, "reaches the Qt header"),
    ("Qt linked below the application",
     {"src/installer/extra.cmake": "target_link_libraries(orvek-installer PRIVATE Qt6::Core)\n"},
     "src/installer/CMakeLists.txt", None, "orvek-installer links Qt below the application"),
    ("a library linking back to one above it",
     {"src/promo/CMakeLists.txt": LIBRARY.format(name="promo", links="PUBLIC orvek-app"),
      "src/promo/Offer.cpp": "int offer() { return 1; }\n",
      "src/app/extra.cmake": "target_link_libraries(orvek-app PUBLIC orvek-promo)\n"},
     "src/app/CMakeLists.txt", None, "orvek-app and orvek-promo link each other, directly or "
                                     "through others (a cycle between floors)"),
    ("a flush of its own",
     {"src/config/Write.cpp": "#include <unistd.h>\nvoid save(int fd) { ::fsync(fd); }\n"},
     "src/config/Write.cpp", None, "calls fsync outside src/base/Flush.cpp; flush through "
                                   "base/Flush.h"),
    ("a flush taken by its address",
     {"src/installer/Sync.cpp": "#include <unistd.h>\nauto* dataSync = &::fdatasync;\n"},
     "src/installer/Sync.cpp", None, "calls fdatasync outside src/base/Flush.cpp"),
    ("the Mac's full flush named in a header nothing includes",
     {"src/skills/Full.h": "#pragma once\n#include <fcntl.h>\n"
                           "inline int full(int fd) { return ::fcntl(fd, F_FULLFSYNC); }\n"},
     "src/skills/Full.h", 3, "F_FULLFSYNC outside src/base/Flush.cpp"),
    ("a hook called from another library",
     {"src/installer/Uses.cpp": '#include "base/Hook.h"\n'
                                "int uses() { return base::countForTesting(3); }\n"},
     "src/installer/Uses.cpp", None, "base::countForTesting is a test hook, used in uses; only "
                                     "tests/, fuzz/ and sandbox/ call it"),
    ("a hook called inside its own file, where it is inlined",
     {"src/base/Hook.cpp": CLEAN["src/base/Hook.cpp"] +
      "int twice(int x) { return base::countForTesting(x) * 2; }\n"},
     "src/base/Hook.cpp", None, "base::countForTesting is a test hook, used in twice"),
    ("a member hook called from another library",
     {"src/mcp/Member.cpp": '#include "base/Hook.h"\n'
                            "int member() { return base::Hook().stateForTesting(); }\n"},
     "src/mcp/Member.cpp", None, "base::Hook::stateForTesting is a test hook, used in member"),
    ("a hook's address taken by a tool",
     {"tools/ToolMain.cpp": '#include "base/Hook.h"\n'
                            "int main() { int (*hook)(int) = &base::countForTesting; "
                            "return hook(0); }\n"},
     "tools/ToolMain.cpp", None, "base::countForTesting is a test hook, used in main"),
    ("a hook called by a benchmark",
     {"bench/Bench.cpp": '#include "base/Hook.h"\n'
                         "int main() { base::resetForTesting(); return 0; }\n"},
     "bench/Bench.cpp", None, "base::resetForTesting is a test hook, used in main"),
]


def plant(root: pathlib.Path, files: dict) -> None:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")


def cmake(*arguments) -> None:
    result = subprocess.run(["cmake", *arguments], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"cmake {' '.join(arguments)} failed:\n{result.stdout}{result.stderr}")


def configure(source: pathlib.Path, build: pathlib.Path) -> None:
    cmake("-S", str(source), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release")


def build_tree(build: pathlib.Path) -> None:
    cmake("--build", str(build))


def run(build: pathlib.Path):
    """The exit status, the problem lines, one (file, line or None, rest) each, and the rest
    of the output."""
    result = subprocess.run([sys.executable, CHECK, str(build)], capture_output=True, text=True,
                            check=False)
    problems, other = [], []
    for line in result.stderr.splitlines():
        match = re.match(r"([^:\s]+?)(?::(\d+))?: (.*)", line)
        if match and not line.startswith("check-layers: "):
            number = int(match.group(2)) if match.group(2) else None
            problems.append((match.group(1), number, match.group(3)))
        else:
            other.append(line)
    return result.returncode, problems, "\n".join(other)


class TestFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="check-layers-test-")
        top = pathlib.Path(cls.folder.name)
        cls.clean, cls.planted = top / "clean", top / "planted"
        plant(cls.clean, CLEAN)
        configure(cls.clean, cls.clean / "build")
        # Configured, not built: no objects and no dependency output yet.
        cls.unbuilt = run(cls.clean / "build")
        build_tree(cls.clean / "build")
        plant(cls.planted, CLEAN)
        for _, files, *_ in PLANTED:
            plant(cls.planted, files)
        configure(cls.planted, cls.planted / "build")
        build_tree(cls.planted / "build")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_clean_fixture_passes(self):
        # It was configured without asking CMake's file API: the check asks, and re-runs CMake.
        self.assertEqual(run(self.clean / "build")[:2], (0, []))

    def test_each_planted_problem_is_found_and_nothing_else(self):
        status, problems, _ = run(self.planted / "build")
        self.assertEqual(status, 1)
        unclaimed = list(problems)
        for name, _, path, line, text in PLANTED:
            with self.subTest(name):
                claimed = [problem for problem in unclaimed
                           if problem[:2] == (path, line) and text in problem[2]]
                self.assertEqual(len(claimed), 1, f"{path}: {text} in {problems}")
                unclaimed.remove(claimed[0])
        self.assertEqual(unclaimed, [])

    def test_a_tree_not_built_or_not_configured_fails_clearly(self):
        status, problems, text = self.unbuilt
        self.assertEqual((status, problems), (2, []))
        self.assertIn("build the tree first (scripts/build)", text)
        with tempfile.TemporaryDirectory() as empty:
            status, problems, text = run(pathlib.Path(empty))
        self.assertEqual((status, problems), (2, []))
        self.assertIn("is no configured CMake tree", text)


class TestTree(unittest.TestCase):
    def test_the_tree_this_test_belongs_to_passes(self):
        if not TREE:
            self.skipTest("no build tree given")
        status, problems, text = run(pathlib.Path(TREE))
        self.assertEqual((status, problems), (0, []), text)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        TREE = sys.argv.pop(1)
    unittest.main()
