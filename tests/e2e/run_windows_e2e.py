#!/usr/bin/env python3
"""End-to-end tests of the window, webview and positioner commands on real windows.

One run of the shell probe in the session of run_plugins_e2e.py (private X server with openbox,
temporary HOME, the hosted application down so that both windows stay on the embedded loader
page). The probe evaluates a script in the main window's loader page that drives its window
through window.velqo, opens a new window with velqo.webviewWindow and adds a web view to the
main window; a second script runs in the new window's own page. The tests then compare the
reports with what X says about the windows.
"""

import argparse
import json
import re
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # no cache folder in the source tree

import run_plugins_e2e as plugins  # noqa: E402 - the probe's session
import run_shell_e2e as shell  # noqa: E402 - window search, geometry and the test run

ARGS = argparse.Namespace()  # the command line's options, read by main()
NEW_TITLE = "E2E \u65b0\u7a97\u53e3"

# Evaluated in the main window's loader page.
MAIN_SCRIPT = """
(async function () {
  "use strict";
  const v = window.velqo;
  const r = {};
  async function settle(name, promise) {
    try {
      const value = await promise;
      r[name] = { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      r[name] = { ok: false, value: error instanceof Error ? String(error) : error };
    }
  }
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  try {
    const w = v.window.getCurrentWindow();
    r.dpi = [new v.dpi.LogicalSize(101, 50).toPhysical(1.5),
             new v.dpi.PhysicalPosition(30, -45).toLogical(1.5),
             new v.dpi.PhysicalSize(7, 8).toPhysical(),
             Object.isFrozen(v.dpi.LogicalSize.prototype)];
    await settle("scale", w.scaleFactor());
    await settle("theme", w.theme());
    await settle("setSize", w.setSize(new v.dpi.LogicalSize(640, 480)));
    await pause(500);
    await settle("innerSize", w.innerSize());
    await settle("onTop", w.setAlwaysOnTop(true).then(() => w.isAlwaysOnTop()));
    await settle("move", v.positioner.moveWindow(v.positioner.Position.BottomRight));
    await pause(500);
    await settle("outerPosition", w.outerPosition());
    await settle("outerSize", w.outerSize());
    await settle("monitor", w.currentMonitor());
    await settle("tray", v.positioner.moveWindow("TrayCenter"));

    const made = new v.webviewWindow.WebviewWindow("extra", {
      url: "index.html", width: 500, height: 400, title: "__TITLE__", x: 40, y: 50 });
    await settle("create", made.created);
    await settle("again", new v.webviewWindow.WebviewWindow("extra", {}).created);
    await settle("fileUrl",
                 new v.webviewWindow.WebviewWindow("other", { url: "file:///etc/passwd" }).created);
    await settle("windows", v.window.getAllWindows().then((list) => list.map((x) => x.label)));
    await settle("extraSize", made.innerSize());
    await settle("extraTitle", made.title());

    const side = new v.webview.Webview(w, "side", {
      url: "index.html", x: 10, y: 20, width: 200, height: 100 });
    await settle("addView", side.created);
    await settle("views", v.webview.getAllWebviews().then(
        (list) => list.map((x) => x.label + "@" + x.window.label)));
    await settle("sideSize", side.size());
    await settle("sidePosition", side.position());
    await settle("reparent", side.reparent("extra"));
    await settle("movedViews", v.webview.getAllWebviews().then(
        (list) => list.map((x) => x.label + "@" + x.window.label)));
    await settle("closeView", side.close());
    await settle("hideMain", w.hide().then(() => w.isVisible()));
    await pause(1500);
    await settle("showMain", w.show().then(() => w.isVisible()));
  } catch (error) {
    r.failure = String(error);
  }
  await v.core.invoke("e2e_report", { name: "main", value: r });
})();
""".replace("__TITLE__", NEW_TITLE)

# Evaluated in the new window's page: it has the shell's object under its own label, and as a
# window without a grant of its own it may call no plugin command, nor the probe's report
# command; it reports to the test's server instead.
EXTRA_SCRIPT = """
(async function () {
  const v = window.velqo;
  const r = { label: v.window.label, webview: v.webview.label, href: location.href };
  for (const [name, call] of [
      ["title", () => v.window.getCurrentWindow().title()],
      ["report", () => v.core.invoke("e2e_report", { name: "extra", value: "reached" })]]) {
    try {
      await call();
      r[name] = "answered";
    } catch (error) {
      r[name] = error;
    }
  }
  await fetch("__ORIGIN__/report/extra", { method: "POST", mode: "no-cors",
                                          body: JSON.stringify(r) });
})();
"""


