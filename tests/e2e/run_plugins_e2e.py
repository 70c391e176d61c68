#!/usr/bin/env python3
"""End-to-end tests of the plugin commands from real pages.

One run of the shell probe (tests/e2e/shell_probe.cpp, the real GTK shell with the program's
plugin commands behind its grant check) under a private X server with openbox and a temporary
HOME, its hosted origin moved to a small HTTP server on 127.0.0.1, and a page of an untrusted
origin on 127.0.0.2. The run goes through three pages in the main window:

- the embedded loader page: the hosted application is down at first, so both windows stay on
  it; the probe evaluates a script there (read from its standard input) that calls the fs
  commands and reports back through the probe's e2e_report command. The same script runs in the
  splash window, whose grants differ.
- the hosted page (hosted/plugins.html), once the application is up and the loader has been
  reloaded: app, http, opener, a link that targets a new window (which goes to xdg-open, a
  recording stand-in on PATH) and the plugin members of window.velqo.
- a page of the untrusted origin (hosted/plugins-untrusted.html), to which the hosted page goes.
"""

import argparse
import json
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # no cache folder in the source tree

import run_program_e2e as program  # noqa: E402 - the status switch and window handling
import run_shell_e2e as shell  # noqa: E402 - the display, servers and reports

ARGS = argparse.Namespace()  # the command line's options, read by main()

NOTE_TEXT = "note: \u4f60\u597d 42\n"
WRITTEN_TEXT = "written \u5199\u5165 \u00e9\n"
ECHO_PATH = "/e2e/echo"
ENDLESS_PATH = "/e2e/endless"  # a body that never ends while someone reads it
NEW_WINDOW_LINK = "https://example.com/e2e/new-window?from=link"  # target="_blank" on the page

# Evaluated in a window showing the embedded loader page; `p` is filled in per window.
LOADER_SCRIPT = """
(async function () {
  "use strict";
  const p = __PARAMETERS__;
  const v = window.velqo;
  async function settle(promise) {
    try {
      return { ok: true, value: await promise };
    } catch (error) {
      return { ok: false, value: error instanceof Error ? String(error) : error };
    }
  }
  const r = { href: location.href };
  try {
    const invoke = v.core.invoke;
    r.read = await settle(invoke("plugin:fs|read_text_file", { path: p.note }));
    const bytes = Array.from(new TextEncoder().encode(p.writtenText));
    r.write = await settle(invoke("plugin:fs|write_file", { path: p.written, data: bytes }));
    r.stat = await settle(invoke("plugin:fs|stat", { path: p.note }));
    r.hidden = await settle(invoke("plugin:fs|read_text_file", { path: p.hidden }));
    r.acceleration = await settle(invoke("e2e_acceleration", {}));
    r.scriptRead = v.fs && typeof v.fs.readTextFile === "function"
      ? await settle(v.fs.readTextFile(p.note))
      : { ok: false, value: "velqo.fs.readTextFile is missing" };
  } catch (error) {
    r.failure = String(error);
  }
  await v.core.invoke("e2e_report", { name: p.report, value: r });
})();
"""


class PluginServer(program.ProgramServer):
    """The hosted application: its root is the plugins page, and it answers the fetches."""

    def __init__(self, address, reports, config):
        program.ProgramServer.__init__(self, address, reports, config)
        self.RequestHandlerClass = PluginHandler
        self.fetches = []  # (Host, X-E2E) of every request for ECHO_PATH
        self.endless_ended = threading.Event()  # the reader of ENDLESS_PATH went away


class PluginHandler(program.ProgramHandler):
    def do_GET(self):  # noqa: N802 - the base class's name
        path = urlsplit(self.path).path
        if path == ECHO_PATH:
            sent = self.headers.get("X-E2E", "")
            with self.server.lock:
                self.server.fetches.append((self.headers.get("Host"), sent))
            body = f"echo {sent} \u4f60\u597d".encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("X-E2E-Answer", "42")
            self.end_headers()
            self.wfile.write(body)
            return None
        if path == ENDLESS_PATH:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * 4096)
                    self.wfile.flush()
                    time.sleep(0.02)
            except OSError:
                self.server.endless_ended.set()
            return None
        if path == "/":
            self.path = "/plugins.html"
        return program.ProgramHandler.do_GET(self)


