#!/usr/bin/env python3
"""scripts/mac-macho-audit's rules on the load commands of a bundle, off the Mac: the bundle in
tests/data/macho/bundle (written in the format of `otool -arch all -l`: a thin executable, a
universal framework, a plug-in with the older minimum command) as it is and with one fault
planted at a time.

    mac_macho_audit_test.py MAC_MACHO_AUDIT FIXTURE_DIR [unittest options]
"""

import importlib.machinery
import importlib.util
import pathlib
import subprocess
import sys
import unittest

AUDIT = None
FIXTURE = None


def load(path):
    loader = importlib.machinery.SourceFileLoader("mac_macho_audit", str(path))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def dylib(name, minimum="13.0", loads=(), rpaths=(), architecture=None):
    """`otool -l` text of one library."""
    header = f"Орвек.app/{name}" + (f" (architecture {architecture}):" if architecture else ":")
    lines = [header, "Load command 0", "      cmd LC_BUILD_VERSION", "  cmdsize 32",
             " platform 1", f"    minos {minimum}", "      sdk 15.2"]
    for index, library in enumerate(loads, 1):
        lines += [f"Load command {index}", "          cmd LC_LOAD_DYLIB", "      cmdsize 56",
                  f"         name {library} (offset 24)"]
    for rpath in rpaths:
        lines += ["Load command 9", "          cmd LC_RPATH", "      cmdsize 32",
                  f"         path {rpath} (offset 12)"]
    return "\n".join(lines) + "\n"


class MachoAudit(unittest.TestCase):
    def setUp(self):
        self.info, self.files = AUDIT.read_recorded(FIXTURE)
        self.executable = (FIXTURE / "Contents/MacOS/orvek-setup.otool-l").read_text("utf-8")

    def findings(self, info=None, extra=None, executable=None):
        files = dict(self.files)
        if executable is not None:
            files["Contents/MacOS/orvek-setup"] = AUDIT.parse_otool(executable)
        for path, text in (extra or {}).items():
            files[path] = AUDIT.parse_otool(text)
        return AUDIT.audit(info or self.info, files)

    def test_the_recorded_bundle_passes(self):
        self.assertEqual(sorted(self.files), [
            "Contents/Frameworks/QtCore.framework/Versions/A/QtCore",
            "Contents/MacOS/orvek-setup",
            "Contents/PlugIns/platforms/libqcocoa.dylib"])
        core = self.files["Contents/Frameworks/QtCore.framework/Versions/A/QtCore"]
        self.assertEqual([piece.architecture for piece in core], ["x86_64", "arm64"])
        self.assertIn("/System/Library/Frameworks/UniformTypeIdentifiers.framework/Versions/A/"
                      "UniformTypeIdentifiers", core[0].loads, "weak loads count")
        self.assertNotIn("@rpath/QtCore.framework/Versions/A/QtCore", core[0].loads,
                         "a library's own name is no load")
        plugin = self.files["Contents/PlugIns/platforms/libqcocoa.dylib"][0]
        self.assertEqual(plugin.minimum, "12.0")
        self.assertEqual(self.findings(), [])

    def test_each_planted_fault_is_named(self):
        homebrew = "/opt/homebrew/opt/utf8proc/lib/libutf8proc.3.dylib"
        cases = [
            ("a library built for the runner's macOS",
             {"extra": {"Contents/Frameworks/libutf8proc.3.dylib": dylib(
                 "Contents/Frameworks/libutf8proc.3.dylib", minimum="15.0")}},
             ["Contents/Frameworks/libutf8proc.3.dylib: needs macOS 15.0, the bundle promises "
              "13.0"]),
            ("one architecture of a universal library newer than the minimum",
             {"extra": {"Contents/Frameworks/libx.dylib":
                        dylib("Contents/Frameworks/libx.dylib", architecture="x86_64") +
                        dylib("Contents/Frameworks/libx.dylib", minimum="14.0.1",
                              architecture="arm64")}},
             ["Contents/Frameworks/libx.dylib (arm64): needs macOS 14.0.1, the bundle promises "
              "13.0"]),
            ("a library from Homebrew's prefix",
             {"executable": self.executable.replace("/usr/lib/libc++.1.dylib", homebrew)},
             [f"Contents/MacOS/orvek-setup: loads {homebrew} from outside the bundle and the "
              f"system"]),
            ("a run path outside the bundle",
             {"executable": self.executable.replace("@executable_path/../Frameworks",
                                                    "/opt/homebrew/lib")},
             ["Contents/MacOS/orvek-setup: searches /opt/homebrew/lib for libraries, outside "
              "the bundle"]),
            ("a libcurl carried in the bundle",
             {"extra": {"Contents/Frameworks/libcurl.4.dylib": dylib(
                 "Contents/Frameworks/libcurl.4.dylib")}},
             ["Contents/Frameworks/libcurl.4.dylib: the bundle carries its own libcurl; the "
              "system's /usr/lib/libcurl.4.dylib is the one to load"]),
            ("the executable loading a bundled libcurl",
             {"executable": self.executable.replace("/usr/lib/libcurl.4.dylib",
                                                    "@rpath/libcurl.4.dylib")},
             ["Contents/MacOS/orvek-setup: loads a libcurl of the bundle "
              "(@rpath/libcurl.4.dylib), not the system's /usr/lib/libcurl.4.dylib",
              "Contents/MacOS/orvek-setup: does not load the system's /usr/lib/libcurl.4.dylib"]),
            ("the executable loading no libcurl at all",
             {"executable": self.executable.replace("/usr/lib/libcurl.4.dylib",
                                                    "/usr/lib/libz.1.dylib")},
             ["Contents/MacOS/orvek-setup: does not load the system's /usr/lib/libcurl.4.dylib"]),
            ("a minimum promised below what the code was built for",
             {"info": {**self.info, "LSMinimumSystemVersion": "12.3"}},
             ["Contents/Frameworks/QtCore.framework/Versions/A/QtCore (x86_64): needs macOS "
              "13.0, the bundle promises 12.3",
              "Contents/Frameworks/QtCore.framework/Versions/A/QtCore (arm64): needs macOS 13.0, "
              "the bundle promises 12.3",
              "Contents/MacOS/orvek-setup: needs macOS 13.0, the bundle promises 12.3"]),
            ("no minimum in the Info.plist",
             {"info": {"CFBundleExecutable": "orvek-setup"}},
             ["Info.plist: LSMinimumSystemVersion is None, no macOS version"]),
            ("a library that names no minimum",
             {"extra": {"Contents/Frameworks/libold.dylib":
                        "Орвек.app/Contents/Frameworks/libold.dylib:\nLoad command 0\n"
                        "          cmd LC_LOAD_DYLIB\n         name /usr/lib/libSystem.B.dylib "
                        "(offset 24)\n"}},
             ["Contents/Frameworks/libold.dylib: names no minimum macOS"]),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.findings(**change), expected)

    def test_the_command_line_reads_a_recorded_bundle(self):
        result = subprocess.run([sys.executable, str(AUDIT_PATH), "--recorded", str(FIXTURE)],
                                text=True, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("3 Mach-O files checked against macOS 13.0: 0 problem(s)", result.stdout)
        usage = subprocess.run([sys.executable, str(AUDIT_PATH)], text=True, capture_output=True)
        self.assertEqual(usage.returncode, 2)


if __name__ == "__main__":
    AUDIT_PATH = pathlib.Path(sys.argv[1])
    FIXTURE = pathlib.Path(sys.argv[2])
    AUDIT = load(AUDIT_PATH)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
