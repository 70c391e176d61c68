#!/usr/bin/env python3
"""End-to-end tests of the real program.

Starts the program (target `velqo`) under a private X server with openbox and a temporary HOME,
its hosted origin moved to a small HTTP server on 127.0.0.1 (a development build allows it).
The hosted page (hosted/program.html) calls the program's commands through window.velqo and
reports back to the server; the tests look at the reports, the program's output and the real X
windows. Each run of the program is one test class:

- LoaderRetries: the hosted application is down at first; the loader gives up, the splash window
  closes on its own after 10 s, and the retry button brings the window to the hosted page.
- HostedPage: the hosted application is up; the page calls the commands, a second start hands
  over a file, window_control moves the real window, and a page of an untrusted origin is
  refused.
- HttpsHostedPage: the hosted origin is https with a certificate made for the run; what a
  secure page reaches of the program (its asset scheme, its loopback gateway).
- McpFromThePage, McpExitApp: the page runs an MCP server from npm (tests/peers) over stdio; no
  server outlives the program, whether its windows are closed or the page calls exit_app.
"""

import argparse
import io
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # no cache folder in the source tree

import run_shell_e2e as shell  # noqa: E402 - the shared pieces of the shell driver

ARGS = argparse.Namespace()  # the command line's options, read by main()

# A query that keeps the store busy for a while (a recursive count).
SLOW_SQL = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
            "SELECT count(*) AS n FROM c")
STATUS_PATH = "/static/js/status.js"
OPENED_FILE = object()  # stands for the session's file among a start's arguments
SYSTEM_CAS = Path("/etc/ssl/certs/ca-certificates.crt")


