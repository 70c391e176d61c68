#!/usr/bin/env python3
"""End-to-end tests of the window shell.

Starts a private X server (Xvfb) with a window manager (openbox), two small HTTP servers on
loopback addresses (the hosted application on 127.0.0.1, a page of an origin the program does not
trust on 127.0.0.2), and the shell probe (tests/e2e/shell_probe.cpp) under a temporary HOME. The
probe's windows load the embedded loader page, which finds the hosted application and sends the
window there; the hosted page drives the shell through window.velqo and reports back to the test
server. The tests then look at the reports, the probe's output and the real X windows.
"""

import argparse
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
HOSTED = HERE / "hosted"

ARGS = argparse.Namespace()  # the command line's options, read by main()
SESSION = None
SANITIZER_REPORTS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")


class Reports:
    """What the pages posted, by name."""

    def __init__(self):
        self._values = {}
        self._changed = threading.Condition()

    def put(self, name, value):
        with self._changed:
            self._values[name] = value
            self._changed.notify_all()

    def wait(self, name, timeout):
        end = time.monotonic() + timeout
        with self._changed:
            while name not in self._values:
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)
            return self._values[name]


class PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, reports, config):
        super().__init__(address, PageHandler)
        self.reports = reports
        self.config = config
        self.next_url = None
        self.close_splash = False
        self.pick = False

    @property
    def origin(self):
        host, port = self.server_address[:2]
        return f"http://{host}:{port}"


class PageHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if os.environ.get("VELQO_E2E_VERBOSE"):
            sys.stderr.write("server %s: %s\n" % (self.server.origin, format % args))

    def send(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - the base class's name
        path = urlsplit(self.path).path
        if path == "/e2e/config.js":
            body = "window.E2E = " + json.dumps(self.server.config) + ";\n"
            return self.send(200, body.encode(), "text/javascript")
        if path == "/e2e/pick":
            return self.send(200 if self.server.pick else 204)
        if path == "/e2e/close-splash":
            return self.send(200 if self.server.close_splash else 204)
        if path == "/e2e/next":
            if self.server.next_url is None:
                return self.send(204)
            return self.send(200, self.server.next_url.encode())
        if path == "/":
            path = "/index.html"
        file = (HOSTED / path.lstrip("/")).resolve()
        if not file.is_file() or HOSTED not in file.parents:
            return self.send(404, b"not found")
        types = {".html": "text/html; charset=utf-8", ".js": "text/javascript"}
        self.send(200, file.read_bytes(), types.get(file.suffix, "application/octet-stream"))

    def do_POST(self):  # noqa: N802 - the base class's name
        path = urlsplit(self.path).path
        if not path.startswith("/report/"):
            return self.send(404)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        try:
            value = json.loads(body)
        except ValueError:
            value = {"unreadable": body.decode(errors="replace")}
        self.server.reports.put(path[len("/report/"):], value)
        self.send(204)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=20, **kwargs)


