"""Helpers for black-box tests of the real executable.

Every test gets a fresh HOME (so logs, settings and the single-instance lock
never mix), runs the utility as a child process on the display that
scripts/with-display started, and reads its windows through the
accessibility bus (pyatspi, Debian's python3) or xdotool. On the Wayland
display of scripts/with-wayland (WAYLAND_DISPLAY set, DISPLAY unset) there is
no X server: the helpers that reach for X there take the accessibility bus
and the compositor's IPC (sway's) instead, and grim for screenshots.
"""
import ctypes
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

UTILITY = os.environ.get("VX_UTILITY", "vx417wifi-utility")
LOG_LINE = re.compile(r"^\d\d:\d\d:\d\d:\d+ T:\d+ (\((E|W|M|I|D|T)\): )?")
APP_DIR = "VX-417wifi Utility"


def wait_for(condition, timeout=30.0, interval=0.05, what="condition"):
    """Polls `condition` until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class Home:
    """A fresh home directory with no XDG overrides."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vxhome-")

    @property
    def data_dir(self):
        return os.path.join(self.path, ".local", "share", APP_DIR)

    def env(self, **extra):
        # XDG_RUNTIME_DIR stays: the display's accessibility bus lives there.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
        env["HOME"] = self.path
        env.setdefault("LANG", "en_US.UTF-8")
        env.update(extra)
        return env

    @property
    def settings_file(self):
        # The program's settings file under the XDG layout it uses.
        return os.path.join(self.path, ".config", "VX-417wifi.conf")

    def write_settings(self, **values):
        """Adds or replaces top-level settings before a run starts."""
        lines = []
        if os.path.exists(self.settings_file):
            with open(self.settings_file) as f:
                lines = [l for l in f.read().splitlines() if l.split("=", 1)[0] not in values]
        lines += ["%s=%s" % (k, v) for k, v in values.items()]
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(self.settings_file, "w") as f:
            f.write("\n".join(lines) + "\n")

    def skip_weekly_check(self):
        """Marks the weekly update check as done today, so that the first
        read of an interface does not start one."""
        import time
        self.write_settings(UpChk="%.6f" % (time.time() / 86400.0 + 2440587.5))

    def logs(self):
        return sorted(glob.glob(os.path.join(self.data_dir, "vx417wifiUtility-*.log")))

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


LOG_TAIL_LINES = 60