def server_zip():
    """An MCP server package as the page downloads it: a zip with one top folder, as bytes."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("e2e-server/", "")
        z.writestr("e2e-server/main.js", "console.log('e2e server');\n")
    return list(data.getvalue())


class ProgramServer(shell.PageServer):
    """The hosted application: its root is the program page; the status script can be down."""

    def __init__(self, address, reports, config):
        shell.PageServer.__init__(self, address, reports, config)
        self.scheme = "http"
        self.RequestHandlerClass = ProgramHandler
        self.status_up = True
        self.status_requests = []
        self.gates = set()
        self.lock = threading.Lock()

    def status_chains(self):
        """The status requests by the loader that sent them. Every loader stamps its requests
        with the time, one second apart, so a request continues the chain whose last stamp lies
        about a second before it."""
        with self.lock:
            stamps = sorted(s for s in self.status_requests if s is not None)
        chains = []
        for stamp in stamps:
            fits = [c for c in chains if 700 <= stamp - c[-1] <= 3000]
            if fits:
                min(fits, key=lambda c: abs(stamp - c[-1] - 1000)).append(stamp)
            else:
                chains.append([stamp])
        return chains

    @property
    def origin(self):
        host, port = self.server_address[:2]
        return f"{self.scheme}://{host}:{port}"

    def status_count(self):
        with self.lock:
            return len(self.status_requests)


class ProgramHandler(shell.PageHandler):
    def do_GET(self):  # noqa: N802 - the base class's name
        path = urlsplit(self.path).path
        server = self.server
        if path == STATUS_PATH:
            stamp = re.search(r"(?:^|&)t=(\d+)", urlsplit(self.path).query)
            with server.lock:
                server.status_requests.append(int(stamp.group(1)) if stamp else None)
            if not server.status_up:
                return self.send(404, b"not found")
        if path.startswith("/e2e/gate/"):
            return self.send(200 if path[len("/e2e/gate/"):] in server.gates else 204)
        if path == "/":
            self.path = "/program.html"
        return shell.PageHandler.do_GET(self)


class ProgramSession(shell.Session):
    """One run of the program, with its display, servers and private folders."""

    def __init__(self, program, config, status_up=True, tls=None, args=(), screen=None):
        self.root = Path(tempfile.mkdtemp(prefix="velqo-program-e2e-"))
        self.processes = []
        self.lines = []
        self.lines_changed = threading.Condition()
        self.reports = shell.Reports()
        self.env = self.private_environment()
        self.program = program
        self.opened_file = self.root / "outside" / "opened \u6587\u4ef6 #1.txt"
        self.opened_file.parent.mkdir(parents=True)
        self.opened_file.write_text("opened: \u4f60\u597d 42\n", encoding="utf-8")
        self.start_display(*([screen] if screen else []))
        config = dict(config, slowSql=SLOW_SQL, openedFile=str(self.opened_file))
        self.hosted = ProgramServer(("127.0.0.1", 0), self.reports, config)
        self.hosted.status_up = status_up
        command = [program, *[str(self.opened_file) if a is OPENED_FILE else a for a in args]]
        if tls is not None:
            self.hosted.socket = tls.context.wrap_socket(self.hosted.socket, server_side=True)
            self.hosted.scheme = "https"
            command = tls.launcher() + command
        self.untrusted = shell.PageServer(("127.0.0.2", 0), self.reports, config)
        config["plainOrigin"] = self.untrusted.origin
        for server in (self.hosted, self.untrusted):
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self.env["VELQO_DEV_HOSTED_ORIGIN"] = self.hosted.origin
        self.stderr_path = self.root / "program-stderr.txt"
        self.started = time.monotonic()
        # No dbus-run-session: the accessibility registry it starts writes to standard output.
        try:
            with open(self.stderr_path, "wb") as errors:
                self.probe = subprocess.Popen(command, env=self.env, cwd=self.root,
                                              stdout=subprocess.PIPE, stderr=errors, text=True,
                                              start_new_session=True)
        except OSError:
            for process in self.processes:
                process.terminate()
                process.wait(timeout=10)
            raise
        self.processes.insert(0, self.probe)
        threading.Thread(target=self.read_output, daemon=True).start()

    def device_id(self):
        match = re.search(r"Device ID: ([0-9A-Fa-f-]{36})", "\n".join(self.output()))
        return match.group(1) if match else None

    def start_again(self, *args):
        """A later start with the same folders; returns (exit code, output)."""
        folder = self.root / "elsewhere"
        folder.mkdir(exist_ok=True)
        done = subprocess.run([self.program, *args], env=self.env, cwd=folder,
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr, str(folder)

    def windows(self):
        """The program's mapped top-level windows: id -> name."""
        found = shell.search(self, ".", visible=True)
        names = {}
        for window in found:
            pid = self.x("xdotool", "getwindowpid", window).stdout.strip()
            if pid == str(self.probe.pid):
                names[window] = self.x("xdotool", "getwindowname", window).stdout.strip()
        return names

    def close_every_window(self):
        """Closes the windows as a user would; the program's loop then ends."""
        return shell.close_windows_until_exit(self, self.windows)

    def stop(self):
        if self.probe.poll() is None:
            try:
                os.killpg(self.probe.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shell.Session.stop(self)


class ThrowawayTls:
    """A certificate authority and a certificate for 127.0.0.1, trusted by one run only.

    The web view checks certificates through glib-networking's GnuTLS backend, which reads the
    system bundle at a fixed path and no environment variable; so the run gets a private mount
    namespace in which a copy of that bundle with the test authority added lies over it."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        ca_key, ca, key, cert = (folder / n for n in ("ca.key", "ca.pem", "host.key", "host.pem"))
        request, ext = folder / "host.csr", folder / "host.ext"
        ext.write_text("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                       "extendedKeyUsage=serverAuth\n")
        for command in (
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
             "-out", ca, "-days", "2", "-subj", "/CN=Velqo e2e throwaway CA"],
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
             "-subj", "/CN=127.0.0.1"],
            ["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
             "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext],
        ):
            done = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                                  timeout=60)
            if done.returncode != 0:
                raise RuntimeError(f"openssl failed: {done.stderr}")
        self.bundle = folder / "bundle.pem"
        system = SYSTEM_CAS.read_bytes() if SYSTEM_CAS.is_file() else b""
        self.bundle.write_bytes(system + b"\n" + ca.read_bytes())
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)

    def launcher(self):
        script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
        # As root a mount namespace is enough; otherwise a user namespace brings the right.
        namespace = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
        return namespace + ["sh", "-c", script, "sh", str(self.bundle), str(SYSTEM_CAS)]

    def usable(self):
        """Whether this system lets a process lay the bundle over the system's."""
        done = subprocess.run(self.launcher() + ["cmp", "-s", str(self.bundle),
                                                     str(SYSTEM_CAS)],
                              capture_output=True, text=True, timeout=20)
        return done.returncode == 0, done.stderr


def fail_setup(session, what):
    message = (f"{what}\nprogram output: {session.output()}\n"
               f"program errors: {session.probe_stderr()}")
    session.stop()
    raise AssertionError(message)


class LoaderRetries(unittest.TestCase):
    """The hosted application is down when the program starts."""

    @classmethod
    def setUpClass(cls):
        s = cls.session = ProgramSession(ARGS.program, {"mode": "retry", "loadSuccess": False},
                                         status_up=False)
        cls.splash = shell.wait_until(lambda: s.windows(), 60)
        if not cls.splash:
            fail_setup(s, "no window appeared")
        cls.splash_id = next(iter(cls.splash))
        # Four attempts one second apart in each window; then the loaders wait for the button.
        # Three quiet seconds show that no fifth attempt follows.
        shell.wait_until(lambda: s.hosted.status_count() >= 8, 60)
        time.sleep(3)
        cls.polls_before_retry = s.hosted.status_count()
        cls.chains_before_retry = s.hosted.status_chains()
        # Nothing calls load_success here: the splash window closes on its own.
        cls.splash_gone = shell.wait_until(
            lambda: cls.splash_id not in s.windows() and len(s.windows()) == 1, 30)
        cls.splash_gone_after = time.monotonic() - s.started
        cls.after_splash = s.windows()
        s.hosted.status_up = True
        cls.clicked = cls.press_retry()
        cls.landed = s.reports.wait("main", 60)
        cls.exit = s.close_every_window()

    @classmethod
    def press_retry(cls):
        """The only control on the loader page is the retry button, and only once shown."""
        s = cls.session
        main = next(iter(cls.after_splash), None)
        if main is None:
            return False
        for _ in range(3):
            before = s.hosted.status_count()
            s.x("xdotool", "windowactivate", "--sync", main)
            time.sleep(0.3)
            s.x("xdotool", "key", "Tab")
            time.sleep(0.2)
            s.x("xdotool", "key", "Return")
            if shell.wait_until(lambda: s.hosted.status_count() > before, 3):
                return True
        return False

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def test_the_loader_polls_four_times_then_waits_for_the_button(self):
        # Both windows start on the loader (the splash window's page falls back to it).
        self.assertEqual(self.polls_before_retry, 8)
        self.assertEqual([len(chain) for chain in self.chains_before_retry], [4, 4],
                         self.chains_before_retry)

    def test_the_splash_closes_on_its_own_after_ten_seconds(self):
        self.assertTrue(self.splash_gone, (self.splash, self.after_splash))
        self.assertGreaterEqual(self.splash_gone_after, 10.0)
        self.assertLess(self.splash_gone_after, 40.0)
        self.assertEqual(len(self.after_splash), 1, self.after_splash)
        self.assertNotIn(self.splash_id, self.after_splash)

    def test_the_retry_button_brings_the_window_to_the_hosted_page(self):
        self.assertTrue(self.clicked, "the retry button did not ask again")
        self.assertIsNotNone(self.landed, self.session.probe_stderr())
        self.assertNotIn("failure", self.landed)
        self.assertEqual(self.landed["origin"], self.session.hosted.origin)
        self.assertEqual(self.landed["label"], "main")
        self.assertEqual(self.landed["deviceId"],
                         {"ok": True, "value": self.session.device_id()})
        self.assertEqual(self.landed["firstInit"], [])

    def test_the_program_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


class HostedPage(unittest.TestCase):
    """The hosted application is up: the page drives the program."""

    @classmethod
    def setUpClass(cls):
        s = cls.session = ProgramSession(ARGS.program, {"mode": "full", "loadSuccess": True,
                                                        "serverZip": server_zip()})
        # The page calls load_success early on: the splash window goes long before its timer.
        only_main = lambda: (lambda w: list(w.values()) == ["E2E main"] and w)(s.windows())
        cls.after_load = shell.wait_until(only_main, 60) or s.windows()
        cls.splash_closed_after = time.monotonic() - s.started
        cls.main = s.reports.wait("main", 90)
        if cls.main is None:
            fail_setup(s, "the hosted page never reported")
        cls.chains = s.hosted.status_chains()

        cls.second_exit = s.start_again(str(s.opened_file))
        cls.second = s.reports.wait("second", 30)

        cls.main_window = next(iter(cls.after_load), None)
        cls.maximized = s.reports.wait("maximized", 20)
        cls.maximized_x = cls.x_state()
        s.hosted.gates.add("maximized")
        cls.fullscreen = s.reports.wait("fullscreen", 20)
        cls.fullscreen_x = cls.x_state()
        s.hosted.gates.add("fullscreen")
        cls.back = s.reports.wait("back", 20)
        cls.back_x = cls.x_state()

        s.hosted.next_url = s.untrusted.origin + "/untrusted.html"
        cls.untrusted = s.reports.wait("untrusted", 30)
        cls.exit = s.close_every_window()
        cls.output = s.output()

    @classmethod
    def x_state(cls):
        if cls.main_window is None:
            return ""
        # The window manager answers a moment after the page's query saw the new size.
        time.sleep(0.5)
        return shell.window_state(cls.session, cls.main_window)

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def value(self, name):
        self.assertNotIn("failure", self.main)
        entry = self.main.get(name)
        self.assertIsNotNone(entry, f"no {name} in {self.main}")
        return entry

    def test_the_loader_goes_to_the_hosted_page_when_it_is_ready(self):
        self.assertEqual(self.main["origin"], self.session.hosted.origin)
        self.assertEqual(self.main["label"], "main")
        # One look by each loader, no second try. (The splash window's loader may be cut short
        # when load_success closes that window.)
        self.assertIn(len(self.chains), (1, 2), self.chains)
        self.assertEqual([len(chain) for chain in self.chains], [1] * len(self.chains))

    def test_the_device_id_is_the_printed_one(self):
        printed = self.session.device_id()
        self.assertIsNotNone(printed, self.session.output())
        self.assertEqual(self.value("deviceId"), {"ok": True, "value": printed})

    def test_rejections_carry_the_dispatcher_texts(self):
        self.assertEqual(self.value("unknown"), {"ok": False, "value": "Command nope_cmd not found"})
        self.assertEqual(self.value("missingKey"), {
            "ok": False,
            "value": "invalid args `title` for command `set_win_title`: "
                     "command set_win_title missing required key title"})
        self.assertEqual(self.value("bytes"), {
            "ok": False,
            "value": "invalid args `title` for command `set_win_title`: command set_win_title "
                     "expected a value for key title but the IPC call used a bytes payload"})
        self.assertEqual(self.value("title"), {"ok": True, "value": None})

    def test_a_slow_task_does_not_hold_up_an_inline_command(self):
        slow = self.value("slow")
        self.assertTrue(slow["ok"], slow)
        self.assertEqual(slow["value"], [{"n": 300000}])
        self.assertEqual(self.value("order"), ["inline", "slow"])
        self.assertEqual(self.value("inline"), self.value("deviceId"))
        self.assertLess(self.value("inlineMs"), self.value("slowMs"))

    def test_store_commands_answer(self):
        for name in ("create", "insert"):
            with self.subTest(name=name):
                self.assertTrue(self.value(name)["ok"], self.value(name))
        self.assertEqual(self.value("insert")["value"], {"changes": 1, "lastInsertId": 7})
        self.assertEqual(self.value("select"),
                         {"ok": True, "value": [{"id": 7, "body": "\u4f60\u597d e2e"}]})

    def test_download_and_stream_events_reach_the_page_in_order(self):
        net = self.main["net"]
        script = (HERE / "hosted" / "e2e" / "common.js").read_bytes()
        self.assertTrue(net["download"]["ok"], net["download"])
        download_id = net["download"]["value"]["id"]
        downloads = [(n, p) for n, p in net["events"] if n.startswith("download-")]
        names = [n for n, _ in downloads]
        self.assertEqual(names[0], "download-started", names)
        self.assertEqual(names[-1], "download-complete", names)
        self.assertEqual(set(names[1:-1]), {"download-progress"}, names)
        self.assertTrue(all(p["id"] == download_id for _, p in downloads))
        received = [p["downloaded"] for _, p in downloads[1:-1]]
        self.assertEqual(received, sorted(received))
        self.assertEqual(received[-1], len(script))
        self.assertEqual(Path(net["path"]).read_bytes(), script)

        stream = [p for n, p in net["events"] if n.startswith("stream-")]
        self.assertEqual(net["stream"], {"ok": True, "value": {"success": True, "error": None}})
        self.assertEqual(stream[0]["status"], 200)
        self.assertEqual(stream[-1], {"stream_id": "e2e", "chunk": "", "done": True,
                                      "error": None})
        self.assertTrue(all(not p["done"] for p in stream[1:-1]))
        self.assertEqual("".join(p["chunk"] for p in stream[1:-1]), script.decode("utf-8"))
        self.assertEqual(net["fetch"]["value"]["data"], script.decode("utf-8"))

    def test_an_installation_reports_its_steps_to_the_page_in_order(self):
        self.assertEqual(self.value("progressReset"), {"ok": True, "value": True})
        install = self.value("install")
        self.assertTrue(install["ok"], install)
        self.assertTrue(install["value"]["serverPath"].endswith("/mcp-servers/e2e-server/main.js"),
                        install)
        progress = self.value("progress")
        self.assertEqual([(p["phase"], p["message"]) for p in progress], [
            ("prepare", "Preparing installation directory..."),
            ("saving", "Saving downloaded data..."),
            ("saving", "Archive file saved successfully"),
            ("extracting", "Extracting archive file..."),
            ("extracting", "Archive file extracted successfully"),
            ("complete", "Installation completed successfully")])
        self.assertEqual([p["local_id"] for p in progress], [1, 2, 3, 4, 5, 6])
        self.assertEqual([p["percent"] for p in progress], [-1] * 5 + [100])
        self.assertEqual(self.value("uninstall"), {"ok": True, "value": {"success": True}})

    def test_first_init_fires_once_and_the_splash_closes(self):
        self.assertEqual(self.value("loadSuccess"),
                         [{"ok": True, "value": None}, {"ok": True, "value": None}])
        self.assertEqual(self.value("firstInit"), [True])
        # Only the main window is left, long before the splash window's own 10 s.
        self.assertEqual(list(self.after_load.values()), ["E2E main"], self.after_load)
        self.assertLess(self.splash_closed_after, 10.0)

    def test_a_second_start_hands_over_its_file(self):
        code, output, cwd = self.second_exit
        self.assertEqual(code, 0, output)
        self.assertIsNotNone(self.second, self.session.probe_stderr())
        self.assertEqual(len(self.second["starts"]), 1, self.second)
        payload = self.second["payload"]
        self.assertEqual(payload["cwd"], cwd)
        self.assertEqual(payload["args"][1:], [str(self.session.opened_file)])
        self.assertTrue(payload["args"][0].endswith("velqo"), payload)
        self.assertEqual(self.second["asset"], {"status": 200, "text": "opened: \u4f60\u597d 42\n"})

    def test_window_control_changes_the_real_window(self):
        self.assertIsNotNone(self.maximized, "no report after maximize")
        self.assertEqual(self.maximized["maximize"], {"ok": True, "value": {"success": True}})
        self.assertNotEqual(self.maximized["maximized"], "timeout")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", self.maximized_x)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", self.maximized_x)
        self.assertIsNotNone(self.fullscreen, "no report after toggle-fullscreen")
        self.assertEqual(self.fullscreen["fullscreen"], {"ok": True, "value": {"success": True}})
        self.assertIn("_NET_WM_STATE_FULLSCREEN", self.fullscreen_x)
        self.assertIsNotNone(self.back, "no report after the second toggle-fullscreen")
        self.assertEqual(self.back["back"], {"ok": True, "value": {"success": True}})
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", self.back_x)
        self.assertEqual(self.back["unknownAction"],
                         {"ok": True, "value": {"success": False, "error": "Invalid action: spin"}})

    def test_a_page_of_an_untrusted_origin_is_refused(self):
        self.assertIsNotNone(self.untrusted, self.session.probe_stderr())
        self.assertEqual(self.untrusted["origin"], self.session.untrusted.origin)
        self.assertEqual(self.untrusted["deviceId"],
                         {"ok": False, "value": "Command get_device_id not allowed by ACL"})
        self.assertEqual(self.untrusted["unknown"],
                         {"ok": False, "value": "Command nope_command not allowed by ACL"})

    def test_the_program_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


