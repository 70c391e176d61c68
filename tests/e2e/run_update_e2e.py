#!/usr/bin/env python3
"""End-to-end test of the updater from a real page in the real program.

A copy of the program (target `velqo`) runs from a temporary folder, so that an install
replaces the copy and never the build output, under the private display, HOME and hosted
server of run_program_e2e.py. Its update endpoint and key are moved, as a development build
allows, to a local HTTP server and to a key pair made for the run by the minisign program. The
hosted page (hosted/update.html) checks for updates through window.velqo.updater and installs
what it is offered:

1. the running version: nothing to install;
2. a package signed by the key, with one byte changed afterwards: refused, the copy untouched;
3. the signed package: it replaces the copy, which keeps its mode.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # no cache folder in the source tree

import run_program_e2e as program  # noqa: E402 - the program's session and hosted server
import run_shell_e2e as shell  # noqa: E402 - the pages and reports

ARGS = argparse.Namespace()  # the command line's options, read by main()
PROGRAM_MODE = 0o751  # distinct from what a fresh file would get
PUBLISHED = "2025-01-02T03:04:05Z"


class UpdatePageHandler(program.ProgramHandler):
    """The hosted application with the update page at its root."""

    def do_GET(self):  # noqa: N802 - the base class's name
        if urlsplit(self.path).path == "/":
            self.path = "/update.html"
            return shell.PageHandler.do_GET(self)
        return super().do_GET()


class UpdateServer(http.server.ThreadingHTTPServer):
    """Serves the update description and the packages; the phase comes in a request header."""

    daemon_threads = True

    def __init__(self, descriptions, packages):
        super().__init__(("127.0.0.1", 0), UpdateHandler)
        self.descriptions = descriptions  # phase -> description (dict)
        self.packages = packages  # path -> bytes
        self.requests = []
        self.lock = threading.Lock()

    def url(self, path):
        host, port = self.server_address[:2]
        return f"http://{host}:{port}{path}"


class UpdateHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if os.environ.get("VELQO_E2E_VERBOSE"):
            sys.stderr.write("update server: %s\n" % (format % args))

    def do_GET(self):  # noqa: N802 - the base class's name
        path = urlsplit(self.path).path
        phase = self.headers.get("X-E2E-Phase")
        with self.server.lock:
            self.server.requests.append((path, phase))
        if path == "/linux-latest.json" and phase in self.server.descriptions:
            status, content_type = 200, "application/json"
            body = json.dumps(self.server.descriptions[phase]).encode()
        elif path in self.server.packages:
            status, content_type = 200, "application/octet-stream"
            body = self.server.packages[path]
        else:
            status, content_type, body = 404, "text/plain", b"not found"
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class UpdateSession(program.ProgramSession):
    """The program's session with the updater pointed at the update server."""

    def __init__(self, copy, config, overrides):
        self.overrides = overrides
        program.ProgramSession.__init__(self, str(copy), config)

    def private_environment(self):
        env = program.ProgramSession.private_environment(self)
        env.update(self.overrides)
        return env