def artifacts_dir():
    """Where failed tests leave their screenshots: $VX_TEST_ARTIFACTS (the
    build tree's test-failures folder under ctest), else a folder in /tmp."""
    path = os.environ.get("VX_TEST_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "vx-test-failures")
    os.makedirs(path, exist_ok=True)
    return path


def wayland_session():
    """Whether the tests run on a Wayland display with no X server beside it."""
    return bool(os.environ.get("WAYLAND_DISPLAY")) and not os.environ.get("DISPLAY")


def save_screenshot(name):
    """A picture of the whole display, as the test left it; returns a line
    that says where it is or why there is none."""
    if wayland_session():
        command = ["grim"]
    elif os.environ.get("DISPLAY"):
        command = ["import", "-window", "root"]
    else:
        return "screenshot: none (no display)"
    safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)
    path = os.path.join(artifacts_dir(), "%s-%s-%d.png" % (safe, time.strftime("%Y%m%d-%H%M%S"), os.getpid()))
    try:
        done = subprocess.run(command + [path], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "screenshot: none (%s)" % e
    if done.returncode != 0 or not os.path.exists(path):
        return "screenshot: none (%s: %s)" % (command[0], done.stderr.strip() or done.returncode)
    return "screenshot: %s" % path


def tail(text, lines=LOG_TAIL_LINES):
    return "\n".join(text.splitlines()[-lines:])


# What GLib, GTK, ATK and the toolkit print on stderr when the program uses
# them wrongly (a widget used after it was destroyed, a failed assertion):
# a bug of the program even when nothing visible went wrong.
TOOLKIT_COMPLAINT = re.compile(r"CRITICAL \*\*|wxWidgets Debug Alert|ASSERT INFO|assert \".*\" failed")


def toolkit_complaints(stderr):
    """The lines of `stderr` that are toolkit complaints (TOOLKIT_COMPLAINT)."""
    return [line for line in (stderr or "").splitlines() if TOOLKIT_COMPLAINT.search(line)]


class UtilityTestCase(unittest.TestCase):
    """A test with a fresh home; every run it starts is ended afterwards. A
    test that failed says why from the program's side too: the display as it
    was (a screenshot) and the tail of each run's log and error output. A
    run whose stderr holds a toolkit complaint fails the test."""

    def setUp(self):
        self.home = Home()
        self.runs = []

    def tearDown(self):
        failed = self.failed()
        if failed:
            # While the program's windows are still there.
            print("\n---- %s failed; %s" % (self.id(), save_screenshot(self.id())))
            for run in self.runs:
                print("---- the program's log (pid %d, %s), last %d lines:\n%s" % (
                    run.pid, run.log_path() or "no log file", LOG_TAIL_LINES, tail(run.log_text())))
            if wayland_session() and os.environ.get("VX_COMPOSITOR_LOG"):
                try:
                    with open(os.environ["VX_COMPOSITOR_LOG"], errors="replace") as f:
                        print("---- the compositor's log, last %d lines:\n%s" % (LOG_TAIL_LINES, tail(f.read())))
                except OSError as e:
                    print("---- the compositor's log: %s" % e)
        for run in self.runs:
            run.kill()
        if failed:
            for run in self.runs:
                if run.err:
                    print("---- the program's error output (pid %d), last %d lines:\n%s" % (
                        run.pid, LOG_TAIL_LINES, tail(run.err)))
            sys.stdout.flush()
        complaints = []
        for run in self.runs:
            complaints += ["run %d: %s" % (run.pid, line) for line in toolkit_complaints(run.err)]
        self.home.cleanup()
        if complaints:
            self.fail("the program's stderr holds toolkit complaints:\n" + "\n".join(complaints[:40]))

    def failed(self):
        """Whether the test (or one of its sub-tests) has failed so far."""
        # The result records a failure as soon as it happens, before the
        # tear-down runs (unittest has no public way to ask).
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in result.failures + result.errors)

    def start(self, *args, **env):
        run = Utility(self.home, args, self.home.env(**env))
        self.runs.append(run)
        return run


class Utility:
    """One run of the utility."""

    def __init__(self, home, args=(), env=None):
        self.home = home
        self.out = self.err = ""
        self.logs_before = set(home.logs()) if isinstance(home, Home) else set()
        self.proc = subprocess.Popen([UTILITY, *args], env=env if env is not None else home.env(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @property
    def pid(self):
        return self.proc.pid

    def log_path(self):
        """This run's log file, once it exists."""
        new = [p for p in self.home.logs() if p not in self.logs_before]
        return new[0] if new else None

    def log_text(self):
        path = self.log_path()
        if not path:
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    def wait_log(self, text, timeout=30.0):
        """Waits until a log line ends with `text`; returns the line."""
        def find():
            for line in self.log_text().splitlines():
                if line.endswith(text):
                    return line
            if self.proc.poll() is not None:
                raise AssertionError("utility ended (%s) before logging %r:\n%s" %
                                     (self.proc.returncode, text, self.log_text()))
            return None
        return wait_for(find, timeout, what="log line %r" % text)

    def wait_started(self, timeout=30.0):
        """Waits until the run is up with its status-area icon, or, on
        Wayland, where there is no XEmbed tray, with the main window that
        the program shows instead."""
        if wayland_session():
            return self.wait_log("(M): Showing frame.", timeout)
        return self.wait_log("(M): Icon installed.", timeout)

    def stop(self, sig=signal.SIGTERM, timeout=60.0):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=60.0):
        try:
            self.out, self.err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            sys.stderr.write(hang_report(self.proc.pid))
            self.proc.kill()
            self.out, self.err = self.proc.communicate()
            raise AssertionError("utility did not end within %.0f s" % timeout)
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        if self.proc.stdout and not self.proc.stdout.closed:
            try:
                out, err = self.proc.communicate(timeout=30)
                self.out, self.err = self.out + (out or ""), self.err + (err or "")
            except (subprocess.TimeoutExpired, ValueError):
                pass


def hang_report(pid):
    """What a process that does not end is doing: each thread's signal masks
    and its stack (gdb, when installed)."""
    lines = ["---- process %d did not end; its threads:" % pid]
    try:
        for tid in sorted(os.listdir("/proc/%d/task" % pid), key=int):
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                fields = dict(l.split(":", 1) for l in f.read().splitlines() if ":" in l)
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            lines.append("  %s %s state=%s SigPnd=%s ShdPnd=%s SigBlk=%s" % (
                tid, name, fields.get("State", "").strip(), fields.get("SigPnd", "").strip(),
                fields.get("ShdPnd", "").strip(), fields.get("SigBlk", "").strip()))
    except OSError as e:
        lines.append("  (%s)" % e)
    if shutil.which("gdb"):
        try:
            out = subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "thread apply all bt"],
                                 capture_output=True, text=True, timeout=60).stdout
            lines.append(out)
        except subprocess.TimeoutExpired:
            lines.append("  (gdb did not answer)")
    return "\n".join(lines) + "\n"


