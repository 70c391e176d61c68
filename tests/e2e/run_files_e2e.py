#!/usr/bin/env python3
"""End-to-end tests of the file commands and the velqo scheme in the real program.

The program runs as in run_program_e2e.py (private X server, temporary HOME, hosted origin on a
local server), but its hosted page is hosted/files.html: it writes files through the bridge,
fetches them through velqo://localhost with Range headers, reads the cache folder, tries to
leave it, seeks by ranges in an audio file made with sox, and opens the folder picker,
which the test closes with Escape.
"""

import hashlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True

import run_program_e2e as program  # noqa: E402
import run_shell_e2e as shell  # noqa: E402

PICKER_TITLE = "\u9009\u62e9\u76ee\u5f55"
TRAVERSAL = [
    "/cache/../secret.txt",
    "/cache/%2e%2e/secret.txt",
    "/cache/..%2fsecret.txt",
    "/cache/..%5csecret.txt",
    "/cache/sub/..%2f..%2fsecret.txt",
    "/cache/%2E%2E%2Fsecret.txt",
    "/cache//secret.txt",
]


class FilesHandler(program.ProgramHandler):
    def do_GET(self):  # noqa: N802 - the base class's name
        if self.path == "/":
            self.path = "/files.html"
        return program.ProgramHandler.do_GET(self)


class FilesPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("sox"):
            raise AssertionError("sox is missing (scripts/deps.sh test installs it)")
        cls.folder = Path(tempfile.mkdtemp(prefix="velqo-files-e2e-"))
        cls.audio = cls.folder / "tone \u58f0.wav"
        subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", str(cls.audio),
                        "synth", "4", "sine", "440"], check=True, timeout=30)
        program.ProgramHandler, handler = FilesHandler, program.ProgramHandler
        try:
            s = cls.session = program.ProgramSession(
                program.ARGS.program,
                {"mode": "files", "audio": str(cls.audio), "traversal": TRAVERSAL})
        finally:
            program.ProgramHandler = handler
        cls.files = s.reports.wait("files", 120)
        if cls.files is None:
            program.fail_setup(s, "the files page never reported")
        cls.picker_open = s.reports.wait("picker-open", 30)
        cls.picked = None
        if cls.picker_open is not None:
            # Escape closes the picker's window once it is up.
            for _ in range(40):
                time.sleep(0.5)
                # (xdotool's name patterns do not match this title: compared here.)
                found = [w for w in shell.search(s, ".", visible=True)
                         if s.x("xdotool", "getwindowname", w).stdout.strip() == PICKER_TITLE]
                if found:
                    s.x("xdotool", "windowactivate", "--sync", found[0])
                    s.x("xdotool", "key", "Escape")
                    cls.picked = s.reports.wait("picked", 5)
                    if cls.picked is not None:
                        break
        cls.exit = s.close_every_window()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.assertNotIn("failure", self.files)

    def test_ranges_are_served_to_the_page(self):
        ranges = self.files["ranges"]
        expected = {
            "none": (200, None, 1000, 0, 999),
            "bytes=0-99": (206, "bytes 0-99/1000", 100, 0, 99),
            "bytes=900-": (206, "bytes 900-999/1000", 100, 900, 999),
            "bytes=-100": (206, "bytes 900-999/1000", 100, 900, 999),
            "bytes=500-5000": (206, "bytes 500-999/1000", 500, 500, 999),
            "bytes=1000-1200": (200, None, 1000, 0, 999),
            "bytes=0-1,5-6": (200, None, 1000, 0, 999),
        }
        for name, (status, content_range, length, first, last) in expected.items():
            with self.subTest(range=name):
                got = ranges[name]
                self.assertEqual(got.get("status"), status, got)
                self.assertEqual(got["contentRange"], content_range)
                self.assertEqual(got["length"], length)
                self.assertEqual(got["first"], (first * 7) & 255)
                self.assertEqual(got["last"], (last * 7) & 255)
                self.assertEqual(got["contentType"], "video/mp4")

    def test_missing_files_and_folders(self):
        self.assertEqual(self.files["missing"], {"status": 404, "text": "File not found"})
        self.assertEqual(self.files["folder"], {"status": 400, "text": "Path is not a file"})

    def test_the_cache_folder_is_served(self):
        self.assertEqual(self.files["cache"], {"status": 200, "text": "cached \u4f60\u597d"})
        self.assertEqual(self.files["cacheType"], "text/plain; charset=utf-8")
        self.assertEqual(self.files["notice"],
                         {"status": 200, "text": "Cache directory access. Please specify a file."})

    def test_traversal_out_of_the_cache_is_refused(self):
        for path in TRAVERSAL:
            with self.subTest(path=path):
                got = self.files["traversal"][path]
                self.assertEqual(got.get("status"), 404, got)
                self.assertNotEqual(got.get("text"), "secret", got)

    def test_seeking_in_an_audio_file_by_ranges(self):
        seek = self.files["seek"]
        self.assertNotIn("error", seek)
        self.assertEqual((seek["headStatus"], seek["riff"], seek["sampleRate"]), (206, "RIFF", 8000))
        offset = 44 + 2 * 8000 * 2
        self.assertEqual(seek["offset"], offset)
        size = self.audio.stat().st_size
        self.assertEqual((seek["status"], seek["contentRange"], seek["contentType"]),
                         (206, f"bytes {offset}-{offset + 15}/{size}", "audio/wav"))
        self.assertEqual(bytes(seek["bytes"]), self.audio.read_bytes()[offset:offset + 16])

    def test_a_granted_file_reaches_the_asset_protocol(self):
        self.assertEqual(self.files["grant"], {"ok": True, "value": True})
        self.assertEqual(self.files["asset"]["status"], 206, self.files["asset"])
        self.assertEqual(self.files["asset"]["first"], ord("R"))  # "RIFF"
        digest = hashlib.md5(self.audio.read_bytes()).hexdigest()
        self.assertEqual(self.files["md5"], {"ok": True, "value": {"success": True,
                                                                    "data": digest}})

    def test_the_folder_picker_reports_a_cancel(self):
        self.assertIsNotNone(self.picker_open, "the page never opened the picker")
        self.assertEqual(self.picked, {"ok": True, "value": {
            "success": False, "data": [], "error": "\u7528\u6237\u53d6\u6d88\u4e86\u76ee\u5f55\u9009\u62e9"}})

    def test_the_program_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


if __name__ == "__main__":
    shell.run_tests(program.ARGS, paths=("program",))