class PluginSession(program.ProgramSession):
    """The probe with its display, servers and private folders; its standard input takes
    scripts for the pages."""

    def __init__(self, probe):
        self.root = Path(tempfile.mkdtemp(prefix="velqo-plugins-e2e-"))
        self.processes = []
        self.lines = []
        self.lines_changed = threading.Condition()
        self.reports = shell.Reports()
        self.env = self.private_environment()
        self.home = Path(self.env["HOME"])
        self.note = self.home / "note.txt"
        self.note.write_text(NOTE_TEXT, encoding="utf-8")
        self.hidden = self.home / ".hidden-note.txt"
        self.hidden.write_text("hidden\n", encoding="utf-8")
        # The system browser: xdg-open records each target it is given.
        self.opened_record = self.root / "xdg-open.txt"
        programs = self.root / "bin"
        programs.mkdir()
        (programs / "xdg-open").write_text(
            f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{self.opened_record}'\n", encoding="utf-8")
        (programs / "xdg-open").chmod(0o755)
        self.env["PATH"] = f"{programs}:{self.env.get('PATH', '/usr/bin:/bin')}"
        self.start_display()
        config = {"note": str(self.note)}
        self.hosted = PluginServer(("127.0.0.1", 0), self.reports, config)
        self.hosted.status_up = False  # the windows stay on the loader page until told
        self.untrusted = shell.PageServer(("127.0.0.2", 0), self.reports, config)
        port = self.hosted.server_address[1]
        config.update(
            untrustedPage=self.untrusted.origin + "/plugins-untrusted.html",
            echoUrl=self.hosted.origin + ECHO_PATH,
            endlessUrl=self.hosted.origin + ENDLESS_PATH,
            localhostUrl=f"http://localhost:{port}{ECHO_PATH}",
            newWindowLink=NEW_WINDOW_LINK,
        )
        for server in (self.hosted, self.untrusted):
            threading.Thread(target=server.serve_forever, daemon=True).start()
        env = dict(self.env, VELQO_DEV_HOSTED_ORIGIN=self.hosted.origin)
        command = [probe, "--eval-stdin",
                   "--scope-store", str(self.root / "home" / ".local" / "state" / "scopes.json")]
        self.stderr_path = self.root / "probe-stderr.txt"
        self.started = time.monotonic()
        with open(self.stderr_path, "wb") as errors:
            self.probe = subprocess.Popen(command, env=env, cwd=self.root, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=errors, text=True,
                                          start_new_session=True)
        self.processes.insert(0, self.probe)
        threading.Thread(target=self.read_output, daemon=True).start()

    def read_output(self):
        """The probe's lines; "report <name> <json>" also goes to the reports."""
        for line in self.probe.stdout:
            line = line.rstrip("\n")
            if line.startswith("report "):
                name, _, value = line[len("report "):].partition(" ")
                try:
                    self.reports.put(name, json.loads(value))
                except ValueError:
                    self.reports.put(name, {"unreadable": value})
            with self.lines_changed:
                self.lines.append(line)
                self.lines_changed.notify_all()

    def evaluate(self, window, script):
        self.probe.stdin.write(json.dumps({"window": window, "script": script}) + "\n")
        self.probe.stdin.flush()

    def loader_script(self, window):
        parameters = {
            "report": "loader-" + window,
            "note": str(self.note),
            "hidden": str(self.hidden),
            "written": str(self.written(window)),
            "writtenText": WRITTEN_TEXT,
        }
        return LOADER_SCRIPT.replace("__PARAMETERS__", json.dumps(parameters))

    def opened(self):
        """The targets xdg-open was given so far."""
        if not self.opened_record.exists():
            return []
        return self.opened_record.read_text(encoding="utf-8").splitlines()

    def written(self, window):
        return self.home / f"written-{window}.txt"

    def stop(self):
        if self.probe.stdin and not self.probe.stdin.closed:
            self.probe.stdin.close()
        program.ProgramSession.stop(self)


def fail_setup(session, what):
    message = (f"{what}\nprobe output: {session.output()}\n"
               f"probe errors: {session.probe_stderr()}")
    session.stop()
    raise AssertionError(message)


class PluginCommands(unittest.TestCase):
    """Every test looks at the one run, driven through its pages in setUpClass."""

    @classmethod
    def setUpClass(cls):
        s = cls.session = PluginSession(ARGS.probe)
        # Four looks by each window's loader, then both wait for their retry button.
        if not shell.wait_until(lambda: s.hosted.status_count() >= 8, 60):
            fail_setup(s, "the loader pages did not look for the hosted application")
        cls.loader = {}
        for window in ("main", "splashscreen"):
            s.evaluate(window, s.loader_script(window))
            cls.loader[window] = s.reports.wait("loader-" + window, 30)
            if cls.loader[window] is None:
                fail_setup(s, f"the loader page in {window} never reported")

        # The application is up: the main window's loader, asked again, goes there.
        s.hosted.status_up = True
        s.evaluate("main", "location.reload();")
        s.probe.stdin.close()
        cls.hosted = s.reports.wait("hosted", 60)
        if cls.hosted is None:
            fail_setup(s, "the hosted page never reported")
        cls.untrusted = s.reports.wait("untrusted", 30)
        # The hosted page left while its endless body was being read.
        cls.endless_ended = s.hosted.endless_ended.wait(30)
        cls.exit = s.close_every_window()
        cls.output = s.output()
        with s.hosted.lock:
            cls.fetches = list(s.hosted.fetches)

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def value(self, report, name):
        self.assertNotIn("failure", report)
        entry = report.get(name)
        self.assertIsNotNone(entry, f"no {name} in {report}")
        return entry

    def plugin_calls(self, key=None, page=None):
        """The plugin calls that passed the grant check and reached the commands."""
        calls = [line for line in self.output if line.startswith("plugin ")]
        if key is not None:
            calls = [line for line in calls if line.startswith(f"plugin {key} ")]
        if page is not None:
            calls = [line for line in calls if f" page={page}" in line]
        return calls

    # --- fs ---

    def test_fs_commands_from_the_loader_page_in_the_main_window(self):
        r = self.loader["main"]
        self.assertTrue(r["href"].startswith("velqo-app://localhost/"), r)
        self.assertEqual(self.value(r, "read"), {"ok": True, "value": NOTE_TEXT})
        self.assertEqual(self.value(r, "scriptRead"), {"ok": True, "value": NOTE_TEXT})
        self.assertTrue(self.value(r, "write")["ok"], r["write"])
        self.assertEqual(self.session.written("main").read_text(encoding="utf-8"), WRITTEN_TEXT)
        stat = self.value(r, "stat")
        self.assertTrue(stat["ok"], stat)
        self.assertEqual({k: stat["value"].get(k) for k in ("isFile", "isDirectory", "size")},
                         {"isFile": True, "isDirectory": False,
                          "size": len(NOTE_TEXT.encode("utf-8"))})
        # Admitted by the grant, refused by the fs scope: "$HOME/*" does not reach dot files.
        self.assertEqual(self.value(r, "hidden"),
                         {"ok": False, "value": f"forbidden path: {self.session.hidden}"})

    def test_the_splash_window_has_the_shared_fs_grants_only(self):
        r = self.loader["splashscreen"]
        self.assertTrue(r["href"].startswith("velqo-app://localhost/"), r)
        self.assertEqual(self.value(r, "read"), {"ok": True, "value": NOTE_TEXT})
        self.assertTrue(self.value(r, "write")["ok"], r["write"])
        self.assertEqual(self.session.written("splashscreen").read_text(encoding="utf-8"),
                         WRITTEN_TEXT)
        self.assertEqual(self.value(r, "stat"),
                         {"ok": False, "value": "Command plugin:fs|stat not allowed by ACL"})
        self.assertEqual([c for c in self.plugin_calls("plugin:fs|stat")
                          if " window=splashscreen " in c], [])

    # --- drawing ---

    def test_the_loader_pages_are_drawn_without_accelerated_compositing(self):
        for window in ("main", "splashscreen"):
            answer = self.value(self.loader[window], "acceleration")
            self.assertTrue(answer["ok"], answer)
            self.assertEqual(answer["value"]["policy"], "never", window)

    def test_the_hosted_page_keeps_the_default_acceleration(self):
        answer = self.value(self.hosted, "acceleration")
        self.assertTrue(answer["ok"], answer)
        # Where WebKit's own default is "never" (WEBKIT_DISABLE_DMABUF_RENDERER set for the
        # run), the hosted page could not be told from the loader.
        self.assertNotEqual(answer["value"]["default"], "never", "WebKit draws nothing with GL")
        self.assertEqual(answer["value"]["policy"], answer["value"]["default"])

    def test_fs_commands_from_the_hosted_page(self):
        self.assertEqual(self.value(self.hosted, "fsRead"), {"ok": True, "value": NOTE_TEXT})
        # stat is granted to the embedded pages only.
        self.assertEqual(self.value(self.hosted, "fsStat"),
                         {"ok": False, "value": "Command plugin:fs|stat not allowed by ACL"})

    def test_fs_commands_from_an_untrusted_origin_are_refused(self):
        self.assertIsNotNone(self.untrusted, self.session.probe_stderr())
        self.assertEqual(self.untrusted["origin"], self.session.untrusted.origin)
        self.assertEqual(self.untrusted["fsRead"], {
            "ok": False, "value": "Command plugin:fs|read_text_file not allowed by ACL"})
        self.assertEqual(self.plugin_calls(page=self.session.untrusted.origin), [])

    # --- http ---

    def test_an_http_fetch_to_the_loopback_address_is_admitted(self):
        fetched = self.value(self.hosted, "fetch")
        self.assertTrue(fetched["ok"], fetched)
        answer = fetched["value"]
        self.assertEqual(answer["rid"], "number")
        self.assertEqual(answer["bodyRid"], "number")
        self.assertEqual((answer["status"], answer["statusText"]), (200, "OK"))
        self.assertEqual(answer["url"], self.session.hosted.origin + ECHO_PATH)
        self.assertEqual(answer["answerHeader"], "42")
        self.assertEqual(answer["body"], "echo raw \u4f60\u597d")
        self.assertEqual((answer["ended"], answer["marker"]), (None, "null"))
        host = self.session.hosted.origin[len("http://"):]
        self.assertIn((host, "raw"), self.fetches)

    def test_the_page_script_fetch_answers_a_response(self):
        self.assertEqual(self.value(self.hosted, "scriptFetch"), {"ok": True, "value": {
            "status": 200, "ok": True, "header": "42", "text": "echo script \u4f60\u597d"}})

    def test_an_http_fetch_to_localhost_is_refused_before_it_is_sent(self):
        url = f"http://localhost:{self.session.hosted.server_address[1]}{ECHO_PATH}"
        self.assertEqual(self.value(self.hosted, "localhost"),
                         {"ok": False, "value": f"url not allowed on the configured scope: {url}"})
        self.assertEqual([f for f in self.fetches if f[0].startswith("localhost")], [])

    def test_a_body_streamed_to_a_page_that_has_gone_stops(self):
        self.assertEqual(self.value(self.hosted, "endless"), {"ok": True, "value": "reading"})
        self.assertTrue(self.endless_ended, "the endless body was still read after the page left")

    # --- opener, app, cli ---

    def test_the_opener_refuses_a_file_url(self):
        self.assertEqual(self.value(self.hosted, "openFile"),
                         {"ok": False, "value": "Not allowed to open url file:///etc/hostname"})

    def test_a_link_that_targets_a_new_window_opens_in_the_system_browser(self):
        # The page script took the click (the web view opens no second window) ...
        self.assertEqual(self.value(self.hosted, "newWindowLink"), {"taken": True})
        # ... and the shell plugin's open, past its grant, handed the URL to xdg-open.
        self.assertEqual(shell.wait_until(lambda: self.session.opened(), 10), [NEW_WINDOW_LINK])
        self.assertEqual(len(self.plugin_calls("plugin:shell|open")), 1, self.output)

    def test_the_app_commands_answer_the_package_information(self):
        self.assertEqual(self.value(self.hosted, "name"), {"ok": True, "value": "Velqo"})
        self.assertEqual(self.value(self.hosted, "version"), {"ok": True, "value": "1.0.5"})

    def test_a_command_without_a_grant_is_refused(self):
        self.assertEqual(self.value(self.hosted, "cli"),
                         {"ok": False, "value": "Command plugin:cli|cli_matches not allowed by ACL"})
        self.assertEqual(self.plugin_calls("plugin:cli|cli_matches"), [])

    # --- the page scripts ---

    def test_every_plugin_script_adds_its_read_only_member(self):
        members = self.value(self.hosted, "members")
        for name in ("autostart", "clipboardManager", "cli", "deepLink", "dialog", "fs",
                     "globalShortcut", "http", "log", "notification", "opener", "os",
                     "positioner", "process", "shell", "sql", "updater"):
            with self.subTest(member=name):
                self.assertEqual(members.get(name), {
                    "type": "object", "writable": False, "configurable": False, "frozen": True})

    def test_the_page_cannot_replace_or_remove_a_member(self):
        for attempt in ("assign", "remove", "redefine"):
            with self.subTest(attempt=attempt):
                self.assertEqual(self.value(self.hosted, attempt), "TypeError")
        self.assertEqual(self.value(self.hosted, "kept"), {"same": True, "type": "object"})

    def test_the_probe_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


if __name__ == "__main__":
    shell.run_tests(ARGS, paths=("probe",))