# --------------------------------------------------------------- accessibility

def _atspi():
    import pyatspi  # Debian's python3 only
    return pyatspi


def app_accessible(pid):
    """The accessibility root of the process `pid`, or None."""
    pyatspi = _atspi()
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def descendants(acc):
    stack = [acc]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:
            continue


def top_window(pid, matches):
    """The first top-level window of `pid` for which `matches(window)` is
    true, or None."""
    app = app_accessible(pid)
    if app is None:
        return None
    for i in range(app.childCount):
        try:
            w = app.getChildAtIndex(i)
            if w is not None and matches(w):
                return w
        except Exception:
            # A window that went while it was being looked at.
            continue
    return None


def window_named(pid, title):
    """The accessible of `pid`'s top-level window titled `title`, or None."""
    return top_window(pid, lambda w: w.name == title)


def find_window(pid, title, timeout=60.0, proc=None):
    """Waits for a top-level window of `pid` titled `title`."""
    def look():
        if proc is not None and proc.poll() is not None:
            raise AssertionError("process %d ended (%s) before showing %r" % (pid, proc.returncode, title))
        return window_named(pid, title)
    return wait_for(look, timeout, interval=0.2, what="window %r" % title)


def texts(acc, role="label"):
    return [n.name for n in descendants(acc) if n.getRoleName() == role]


def press(acc, button_name):
    """Presses the push button named `button_name` below `acc`."""
    for n in descendants(acc):
        if n.getRoleName() == "push button" and n.name == button_name:
            action = n.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("click", "press"):
                    action.doAction(i)
                    return
            action.doAction(0)
            return
    raise AssertionError("no button %r" % button_name)


# --------------------------------------------------------------- the tray

def _xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)


def _geometry(window):
    geom = _xdotool("getwindowgeometry", "--shell", window).stdout
    values = dict(kv.split("=", 1) for kv in geom.split() if "=" in kv)
    try:
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    except (KeyError, ValueError):
        return None


def tray_icon_window(pid, timeout=30.0):
    """The X window of `pid`'s status icon once the tray host has embedded it:
    (window id, centre x, centre y). It is the program's window that lies
    inside the tray host's panel."""
    def look():
        panels = [_geometry(w) for w in _xdotool("search", "--class", "trayer").stdout.split()]
        panels = [g for g in panels if g and g[2] > 10 and g[3] > 10]
        found = _xdotool("search", "--pid", pid).stdout.split()
        for window in found:
            g = _geometry(window)
            if not g or g[2] <= 1 or g[3] <= 1:
                continue
            cx, cy = g[0] + g[2] // 2, g[1] + g[3] // 2
            for px, py, pw, ph in panels:
                if px <= cx < px + pw and py <= cy < py + ph:
                    return int(window), cx, cy
        return None
    return wait_for(look, timeout, interval=0.1, what="tray icon of %d" % pid)


def click_tray_icon(pid, button):
    _, x, y = tray_icon_window(pid)
    # Not --sync: it waits for a motion that never comes when the pointer is
    # already there, as it is when a click is repeated.
    _xdotool("mousemove", x, y, "click", button)