class SmallScreen(unittest.TestCase):
    """A screen of 640 x 480: the main window gets the size the program prints, below its
    configured minimum; and what a page sends that the shell must bound or compare whole."""

    @classmethod
    def setUpClass(cls):
        s = cls.session = ProgramSession(ARGS.program, {"mode": "small", "loadSuccess": True},
                                         screen="640x480x24")
        cls.main = s.reports.wait("main", 90)
        if cls.main is None:
            fail_setup(s, "the hosted page never reported")
        cls.small = s.reports.wait("small", 90)
        # The line follows text printed without a line end.
        printed = "\n".join(s.output())
        cls.line = printed[printed.find("screen size "):].split("\n")[0] or None
        cls.geometry = None
        cls.title = None
        windows = s.windows()
        if windows:
            window = next(iter(windows))
            out = s.x("xdotool", "getwindowgeometry", "--shell", window).stdout
            values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
            cls.geometry = (int(values.get("WIDTH", -1)), int(values.get("HEIGHT", -1)))
            cls.title = windows[window]
        cls.exit = s.close_every_window()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def test_the_window_has_the_printed_size(self):
        self.assertEqual(self.line,
                         "screen size 640*480 Window size set to 544x500 at position 48,-10")
        self.assertIsNotNone(self.geometry, "no window of the program on the screen")
        self.assertEqual(self.geometry[0], 544)

    def test_page_texts_are_bounded_and_compared_whole(self):
        self.assertIsNotNone(self.small, self.session.probe_stderr())
        self.assertEqual(self.small["nulName"],
                         {"ok": False, "value": "Command get_device_id\u0000 not found"})
        self.assertEqual(self.small["emitTo"], {"ok": True, "value": None})
        self.assertEqual(self.small["cliAfterEmitTo"], "undefined")
        self.assertTrue(self.small["cliAfterEmit"])
        self.assertEqual(self.small["hugeTitle"], {"ok": True, "value": None})
        self.assertEqual(self.small["afterTitle"]["ok"], True)
        self.assertEqual(self.title, "T" * 4096)

    def test_the_program_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