class Session:
    """One run of the probe with everything around it."""

    def __init__(self, probe, identifier):
        self.root = Path(tempfile.mkdtemp(prefix="velqo-e2e-"))
        self.processes = []
        self.lines = []
        self.lines_changed = threading.Condition()
        self.reports = Reports()
        self.env = self.private_environment()
        self.files = self.make_files(identifier)
        self.start_display()
        config = {"assets": {name: str(path) for name, (path, _) in self.files.items()}}
        self.hosted = PageServer(("127.0.0.1", 0), self.reports, config)
        self.untrusted = PageServer(("127.0.0.2", 0), self.reports, config)
        for server in (self.hosted, self.untrusted):
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self.start_probe(probe)

    # --- set-up ---

    def private_environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "VELQO_"))}
        folders = {
            "HOME": "home",
            "XDG_DATA_HOME": "home/.local/share",
            "XDG_CONFIG_HOME": "home/.config",
            "XDG_STATE_HOME": "home/.local/state",
            "XDG_CACHE_HOME": "home/.cache",
            "XDG_RUNTIME_DIR": "runtime",
            "TMPDIR": "tmp",
        }
        for key, folder in folders.items():
            path = self.root / folder
            path.mkdir(parents=True, exist_ok=True)
            path.chmod(0o700)
            env[key] = str(path)
        env["NO_AT_BRIDGE"] = "1"
        suppressions = HERE / "lsan.supp"
        # Full stacks, so that the suppressions can name frames below libraries built without
        # frame pointers.
        for key, value in (("LSAN_OPTIONS", f"suppressions={suppressions}:print_suppressions=0"),
                           ("ASAN_OPTIONS", "fast_unwind_on_malloc=0")):
            env[key] = ":".join(filter(None, (env.get(key), value)))
        return env

    def make_files(self, identifier):
        """Files for the asset protocol: name -> (path, expected to be served)."""
        data = Path(self.env["XDG_DATA_HOME"]) / identifier
        files = {
            "temp": (Path(self.env["TMPDIR"]) / "e2e" / "temp-asset.txt", True),
            "appdata": (data / "deep" / "folder" / "appdata-asset.txt", True),
            "hidden": (data / ".hidden-asset.txt", False),
            "granted": (self.root / "outside" / "granted asset.txt", True),
            "refused": (self.root / "outside" / "refused-asset.txt", False),
        }
        for name, (path, _) in files.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(f"{name}: 0123456789 \u4f60\u597d\n", encoding="utf-8")
        return files

    def start_display(self, screen="1280x1024x24"):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(wm)
        # The window manager announces itself on the root window.
        for _ in range(100):
            check = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env)
            if "window id" in check.stdout:
                return
            time.sleep(0.05)
        raise RuntimeError("openbox did not start")

    def start_probe(self, probe):
        env = dict(self.env)
        env["VELQO_DEV_HOSTED_ORIGIN"] = self.hosted.origin
        command = [probe, "--allow-asset", str(self.files["granted"][0]),
                   "--scope-store", str(self.root / "home" / ".local" / "state" / "scopes.json")]
        if not shutil.which("dbus-run-session"):
            raise AssertionError("dbus-run-session is missing (scripts/deps.sh test installs dbus)")
        command = ["dbus-run-session", "--"] + command
        self.stderr_path = self.root / "probe-stderr.txt"
        with open(self.stderr_path, "wb") as errors:
            self.probe = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=errors,
                                          text=True, start_new_session=True)
        self.processes.insert(0, self.probe)
        threading.Thread(target=self.read_output, daemon=True).start()

    def read_output(self):
        for line in self.probe.stdout:
            with self.lines_changed:
                self.lines.append(line.rstrip("\n"))
                self.lines_changed.notify_all()

    # --- use ---

    def wait_for_line(self, prefix, timeout):
        end = time.monotonic() + timeout
        with self.lines_changed:
            while True:
                line = next((line for line in self.lines if line.startswith(prefix)), None)
                left = end - time.monotonic()
                if line is not None or left <= 0:
                    return line
                self.lines_changed.wait(left)

    def output(self):
        with self.lines_changed:
            return list(self.lines)

    def probe_stderr(self):
        try:
            return self.stderr_path.read_text(errors="replace")[-6000:]
        except OSError:
            return ""

    def x(self, *command):
        return run(list(command), env=self.env)

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM) if process is self.probe else process.terminate()
                except ProcessLookupError:
                    pass
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        for server in (self.hosted, self.untrusted):
            server.shutdown()
            server.server_close()
        if self.probe.stdout:
            self.probe.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


def search(session, pattern, visible=False):
    """Window ids whose name matches; a window vanishing during the walk makes xdotool fail, so
    the walk is tried again."""
    command = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", pattern]
    for _ in range(5):
        found = session.x(*command)
        if found.returncode in (0, 1) and "Error" not in found.stderr:
            return found.stdout.split()
        time.sleep(0.2)
    return []