def open_tray_menu(pid, label, timeout=30.0):
    """Opens the tray icon's menu (right click) and returns the accessible of
    its item named `label` (the text without its mnemonic) once it shows."""
    def item():
        app = app_accessible(pid)
        if app is None:
            return None
        for node in descendants(app):
            try:
                if node.getRoleName() == "menu item" and node.name == label and \
                        node.getState().contains(_atspi().STATE_SHOWING):
                    return node
            except Exception:
                continue
        return None
    deadline = time.monotonic() + timeout
    while True:
        click_tray_icon(pid, 3)
        try:
            return wait_for(item, 5.0, interval=0.1, what="menu item %r" % label)
        except AssertionError:
            if time.monotonic() > deadline:
                raise
            _xdotool("key", "Escape")


def click_menu_item(node):
    """Clicks the shown menu item `node` where it is, as a user would:
    activating it through the accessibility interface leaves the menu's
    modal loop waiting."""
    extents = node.queryComponent().getExtents(_atspi().DESKTOP_COORDS)
    _xdotool("mousemove", "--sync", extents.x + extents.width // 2, extents.y + extents.height // 2)
    _xdotool("click", 1)


def choose_tray_menu_item(pid, label, timeout=30.0):
    """Opens the tray icon's menu and activates the item named `label`.

    A Wayland session has no XEmbed tray: the program shows its main window
    instead, whose menu holds the same items but Exit, and whose closing
    ends the program as Exit does; this takes those."""
    if wayland_session():
        if label == "Exit":
            window = wait_for(lambda: visible_window(pid, MAIN_WINDOW), timeout, interval=0.1,
                              what="main window shown")
            close_window(window)
        else:
            choose_main_menu_item(pid, label, timeout)
        return
    click_menu_item(open_tray_menu(pid, label, timeout))


MAIN_WINDOW = "VX-417wifi Config Utility V2203.1"


def choose_main_menu_item(pid, label, timeout=30.0):
    """Chooses the item `label` (the text without its ellipsis) from the main
    window's menu bar through the accessibility bus: first the bar's menu,
    which opens as a click opens it, then the item once it shows. (An item of
    a menu that is not open has no window of its own under Wayland: activating
    it makes GTK grab a window that does not exist.)"""
    pyatspi = _atspi()
    frame = find_window(pid, MAIN_WINDOW, timeout)

    def state(node, which):
        try:
            return node.getState().contains(which)
        except Exception:
            return False

    def node(role, names, showing):
        for n in descendants(frame):
            try:
                if n.getRoleName() == role and n.name in names and (not showing or state(n, pyatspi.STATE_SHOWING)):
                    return n
            except Exception:
                continue
        return None
    names = (label, label + "\u2026")
    deadline = time.monotonic() + timeout
    while True:
        item = node("menu item", names, True)
        if item is None:
            menu = wait_for(lambda: node("menu", ("Menu",), True), timeout, what="the main window's menu")
            menu.queryAction().doAction(0)
            try:
                item = wait_for(lambda: node("menu item", names, True), 5.0, interval=0.1,
                                what="menu item %r" % label)
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
                continue
        item.queryAction().doAction(0)
        return


# --------------------------------------------------------------- the compositor

def compositor_windows():
    """The mapped top-level windows as the Wayland compositor (sway) sees
    them: dicts with "id", "pid", "name", "rect" (x, y, width, height on the
    output), "focused"."""
    done = subprocess.run(["swaymsg", "-t", "get_tree", "--raw"], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError("swaymsg: %s" % (done.stderr.strip() or done.returncode))
    found = []

    def walk(node):
        if node.get("pid") and node.get("type") in ("con", "floating_con"):
            r = node.get("rect", {})
            found.append({"id": node["id"], "pid": node["pid"], "name": node.get("name"),
                          "rect": (r.get("x"), r.get("y"), r.get("width"), r.get("height")),
                          "focused": bool(node.get("focused")), "visible": node.get("visible")})
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)
    walk(json.loads(done.stdout))
    return found


def compositor_window(pid, title):
    """The compositor's record (compositor_windows) of `pid`'s mapped window
    titled `title`, or None."""
    for w in compositor_windows():
        if w["pid"] == pid and w["name"] == title:
            return w
    return None


def compositor_output():
    """The rectangle (x, y, width, height) of the compositor's output."""
    done = subprocess.run(["swaymsg", "-t", "get_outputs", "--raw"], capture_output=True, text=True, timeout=30)
    outputs = [o for o in json.loads(done.stdout or "[]") if o.get("active")]
    if not outputs:
        raise AssertionError("the compositor has no active output: %s" % done.stderr.strip())
    r = outputs[0]["rect"]
    return (r["x"], r["y"], r["width"], r["height"])


# --------------------------------------------------------------- closing

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Asks the X window `window` to close, as a window manager's close box
    does (a WM_DELETE_WINDOW message). On Wayland `window` is the
    compositor's id of it (visible_window) and the compositor asks it to
    close, as its own close binding does (xdg_toplevel's close)."""
    if wayland_session():
        done = subprocess.run(["swaymsg", "[con_id=%d] kill" % window], capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError("swaymsg kill: %s" % (done.stdout.strip() or done.stderr.strip()))
        return
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def visible_window(pid, title):
    """The X window id of `pid`'s mapped top-level window titled `title`, or
    None; on Wayland the compositor's id of it."""
    if wayland_session():
        found = compositor_window(pid, title)
        return found["id"] if found else None
    found = _xdotool("search", "--all", "--onlyvisible", "--pid", pid, "--name", "^%s$" % title).stdout.split()
    return int(found[0]) if found else None


def system_tray_present():
    """Whether a tray host owns the system-tray selection of the display
    (never on Wayland: XEmbed is of X)."""
    if wayland_session():
        return False
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


def x_window_exists(pid, title):
    """Whether `pid` has a top-level X window titled `title`, shown or hidden:
    a window that was only hidden is still there, a destroyed one is not.
    On Wayland a hidden window has no surface: its accessible stays."""
    if wayland_session():
        return window_named(pid, title) is not None
    return bool(_xdotool("search", "--all", "--pid", pid, "--name", "^%s$" % title).stdout.split())


# --------------------------------------------------------------- controls

def nodes_with_role(acc, role):
    """The nodes below `acc` with the role `role`, top to bottom on the screen
    (then left to right)."""
    found = [n for n in descendants(acc) if n.getRoleName() == role]

    def position(n):
        e = n.queryComponent().getExtents(_atspi().DESKTOP_COORDS)
        return (e.y, e.x)
    return sorted(found, key=position)


def text_of(acc):
    """The whole text of a text node (an entry or a multi-line text box)."""
    text = acc.queryText()
    return text.getText(0, text.characterCount)


def set_text(acc, value):
    """Replaces the text of an editable text node, as typing would."""
    acc.queryEditableText().setTextContents(value)


def set_number(acc, value):
    """Sets the value of a spin button."""
    acc.queryValue().currentValue = value


def button_named(acc, name):
    """The push button named `name` below `acc`, or None."""
    for n in descendants(acc):
        if n.getRoleName() == "push button" and n.name == name:
            return n
    return None


def is_enabled(acc):
    return acc.getState().contains(_atspi().STATE_SENSITIVE)


# --------------------------------------------------------------- a stalled X server

class ServerGrab:
    """Holds the X server for this client alone (XGrabServer): every other
    client's requests wait, so a program that needs a reply from the server
    blocks inside Xlib until the grab ends. Events sent through this
    connection are still delivered. Use as a context manager."""

    def __init__(self):
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        for name in ("XGrabServer", "XUngrabServer", "XCloseDisplay"):
            getattr(x11, name).argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self._x11 = x11
        self._display = None

    def __enter__(self):
        self._display = self._x11.XOpenDisplay(None)
        if not self._display:
            raise AssertionError("cannot open the display")
        self._x11.XGrabServer(self._display)
        self._x11.XSync(self._display, 0)
        return self

    def __exit__(self, *exc):
        self._x11.XUngrabServer(self._display)
        self._x11.XSync(self._display, 0)
        self._x11.XCloseDisplay(self._display)
        self._display = None
        return False

    def announce_manager(self, selection):
        """Tells every client that a new owner took the manager selection
        `selection` (the MANAGER message of the X conventions, sent to the root
        window). GTK answers one for "_XSETTINGS_S0" by asking the server who
        the owner is: a round trip, which waits while the server is grabbed."""
        x11, display = self._x11, self._display
        root = x11.XDefaultRootWindow(display)
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = root
        event.xclient.message_type = x11.XInternAtom(display, b"MANAGER", 0)
        event.xclient.format = 32
        event.xclient.data[0] = 0  # CurrentTime
        event.xclient.data[1] = x11.XInternAtom(display, selection.encode(), 0)
        x11.XSendEvent(display, root, 0, 1 << 17, ctypes.byref(event))  # StructureNotifyMask
        x11.XSync(display, 0)


# --------------------------------------------------------------- the runner

SKIP_EXIT = 77


# ------------------------------------------------------------ shown buttons

def showing_button(pid, title, name):
    """The window titled `title` of `pid` in which the push button `name` is
    showing, or None. While the result replaces "Connecting…", two windows of
    that title exist for a moment, and nodes of the old one may go while they
    are being read."""
    app = app_accessible(pid)
    if app is None:
        return None
    for i in range(app.childCount):
        try:
            window = app.getChildAtIndex(i)
            if window is not None and window.name == title and showing_in(window, name) is not None:
                return window
        except Exception:
            continue
    return None


def press_showing(window, name):
    """Presses the showing push button `name` of `window` (the dialog keeps
    hidden buttons of other labels and names too)."""
    button = showing_in(window, name)
    if button is None:
        raise AssertionError("no showing button %r" % name)
    button.queryAction().doAction(0)


def showing_in(window, name):
    """The showing push button `name` of `window`, or None."""
    import pyatspi
    for n in descendants(window):
        try:
            if (n.getRoleName() == "push button" and n.name == name
                    and n.getState().contains(pyatspi.STATE_SHOWING)):
                return n
        except Exception:
            continue
    return None


class _CaseResult(unittest.TextTestResult):
    """Records the id of every test method that started, once."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.started = []

    def startTest(self, test):
        super().startTest(test)
        if test.id() not in self.started:
            self.started.append(test.id())


def main(argv=None):
    """Runs the tests of one test file the way ctest expects.

        python3 -m vxe2e tests/e2e/test_x.py

    Prints the lines scripts/test reads:
        vx-cases: P passed, F failed, S skipped
        vx-skipped: test id: reason
        vx-failed: test id
    Exit status: 1 when a test failed or when the file holds no test (a file
    that loses its tests must not pass unnoticed); 77 (ctest's
    SKIP_RETURN_CODE) when every test was skipped, as the crash tests are
    under ThreadSanitizer; else 0."""
    import importlib
    import sys
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1:
        print("usage: python3 -m vxe2e TEST_FILE.py", file=sys.stderr)
        return 2
    path = os.path.abspath(argv[0])
    # As when the file runs as a script: its folder comes first on the path.
    sys.path.insert(0, os.path.dirname(path))
    name = os.path.splitext(os.path.basename(path))[0]
    module = importlib.import_module(name)
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout, resultclass=_CaseResult).run(suite)
    sys.stdout.flush()

    # Counted per test method: failing sub-tests of one method are one failed
    # case, and a class skipped as a whole in its set-up counts as one
    # skipped case of its own (its methods never started).
    def case_id(test):
        return test.test_case.id() if isinstance(test, unittest.case._SubTest) else test.id()

    failed_ids = []
    for test, _ in result.failures + result.errors:
        if case_id(test) not in failed_ids:
            failed_ids.append(case_id(test))
    for test in result.unexpectedSuccesses:
        if case_id(test) not in failed_ids:
            failed_ids.append(case_id(test))
    skipped_ids = []
    for test, _ in result.skipped:
        if case_id(test) not in failed_ids and case_id(test) not in skipped_ids:
            skipped_ids.append(case_id(test))
    failed = len(failed_ids)
    skipped = len(skipped_ids)
    passed = len([i for i in result.started if i not in failed_ids and i not in skipped_ids])
    print("vx-cases: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    for test, reason in result.skipped:
        print("vx-skipped: %s: %s" % (test.id(), reason))
    for test, _ in result.failures + result.errors:
        print("vx-failed: %s" % test.id())
    for test in result.unexpectedSuccesses:
        print("vx-failed: %s (passed though expected to fail)" % test.id())
    if failed:
        return 1
    if not result.started and not skipped:
        print("vxe2e: %s holds no tests" % argv[0])
        return 1
    if passed == 0:
        return SKIP_EXIT
    return 0


if __name__ == "__main__":
    # Through the module proper, so that the test file and this runner share
    # one copy of it.
    import sys
    import vxe2e
    sys.exit(vxe2e.main())