def processes_with(text):
    """The processes whose command line holds the text."""
    count = 0
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if text.encode() in (entry / "cmdline").read_bytes():
                count += 1
        except OSError:
            pass
    return count


class McpFromThePage(unittest.TestCase):
    """The hosted page starts server-everything over stdio, lists and calls its tools and stops
    it; a second server is left running and must end with the program."""

    exit_app = False

    @classmethod
    def setUpClass(cls):
        cls.marker = "velqo-e2e-mcp-%d-%d" % (os.getpid(), time.monotonic_ns())
        everything = (HERE.parent / "peers" / "node_modules" / "@modelcontextprotocol" /
                      "server-everything" / "dist" / "index.js")
        s = cls.session = ProgramSession(ARGS.program, {
            "mode": "mcp", "loadSuccess": True, "everything": str(everything),
            "marker": cls.marker, "exitApp": cls.exit_app})
        cls.main = s.reports.wait("main", 90)
        if cls.main is None:
            fail_setup(s, "the hosted page never reported")
        cls.mcp = s.reports.wait("mcp", 90)
        cls.kept_before = processes_with(cls.marker + "-kept")
        if cls.exit_app:
            s.hosted.gates.add("mcp")
            try:
                code = s.probe.wait(timeout=30)
            except subprocess.TimeoutExpired:
                code = None
            cls.exit = {"code": code, "errors": s.probe_stderr()}
        else:
            cls.exit = s.close_every_window()
        cls.left = processes_with(cls.marker)

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def test_the_page_starts_lists_calls_and_stops_a_server(self):
        self.assertIsNotNone(self.mcp, self.session.probe_stderr())
        self.assertEqual(self.mcp["start"], {"ok": True, "value": {"success": True}})
        self.assertIn("echo", self.mcp["toolNames"])
        self.assertEqual(self.mcp["echo"], {"ok": True, "value": {
            "result": {"content": [{"text": "Echo: \u4f60\u597d", "type": "text"}]},
            "success": True}})
        self.assertEqual(self.mcp["stop"], {"ok": True, "value": {"success": True}})
        node = self.mcp["node"]
        self.assertTrue(node["ok"], node)
        self.assertEqual(list(node["value"]), ["error", "is_installed", "node_path",
                                               "node_version", "npm_path", "npm_version"])
        self.assertTrue(node["value"]["is_installed"])

    def test_no_server_outlives_the_program(self):
        self.assertEqual(self.mcp["kept"], {"ok": True, "value": {"success": True}})
        self.assertEqual(self.kept_before, 1)
        self.assertEqual(self.left, 0)

    def test_the_program_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