def run(command, folder):
    done = subprocess.run(command, cwd=folder, capture_output=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {done.stderr.decode(errors='replace')}")


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


class UpdateFromThePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("minisign") is None:
            raise AssertionError("the minisign program is missing (scripts/deps.sh installs it)")
        cls.folder = Path(tempfile.mkdtemp(prefix="velqo-update-e2e-"))
        keys = cls.folder / "keys"
        keys.mkdir()
        run(["minisign", "-G", "-W", "-p", "update.pub", "-s", "update.key"], keys)

        # The package: a small program of its own, with enough bytes for several pieces.
        cls.package = b"#!/bin/sh\necho velqo 1.0.6\n" + bytes(i * 7 % 256 for i in range(300000))
        signed = keys / "package"
        signed.write_bytes(cls.package)
        run(["minisign", "-S", "-s", "update.key", "-m", "package", "-t", "velqo 1.0.6"], keys)
        signature = (keys / "package.minisig").read_text()
        tampered = bytearray(cls.package)
        tampered[len(tampered) // 2] ^= 0x01

        packages = {"/signed/velqo": cls.package, "/tampered/velqo": bytes(tampered)}
        cls.updates = UpdateServer({}, packages)

        def description(version, path):
            return {"version": version, "notes": "e2e \u66f4\u65b0", "pub_date": PUBLISHED,
                    "platforms": {"linux-x86_64": {"url": cls.updates.url(path),
                                                   "signature": signature}}}

        cls.updates.descriptions.update({
            "same": description("1.0.5", "/signed/velqo"),
            "tampered": description("v1.0.6", "/tampered/velqo"),
            "signed": description("1.0.6", "/signed/velqo"),
        })
        threading.Thread(target=cls.updates.serve_forever, daemon=True).start()

        # The program runs from a copy, which the install replaces.
        app = cls.folder / "app"
        app.mkdir()
        cls.copy = app / "velqo"
        shutil.copyfile(ARGS.program, cls.copy)
        cls.copy.chmod(PROGRAM_MODE)
        cls.original = digest(cls.copy)

        key = base64.b64encode((keys / "update.pub").read_bytes()).decode()
        overrides = {
            "VELQO_DEV_UPDATE_ENDPOINT": cls.updates.url("/linux-latest.json"),
            "VELQO_DEV_UPDATE_PUBKEY": key,
        }
        s = cls.session = UpdateSession(cls.copy, {"mode": "update"}, overrides)
        cls.tampered = s.reports.wait("tampered", 120)
        if cls.tampered is None:
            cls.fail_setup("the update page never reported")
        cls.after_tampered = cls.look_at_the_copy()
        s.hosted.gates.add("signed")
        cls.signed = s.reports.wait("signed", 120)
        cls.after_signed = cls.look_at_the_copy()
        cls.exit = s.close_every_window()

    @classmethod
    def look_at_the_copy(cls):
        return {
            "digest": digest(cls.copy),
            "mode": cls.copy.stat().st_mode & 0o7777,
            "folder": sorted(p.name for p in cls.copy.parent.iterdir()),
        }

    @classmethod
    def fail_setup(cls, what):
        message = (f"{what}\nprogram output: {cls.session.output()}\n"
                   f"program errors: {cls.session.probe_stderr()}")
        cls.tearDownClass()
        raise AssertionError(message)

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        cls.updates.shutdown()
        cls.updates.server_close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_running_version_is_not_offered(self):
        self.assertNotIn("failure", self.tampered)
        self.assertEqual(self.tampered["members"], ["check"])
        self.assertEqual(self.tampered["same"], {"ok": True, "value": None})

    def test_the_newer_version_is_offered(self):
        self.assertEqual(self.tampered["offered"], {
            "currentVersion": "1.0.5", "version": "v1.0.6", "date": PUBLISHED,
            "body": "e2e \u66f4\u65b0", "rawVersion": "v1.0.6"})
        with self.updates.lock:
            phases = [phase for path, phase in self.updates.requests
                      if path == "/linux-latest.json"]
        self.assertEqual(phases, ["same", "tampered", "signed"])

    def test_a_package_with_one_byte_changed_is_refused(self):
        tampered = self.tampered["tampered"]
        self.assertEqual(tampered["outcome"], {
            "ok": False,
            "value": "the update was refused, its signature does not verify: the signature does "
                     "not match the data; nothing was installed"})
        # It was downloaded in full before it was refused.
        self.assertEqual(tampered["first"],
                         {"event": "Started", "data": {"contentLength": len(self.package)}})
        self.assertEqual(tampered["last"], {"event": "Finished"})
        self.assertEqual(tampered["progressTotal"], len(self.package))
        # Nothing replaced, nothing left behind.
        self.assertEqual(self.after_tampered, {"digest": self.original, "mode": PROGRAM_MODE,
                                               "folder": ["velqo"]})

    def test_the_signed_package_replaces_the_program_keeping_its_mode(self):
        self.assertIsNotNone(self.signed, self.session.probe_stderr())
        self.assertNotIn("failure", self.signed)
        self.assertEqual(self.signed["outcome"], {"ok": True, "value": None})
        self.assertEqual(self.signed["first"],
                         {"event": "Started", "data": {"contentLength": len(self.package)}})
        self.assertEqual(self.signed["last"], {"event": "Finished"})
        self.assertGreater(self.signed["progressCount"], 1)
        self.assertEqual(self.signed["progressTotal"], len(self.package))
        self.assertEqual(self.signed["again"],
                         {"ok": False, "value": "the update is installed already"})
        self.assertEqual(self.after_signed, {"digest": hashlib.sha256(self.package).hexdigest(),
                                             "mode": PROGRAM_MODE, "folder": ["velqo"]})
        # The build output is never touched.
        self.assertEqual(digest(ARGS.program), self.original)

    def test_the_program_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


if __name__ == "__main__":
    # The hosted server that ProgramSession makes serves the update page at its root.
    program.ProgramHandler = UpdatePageHandler
    shell.run_tests(ARGS, paths=("program",))