class WindowCommands(unittest.TestCase):
    """Every test looks at the one run, driven in setUpClass."""

    @classmethod
    def setUpClass(cls):
        s = cls.session = plugins.PluginSession(ARGS.probe)
        if not shell.wait_until(lambda: s.hosted.status_count() >= 8, 60):
            plugins.fail_setup(s, "the loader pages did not look for the hosted application")
        s.evaluate("main", MAIN_SCRIPT)
        hidden = shell.wait_until(lambda: not cls.visible_named("^Velqo$", count=2), 30)
        cls.main_hid = bool(hidden)
        cls.main = s.reports.wait("main", 60)
        if cls.main is None:
            plugins.fail_setup(s, "the main window's script never reported")
        cls.x_extra = cls.look_at(NEW_TITLE)
        cls.above = bool(shell.wait_until(
            lambda: "_NET_WM_STATE_ABOVE" in cls.state_of("^Velqo$"), 5))
        s.evaluate("extra", EXTRA_SCRIPT.replace("__ORIGIN__", s.hosted.origin))
        cls.extra = s.reports.wait("extra", 30)
        s.probe.stdin.close()
        cls.exit = s.close_every_window()
        cls.output = s.output()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    @classmethod
    def visible_named(cls, pattern, count=1):
        return len(shell.search(cls.session, pattern, visible=True)) >= count

    @classmethod
    def look_at(cls, title):
        ids = shell.search(cls.session, "^" + re.escape(title) + "$", visible=True)
        if not ids:
            return None
        info = cls.session.x("xwininfo", "-id", ids[0]).stdout
        number = lambda label: int(re.search(rf"{label}:\s+(-?\d+)", info).group(1))
        return {"count": len(ids), "width": number("Width"), "height": number("Height")}

    @classmethod
    def state_of(cls, pattern):
        return "".join(shell.window_state(cls.session, window)
                       for window in shell.search(cls.session, pattern, visible=True))

    def value(self, name):
        self.assertNotIn("failure", self.main)
        entry = self.main.get(name)
        self.assertIsNotNone(entry, f"no {name} in {self.main}")
        self.assertTrue(entry["ok"], entry)
        return entry["value"]

    def refusal(self, name):
        entry = self.main.get(name)
        self.assertIsNotNone(entry, f"no {name} in {self.main}")
        self.assertFalse(entry["ok"], entry)
        return entry["value"]

    def test_sizes_and_positions_convert_between_units(self):
        self.assertEqual(self.main["dpi"], [
            {"type": "Physical", "width": 152, "height": 75},
            {"type": "Logical", "x": 20, "y": -30},
            {"type": "Physical", "width": 7, "height": 8},
            True])

    def test_window_queries_and_actions(self):
        self.assertEqual(self.value("scale"), 1)
        self.assertEqual(self.value("theme"), "light")
        self.assertEqual(self.value("innerSize"), {"type": "Physical", "width": 640, "height": 480})
        self.assertTrue(self.value("onTop"))
        self.assertTrue(self.above, "the window manager keeps the window above the others")
        self.assertTrue(self.main_hid, "the hidden main window left the screen")
        self.assertFalse(self.value("hideMain"))
        self.assertTrue(self.value("showMain"))

    def test_the_positioner_puts_the_frame_in_the_corner(self):
        monitor = self.value("monitor")
        area = monitor["workArea"]
        position, size = self.value("outerPosition"), self.value("outerSize")
        self.assertEqual(position["x"] + size["width"],
                         area["position"]["x"] + area["size"]["width"])
        self.assertEqual(position["y"] + size["height"],
                         area["position"]["y"] + area["size"]["height"])
        self.assertGreater(size["height"], 480, "the frame is counted")
        self.assertEqual(self.refusal("tray"),
                         "the position TrayCenter needs a tray icon, and there is no tray")

    def test_a_new_window_is_a_real_window_on_its_page(self):
        self.assertIsNone(self.value("create"))
        self.assertEqual(self.value("windows"), ["extra", "main", "splashscreen"])
        self.assertEqual(self.value("extraSize"),
                         {"type": "Physical", "width": 500, "height": 400})
        self.assertEqual(self.value("extraTitle"), NEW_TITLE)
        self.assertIsNotNone(self.x_extra, "no window with the new title on the screen")
        self.assertEqual(self.x_extra, {"count": 1, "width": 500, "height": 400})
        self.assertEqual(self.refusal("again"), "a window labelled extra already exists")
        self.assertIn("expected one of the program's pages or an http(s) URL",
                      self.refusal("fileUrl"))

    def test_the_new_window_has_only_the_grants_of_its_label(self):
        extra = self.extra
        self.assertIsNotNone(extra, "the new window's page did not report")
        self.assertEqual(extra["label"], "extra")
        self.assertEqual(extra["webview"], "extra")
        self.assertEqual(extra["href"], "velqo-app://localhost/index.html")
        self.assertEqual(extra["title"], "Command plugin:window|title not allowed by ACL")
        self.assertEqual(extra["report"], "Command e2e_report not allowed by ACL")
        self.assertFalse([line for line in self.output
                          if line.startswith("plugin ") and "window=extra" in line])
        self.assertFalse([line for line in self.output
                          if line.startswith("reached ") and "window=extra" in line])

    def test_a_webview_added_to_a_window(self):
        self.assertIsNone(self.value("addView"))
        self.assertIn("side@main", self.value("views"))
        self.assertEqual(self.value("sideSize"), {"type": "Physical", "width": 200, "height": 100})
        self.assertEqual(self.value("sidePosition"), {"type": "Physical", "x": 10, "y": 20})
        self.assertIn("side@extra", self.value("movedViews"))
        self.assertIsNone(self.value("closeView"))

    def test_the_probe_ends_cleanly(self):
        shell.assert_ended_cleanly(self, self.exit)


if __name__ == "__main__":
    shell.run_tests(ARGS, paths=("probe",))