class McpExitApp(McpFromThePage):
    """The same, and then the page ends the program with exit_app."""

    exit_app = True


class HttpsHostedPage(unittest.TestCase):
    """The hosted origin is https, as in a release build, with a certificate made for the run."""

    @classmethod
    def setUpClass(cls):
        for tool in ("openssl", "unshare", "mount"):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is missing (scripts/deps.sh test installs it)")
        if not SYSTEM_CAS.is_file():
            raise AssertionError(f"the system CA bundle {SYSTEM_CAS} is missing "
                                 "(scripts/deps.sh installs ca-certificates)")
        cls.folder = Path(tempfile.mkdtemp(prefix="velqo-e2e-tls-"))
        tls = ThrowawayTls(cls.folder)
        usable, why = tls.usable()
        if not usable:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise AssertionError(f"cannot trust a certificate for one run only here: {why}(unshare "
                                 "needs / to be a mount point: in a chroot, bind-mount its "
                                 "folder onto itself first)")
        s = cls.session = ProgramSession(ARGS.program, {"mode": "https", "loadSuccess": True},
                                         tls=tls, args=(OPENED_FILE,))
        cls.main = s.reports.wait("main", 90)
        if cls.main is None:
            shutil.rmtree(cls.folder, ignore_errors=True)
            fail_setup(s, "the https hosted page never reported")
        cls.https = s.reports.wait("https", 30)
        cls.exit = s.close_every_window()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_loader_goes_to_the_https_page_and_it_reaches_the_program(self):
        self.assertNotIn("failure", self.main)
        self.assertTrue(self.session.hosted.origin.startswith("https://127.0.0.1:"))
        self.assertEqual(self.main["origin"], self.session.hosted.origin)
        self.assertEqual(self.main["deviceId"], {"ok": True, "value": self.session.device_id()})
        self.assertEqual(self.main["select"],
                         {"ok": True, "value": [{"id": 7, "body": "\u4f60\u597d e2e"}]})
        self.assertEqual(self.main["firstInit"], [True])

    def test_a_secure_page_reaches_the_asset_scheme(self):
        self.assertIsNotNone(self.https, self.session.probe_stderr())
        self.assertTrue(self.https["secureContext"])
        self.assertEqual(self.https["asset"], {"status": 200, "text": "opened: \u4f60\u597d 42\n"})

    def test_a_secure_page_reaches_the_loopback_gateway(self):
        self.assertIsNotNone(self.https, self.session.probe_stderr())
        self.assertTrue(self.https["port"]["ok"], self.https["port"])
        # An opaque answer means the request went out; blocked mixed content throws instead.
        for name in ("gateway", "gatewayByName"):
            with self.subTest(name=name):
                self.assertEqual(self.https[name], {"type": "opaque"}, self.https)

    def test_the_program_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


if __name__ == "__main__":
    shell.run_tests(ARGS, paths=("program",))