def window_geometry(session, window):
    out = session.x("xdotool", "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values.get("X", -1)), int(values.get("Y", -1))


def window_state(session, window):
    return session.x("xprop", "-id", window, "_NET_WM_STATE").stdout


def close_windows_until_exit(session, windows, timeout=30.0):
    """Closes the windows as a user would (alt+F4) until the probe exits. A key press can be lost
    while a busy machine is still mapping or focusing a window, so whatever is still on the screen
    is closed again rather than waited for."""
    end = time.monotonic() + timeout
    code = None
    while code is None and time.monotonic() < end:
        for window in windows():
            session.x("xdotool", "windowactivate", "--sync", window)
            session.x("xdotool", "key", "--clearmodifiers", "alt+F4")
            time.sleep(0.3)
        try:
            code = session.probe.wait(timeout=3)
        except subprocess.TimeoutExpired:
            pass
    return {"code": code, "errors": session.probe_stderr()}


def wait_until(check, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    return check()


class ShellEndToEnd(unittest.TestCase):
    """Every test looks at one run of the probe, driven through its phases in setUpClass."""

    @classmethod
    def setUpClass(cls):
        global SESSION
        SESSION = Session(ARGS.probe, ARGS.identifier)
        cls.session = SESSION
        cls.main = SESSION.reports.wait("trusted-main", 90)
        if cls.main is None:
            SESSION.stop()
            raise AssertionError("the hosted page in the main window never reported.\n"
                                 f"probe output: {SESSION.output()}\n"
                                 f"probe errors: {SESSION.probe_stderr()}")
        cls.windows = cls.look_at_the_windows()
        SESSION.hosted.close_splash = True
        cls.splash_closed = SESSION.wait_for_line("closed splashscreen ", 30)
        cls.splash_left = wait_until(lambda: not search(SESSION, "^Velqo$", visible=True), 5)
        cls.drag = cls.try_drag_region()
        cls.picks = cls.answer_the_folder_picker()
        SESSION.hosted.next_url = SESSION.untrusted.origin + "/untrusted.html"
        cls.untrusted = SESSION.reports.wait("untrusted", 30)
        cls.exit = cls.close_every_window()
        cls.output = SESSION.output()
        cls.device_id = next((line[len("Device ID: "):] for line in cls.output
                              if line.startswith("Device ID: ")), None)

    @classmethod
    def tearDownClass(cls):
        SESSION.stop()

    @classmethod
    def look_at_the_windows(cls):
        """Size hints, depth and placement of the two windows as X sees them."""
        s = SESSION
        found = {}
        for name, pattern in (("main", "^E2E "), ("splashscreen", "^Velqo$")):
            ids = search(s, pattern, visible=True)
            if not ids:
                found[name] = None
                continue
            window = ids[0]
            hints = s.x("xprop", "-id", window, "WM_NORMAL_HINTS").stdout
            info = s.x("xwininfo", "-id", window).stdout
            extents = s.x("xprop", "-id", window, "_NET_FRAME_EXTENTS").stdout
            sizes = lambda kind: re.findall(rf"program specified {kind} size: (\d+) by (\d+)", hints)
            frame = [int(n) for n in re.findall(r"\d+", extents.split("=", 1)[-1])] or [0, 0, 0, 0]
            number = lambda label: int(re.search(rf"{label}:\s+(-?\d+)", info).group(1))
            found[name] = {
                "min": sizes("minimum"), "max": sizes("maximum"),
                "depth": number("Depth"),
                "width": number("Width"), "height": number("Height"),
                "outer_x": number("Absolute upper-left X") - frame[0],
                "outer_y": number("Absolute upper-left Y") - frame[2],
                "outer_width": number("Width") + frame[0] + frame[1],
                "outer_height": number("Height") + frame[2] + frame[3],
            }
        return found

    @classmethod
    def answer_the_folder_picker(cls):
        """Closes the page's folder picker without choosing."""
        s = SESSION
        s.hosted.pick = True
        dialog = wait_until(lambda: search(s, "^E2E pick$", visible=True), 10)
        if not dialog:
            return None
        s.x("xdotool", "windowactivate", "--sync", dialog[0])
        time.sleep(0.3)
        s.x("xdotool", "key", "Escape")
        return {"dialogs": len(dialog), "answers": s.reports.wait("picks", 20)}

    @classmethod
    def close_every_window(cls):
        """Closes the windows as a user would; the probe's loop then ends and it exits."""
        return close_windows_until_exit(SESSION, lambda: search(SESSION, ".", visible=True))

    @classmethod
    def try_drag_region(cls):
        """Double press on the page's drag region, then drag it: what the real window did."""
        s = SESSION
        found = search(s, "^E2E ")
        if not found:
            return {"window": None}
        window = found[0]
        result = {"window": window, "maximized_before": "_MAXIMIZED_" in window_state(s, window)}
        result["titled_windows"] = len(search(s, "^E2E \u6807\u9898$"))
        s.x("xdotool", "mousemove", "--window", window, "100", "50")
        time.sleep(0.3)
        s.x("xdotool", "click", "--repeat", "2", "--delay", "120", "1")
        result["maximized_after_double_press"] = not wait_until(
            lambda: "_MAXIMIZED_" not in window_state(s, window), 5)
        time.sleep(0.5)
        start = window_geometry(s, window)
        s.x("xdotool", "mousemove", "--window", window, "100", "50")
        time.sleep(0.3)
        s.x("xdotool", "mousedown", "1")
        time.sleep(0.5)
        s.x("xdotool", "mousemove_relative", "--", "120", "80")
        time.sleep(0.5)
        s.x("xdotool", "mouseup", "1")
        time.sleep(0.5)
        end = wait_until(lambda: window_geometry(s, window) != start and window_geometry(s, window), 3)
        result["moved_by"] = (end[0] - start[0], end[1] - start[1]) if end else (0, 0)
        return result

    def value(self, name):
        entry = self.main.get(name)
        self.assertIsNotNone(entry, f"no {name} in {self.main}")
        return entry

    def reached(self, command):
        return [line for line in self.output if line.startswith(f"reached {command} ")]

    # --- the IPC bridge from a trusted page ---

    def test_own_command_round_trip_from_the_hosted_page(self):
        self.assertNotIn("failure", self.main)
        self.assertEqual(self.main["origin"], SESSION.hosted.origin)
        self.assertEqual(self.value("deviceId"), {"ok": True, "value": self.device_id})
        self.assertIn(f"reached get_device_id window=main origin={SESSION.hosted.origin} top=1",
                      self.output)

    def test_rejections_carry_the_dispatcher_texts(self):
        self.assertEqual(self.value("unknown"),
                         {"ok": False, "value": "Command nope_command not found"})
        self.assertEqual(self.value("missingKey"), {
            "ok": False,
            "value": "invalid args `title` for command `set_win_title`: "
                     "command set_win_title missing required key title"})
        self.assertEqual(self.value("bytes"), {
            "ok": False,
            "value": "invalid args `data` for command `process_data`: command process_data "
                     "expected a value for key data but the IPC call used a bytes payload"})
        answer = self.value("processData")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["response"], "Processed: hi \u4f60")

    def test_a_plugin_command_without_a_grant_is_refused(self):
        self.assertEqual(self.value("plugin"),
                         {"ok": False, "value": "Command plugin:cli|cli_matches not allowed by ACL"})
        self.assertEqual(self.reached("plugin:cli|cli_matches"), [])

    def test_answers_from_other_threads(self):
        self.assertEqual(self.value("later"),
                         {"ok": True, "value": {"value": {"later": [1, "\u00e9"]}, "on_main": True}})
        self.assertEqual(self.value("order"), ["inline", "later"])
        from_thread = self.value("fromThread")
        self.assertTrue(from_thread["ok"], from_thread)
        self.assertEqual(from_thread["value"], {
            "titled": True, "visible": True, "width": from_thread["value"]["width"],
            "missing": "window not found: no-such-window"})
        self.assertGreater(from_thread["value"]["width"], 0)
        self.assertEqual(self.drag["titled_windows"], 1, "the title set from another thread")

    def test_events_between_the_page_and_the_program(self):
        self.assertEqual(self.value("pong"), {"event": "e2e-pong", "payload": {"n": 1}})
        self.assertEqual(self.value("pongThread"), {"event": "e2e-pong-thread", "payload": [2]})
        self.assertIn('heard e2e-ping {"n":1}', self.output)
        bad = self.value("badEvent")
        self.assertFalse(bad["ok"])
        self.assertIn("illegal event name `bad name!`", bad["value"])
        self.assertEqual(self.value("unlistenCount"), 1)

    # --- the asset protocol ---

    def test_asset_protocol_serves_the_scope_only(self):
        assets = self.value("assets")
        for name, (path, served) in SESSION.files.items():
            with self.subTest(name=name):
                if served:
                    self.assertEqual(assets[name], {
                        "status": 200, "text": f"{name}: 0123456789 \u4f60\u597d\n"})
                else:
                    self.assertEqual(assets[name]["status"], 403, assets[name])
        self.assertEqual(self.value("assetRange"), {"status": 206, "text": "mp: "})

    def test_the_own_scheme_reaches_its_handler(self):
        answer = self.value("ownScheme")
        self.assertEqual(answer["status"], 201, answer)
        self.assertEqual(json.loads(answer["text"]), {
            "method": "POST", "uri": "velqo://localhost/echo?x=1", "body": "b\u00f6dy",
            "headers": {"X-E2E": "yes"}})

    # --- who may call ---

    def test_sub_frames_are_not_the_top_document(self):
        self.assertEqual(self.value("frame"),
                         {"type": "frame", "velqo": "undefined", "channel": "object"})
        self.assertEqual(self.reached("e2e_frame_probe"), [])
        self.assertEqual(len(self.reached("e2e_top_probe")), 1)
        self.assertEqual(self.value("topProbe"),
                         {"ok": False, "value": "Command e2e_top_probe not found"})

    def test_a_page_of_an_untrusted_origin_is_refused(self):
        self.assertIsNotNone(self.untrusted, f"no report: {SESSION.probe_stderr()}")
        self.assertEqual(self.untrusted["origin"], SESSION.untrusted.origin)
        self.assertEqual(self.untrusted["deviceId"],
                         {"ok": False, "value": "Command get_device_id not allowed by ACL"})
        self.assertEqual(self.untrusted["unknown"],
                         {"ok": False, "value": "Command nope_command not allowed by ACL"})
        self.assertEqual(self.untrusted["emit"],
                         {"ok": False, "value": "Command plugin:event|emit not allowed by ACL"})
        untrusted_calls = [line for line in self.output if SESSION.untrusted.origin in line]
        self.assertEqual(untrusted_calls, [])

    # --- the real window ---

    def test_windows_follow_their_definitions(self):
        main, splash = self.windows["main"], self.windows["splashscreen"]
        self.assertIsNotNone(main, self.windows)
        self.assertIsNotNone(splash, self.windows)
        self.assertEqual(main["min"], [("600", "400")])  # resizable, with a minimum
        self.assertEqual(main["max"], [])
        self.assertEqual(splash["min"], [("800", "600")])  # not resizable: fixed at its size
        self.assertEqual(splash["max"], [("800", "600")])
        self.assertEqual((splash["width"], splash["height"]), (800, 600))
        for window in (main, splash):
            self.assertEqual(window["depth"], 32, "transparent windows have an alpha channel")
        # Centred on the 1280 x 1024 screen (the frame is not known before the first showing).
        centre_x = splash["outer_x"] + splash["outer_width"] / 2
        centre_y = splash["outer_y"] + splash["outer_height"] / 2
        self.assertAlmostEqual(centre_x, 640, delta=30, msg=splash)
        self.assertAlmostEqual(centre_y, 512, delta=30, msg=splash)

    def test_window_commands_act_on_the_real_window(self):
        self.assertEqual(self.value("maximize"), {"ok": True, "value": {"success": True}})
        info = self.value("maximized")
        self.assertNotEqual(info, "timeout")
        self.assertTrue(info["is_maximized"])
        self.assertTrue(info["is_visible"])
        self.assertEqual(info["available_monitors_count"], 1)
        self.assertTrue(self.drag["maximized_before"], self.drag)
        # The queries agree with one another: the client area lies inside the frame.
        self.assertEqual(info["outer_size"], [1280, 1024])
        frame_top = info["inner_position"][1] - info["outer_position"][1]
        self.assertGreater(frame_top, 0)
        self.assertEqual(info["outer_size"][1] - info["inner_size"][1], frame_top)
        self.assertEqual(info["current_monitor"], "screen")  # Xvfb's one output

        self.assertEqual(self.value("enterFullscreen"), {"ok": True, "value": {"success": True}})
        fullscreen = self.value("fullscreen")
        self.assertNotEqual(fullscreen, "timeout")
        self.assertEqual(fullscreen["inner_size"], [1280, 1024])
        self.assertEqual(self.value("toggleFullscreen"), {"ok": True, "value": {"success": True}})
        self.assertNotEqual(self.value("leftFullscreen"), "timeout")

    def test_the_folder_picker_answers_on_another_thread(self):
        self.assertIsNotNone(self.picks, "no folder picker appeared")
        self.assertEqual(self.picks["dialogs"], 1)
        self.assertEqual(self.picks["answers"],
                         {"cancelled": {"ok": True, "value": {"on_main": False, "chosen": None}}})

    def test_the_program_evaluates_scripts_in_the_page(self):
        self.assertEqual(self.value("evaluated"), ["main", 42])

    def test_a_window_may_close_itself_from_its_own_call(self):
        self.assertEqual(self.splash_closed, "closed splashscreen ok=1 has_window=0")
        self.assertTrue(self.splash_left, "the splash window is still on the screen")

    def test_the_loop_ends_cleanly_when_the_last_window_closes(self):
        assert_ended_cleanly(self, self.exit, SANITIZER_REPORTS + ("CRITICAL",))

    def test_drag_region_moves_and_maximises_the_window(self):
        self.assertIsNotNone(self.drag["window"])
        self.assertFalse(self.drag["maximized_after_double_press"], self.drag)
        dx, dy = self.drag["moved_by"]
        self.assertAlmostEqual(dx, 120, delta=20, msg=self.drag)
        self.assertAlmostEqual(dy, 80, delta=20, msg=self.drag)


def assert_ended_cleanly(test, exit, reports=SANITIZER_REPORTS):
    """Checks that a process ended with code 0 and wrote none of the reports to its errors."""
    test.assertEqual(exit["code"], 0, exit["errors"])
    for text in reports:
        test.assertNotIn(text, exit["errors"])


def run_tests(args, paths=(), texts=()):
    """Reads a driver's options (paths made absolute) into args, then runs the driver's tests
    with the rest of the command line."""
    parser = argparse.ArgumentParser()
    for name in paths + texts:
        parser.add_argument("--" + name, required=True)
    _, rest = parser.parse_known_args(namespace=args)
    for name in paths:
        setattr(args, name, os.path.abspath(getattr(args, name)))
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    # A test that cannot run here fails: it must not pass as skipped.
    if result.skipped:
        print(f"FAILED: {len(result.skipped)} tests skipped", file=sys.stderr)
        sys.exit(1)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    run_tests(ARGS, paths=("probe",), texts=("identifier",))
