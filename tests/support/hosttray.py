"""Helpers for black-box tests against a real status-area host: Xfce's panel
with its status tray (scripts/with-display with VX_TRAY_HOST=xfce4-panel),
which shows StatusNotifierItems and embeds XEmbed icons.

The status tray runs in a process of its own that the panel starts (the
panel's plugin wrapper), with an accessibility tree of its own (tray_roots).
A StatusNotifierItem is a push button there (with no name: the
tray gives its buttons none), an XEmbed icon an X window of the program's
reparented into the tray. The menu the tray builds from an item's dbusmenu
hangs off the item's button and is no top-level window of the process, so
it is found from the events its items send when they show.
"""
import ctypes
import os
import subprocess
import sys
import time

from vxe2e import _atspi, _xdotool, descendants, wait_for

WATCHER = "org.kde.StatusNotifierWatcher"
HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts")


def panel_dir():
    path = os.environ.get("VX_XFCE4_PANEL_DIR")
    if not path:
        raise AssertionError("no panel: run under scripts/with-display with VX_TRAY_HOST=xfce4-panel")
    return path


def panel_pid():
    with open(os.path.join(panel_dir(), "panel.pid")) as f:
        return int(f.read().strip())


def panel_pids():
    """The panel and the processes it started (its plugins' wrappers)."""
    panel = panel_pid()
    pids = {panel}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            if parent == panel:
                pids.add(int(entry))
    return pids


# --------------------------------------------------------------- the session bus

def _bus_call(dest, path, interface, method, *args):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    params = GLib.Variant("(%s)" % "".join(a[0] for a in args), tuple(a[1] for a in args)) if args else None
    return bus.call_sync(dest, path, interface, method, params, None, Gio.DBusCallFlags.NONE, 10000,
                         None).unpack()


def bus_name_pid(name):
    """The process id of the owner of the bus name `name`, or None."""
    from gi.repository import GLib
    try:
        return _bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", ("s", name))[0]
    except GLib.Error:
        return None


def registered_items():
    """The watcher's RegisteredStatusNotifierItems ("busname/path" each), or
    None without a watcher."""
    from gi.repository import GLib
    try:
        return list(_bus_call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                              ("s", WATCHER), ("s", "RegisteredStatusNotifierItems"))[0])
    except GLib.Error:
        return None


def items_of(pid):
    """The entries of the watcher's list that the process `pid` serves."""
    found = []
    for entry in registered_items() or []:
        # "busname/path" or, from some items, just a bus name.
        name = entry.split("/", 1)[0]
        if bus_name_pid(name) == pid:
            found.append(entry)
    return found


def _wait(condition, timeout, describe):
    """Polls `condition` as wait_for does; a time-out says what `describe()`
    finds by then."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, describe()))
        time.sleep(0.1)


def wait_item_registered(pid, timeout=30.0):
    """Waits until the watcher lists an item of `pid`; returns its entry."""
    return _wait(lambda: (items_of(pid) or [None])[0], timeout,
                 lambda: "an item of %d with the panel's watcher (it lists %s)" % (pid, registered_items()))


# --------------------------------------------------------------- the panel

def restart_panel():
    """Ends the panel (its status tray gives up the watcher's name and the
    tray selection), then starts it again and waits until it is ready."""
    stop_panel()
    start_panel()


def stop_panel():
    subprocess.run([os.path.join(SCRIPTS, "xfce4-panel-host"), "stop", panel_dir()], check=True, timeout=120)


def start_panel():
    subprocess.run([os.path.join(SCRIPTS, "xfce4-panel-host"), "start", panel_dir()], check=True, timeout=120)


def _showing(node):
    try:
        return node.getState().contains(_atspi().STATE_SHOWING)
    except Exception:
        return False


def _extents(node):
    e = node.queryComponent().getExtents(_atspi().DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def a11y_address():
    """The address of the display's accessibility bus."""
    return _bus_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress")[0]


def _a11y_bus():
    from gi.repository import Gio
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(a11y_address(), flags, None, None)


def _a11y_call(bus, name, path, interface, method, signature=None, *args):
    from gi.repository import Gio, GLib
    params = GLib.Variant(signature, args) if signature else None
    return bus.call_sync(name, path, "org.a11y.atspi." + interface, method, params, None,
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


ROLE_PUSH_BUTTON = 43  # AtspiRole
STATE_SHOWING = 25  # AtspiStateType


def tray_roots():
    """The accessibility roots of the status tray: its plug's (bus name,
    object path), as the tray's process names it on its X window.

    The panel's tree leads to the tray's only when the panel's socket read
    that name in time, which it misses now and then when it starts; the
    name on the window is always there."""
    roots = []
    tray = panel_pids() - {panel_pid()}
    for window in [w for pid in tray for w in _xdotool("search", "--pid", pid).stdout.split()]:
        out = subprocess.run(["xprop", "-id", window, "-notype", "_XEMBED_AT_SPI_PATH"], capture_output=True,
                             text=True).stdout
        if "=" not in out:
            continue
        try:
            raw = bytes(int(v, 16) for v in out.split("=", 1)[1].replace(",", " ").split()).decode()
        except ValueError:
            continue
        # "bus name:path", the bus name itself starting with ":".
        name, sep, path = raw.rpartition(":/")
        if sep and name:
            roots.append((name, "/" + path))
    return roots


def item_buttons():
    """The status tray's buttons of StatusNotifierItems that show, left to
    right: (x, y, width, height) each."""
    from gi.repository import GLib
    found = []
    bus = _a11y_bus()
    try:
        for name, root in tray_roots():
            stack = [root]
            for _ in range(2000):
                if not stack:
                    break
                path = stack.pop()
                try:
                    stack += [p for n, p in _a11y_call(bus, name, path, "Accessible", "GetChildren")[0]
                              if n == name]
                    if _a11y_call(bus, name, path, "Accessible", "GetRole")[0] != ROLE_PUSH_BUTTON:
                        continue
                    states = _a11y_call(bus, name, path, "Accessible", "GetState")[0]
                    if not (states[STATE_SHOWING // 32] >> (STATE_SHOWING % 32)) & 1:
                        continue
                    x, y, w, h = _a11y_call(bus, name, path, "Component", "GetExtents", "(u)", 0)[0]
                except GLib.Error:
                    # A node that went while it was being read.
                    continue
                if w > 1 and h > 1:
                    found.append((x, y, w, h))
    finally:
        bus.close_sync(None)
    return sorted(found)


def item_button(pid, timeout=30.0):
    """The status tray's button of the StatusNotifierItem of `pid`: (x, y) of
    its centre. The tray names its buttons after nothing, so this holds only
    while the item is the only one the watcher lists; the watcher's list
    says whose it is."""
    def look():
        mine = items_of(pid)
        if not mine:
            return None
        if len(registered_items() or []) != 1:
            raise AssertionError("the watcher lists other items too: %s" % registered_items())
        buttons = item_buttons()
        if len(buttons) != 1:
            return None
        x, y, w, h = buttons[0]
        return x + w // 2, y + h // 2
    return _wait(look, timeout, lambda: "the panel's button of %d's item (the watcher lists %s; %d buttons)" % (
        pid, registered_items(), len(item_buttons())))


def click_item(pid, button):
    x, y = item_button(pid)
    _xdotool("mousemove", x, y, "click", button)


# --------------------------------------------------------------- XEmbed icons in the panel

def _x11():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetErrorHandler.restype = ctypes.c_void_p
    return x11


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


def _ancestors(window):
    """The X windows above `window`, up to the root, or [] once it is gone."""
    x11 = _x11()
    # A window destroyed while it is looked at is an answer, not a crash.
    x11.XSetErrorHandler(_ERROR_HANDLER)
    display = x11.XOpenDisplay(None)
    chain = []
    try:
        current = window
        for _ in range(64):
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not x11.XQueryTree(display, current, ctypes.byref(root), ctypes.byref(parent),
                                  ctypes.byref(children), ctypes.byref(count)):
                return []
            if children:
                x11.XFree(children)
            if parent.value == 0 or parent.value == root.value:
                break
            chain.append(parent.value)
            current = parent.value
    finally:
        x11.XCloseDisplay(display)
    return chain


def embedded_windows(pid):
    """The X windows of `pid` that the panel holds: its XEmbed icons, each
    (window, centre x, centre y)."""
    panel = set()
    for cls in ("xfce4-panel", "wrapper-2.0"):
        panel.update(int(w) for w in _xdotool("search", "--class", "^%s$" % cls).stdout.split())
    found = []
    for window in _xdotool("search", "--pid", pid).stdout.split():
        if panel.intersection(_ancestors(int(window))):
            geom = _xdotool("getwindowgeometry", "--shell", window).stdout
            values = dict(kv.split("=", 1) for kv in geom.split() if "=" in kv)
            try:
                x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            except (KeyError, ValueError):
                continue
            found.append((int(window), x + w // 2, y + h // 2))
    return found


def embedded_icon(pid, timeout=30.0):
    """Waits until the panel has embedded an XEmbed icon of `pid`; returns
    (window, centre x, centre y)."""
    return wait_for(lambda: (embedded_windows(pid) or [None])[0], timeout, interval=0.1,
                    what="an XEmbed icon of %d in the panel" % pid)


def click_embedded_icon(pid, button):
    _, x, y = embedded_icon(pid)
    _xdotool("mousemove", x, y, "click", button)


# --------------------------------------------------------------- the tray's menus

class MenuWatch:
    """Collects the menu items that the panel's processes show from now on:
    the tray's menus hang off its buttons, so only the events of their items
    showing lead to them. Use as a context manager around the click that
    opens a menu."""

    def __init__(self):
        self.items = []
        self._pids = panel_pids()

    def _on_event(self, event):
        try:
            source = event.source
            if source.getRoleName() == "menu item" and source.get_process_id() in self._pids:
                self.items.append(source)
        except Exception:
            # An item that went while it was being looked at.
            pass

    def __enter__(self):
        _atspi().Registry.registerEventListener(self._on_event, "object:state-changed:showing")
        return self

    def __exit__(self, *exc):
        _atspi().Registry.deregisterEventListener(self._on_event, "object:state-changed:showing")
        return False

    def pump(self):
        from gi.repository import GLib
        context = GLib.MainContext.default()
        for _ in range(10000):
            if not context.iteration(False):
                break

    def shown(self):
        """The labels of the menu items that show now, top to bottom, each
        with its accessible: [(label, accessible)]."""
        self.pump()
        menus = []
        for item in self.items:
            try:
                menu = item.parent
                if menu is not None and menu not in menus:
                    menus.append(menu)
            except Exception:
                continue
        found = []
        for menu in menus:
            try:
                if not _showing(menu):
                    continue
                for i in range(menu.childCount):
                    child = menu.getChildAtIndex(i)
                    if child.getRoleName() in ("menu item", "check menu item", "radio menu item") \
                            and _showing(child):
                        found.append((child.name, child, _extents(child)[1]))
            except Exception:
                continue
        return [(label, node) for label, node, _ in sorted(found, key=lambda f: f[2])]


def open_item_menu(pid, timeout=30.0):
    """Right-clicks the item of `pid` and waits for the menu the panel builds
    from its dbusmenu; returns [(label, accessible)] of its items."""
    return _open_menu(lambda: click_item(pid, 3), timeout, "the panel's menu of %d's item" % pid)


def open_embedded_menu(pid, timeout=30.0):
    """Right-clicks the XEmbed icon of `pid` in the panel and waits for the
    menu the program pops up; returns [(label, accessible)] of its items."""
    from vxe2e import app_accessible

    def menu():
        app = app_accessible(pid)
        if app is None:
            return None
        found = []
        for node in descendants(app):
            try:
                if node.getRoleName() == "menu item" and _showing(node):
                    found.append((node.name, node, _extents(node)[1]))
            except Exception:
                continue
        return [(label, node) for label, node, _ in sorted(found, key=lambda f: f[2])] or None
    return _retry_menu(lambda: click_embedded_icon(pid, 3), menu, timeout, "the menu of %d's XEmbed icon" % pid)


def _open_menu(click, timeout, what):
    with MenuWatch() as watch:
        return _retry_menu(click, lambda: watch.shown() or None, timeout, what)


def _retry_menu(click, shown, timeout, what):
    # A click that lands while the host is still laying out its buttons opens
    # nothing: it is repeated, after Escape closes whatever did open.
    deadline = time.monotonic() + timeout
    while True:
        click()
        try:
            return wait_for(shown, 5.0, interval=0.1, what=what)
        except AssertionError:
            if time.monotonic() > deadline:
                raise
            _xdotool("key", "Escape")


def choose(items, label):
    """Clicks the item named `label` of a menu that `open_item_menu` or
    `open_embedded_menu` returned, where it shows, as a user would."""
    for name, node in items:
        if name == label:
            x, y, w, h = _extents(node)
            _xdotool("mousemove", "--sync", x + w // 2, y + h // 2)
            _xdotool("click", 1)
            return
    raise AssertionError("no menu item %r among %s" % (label, [name for name, _ in items]))


# --------------------------------------------------------------- the small item of our own

class TestItem:
    """The small StatusNotifierItem of tests/support/snitem.py, run as a
    process of its own; what it reports is read from its output."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "snitem.py"), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        os.set_blocking(self.proc.stdout.fileno(), False)
        self._partial = ""

    @property
    def pid(self):
        return self.proc.pid

    def _read(self):
        try:
            chunk = self.proc.stdout.read()
        except (BlockingIOError, TypeError):
            chunk = None
        if chunk:
            self._partial += chunk
            *done, self._partial = self._partial.split("\n")
            self.lines += done

    def said(self, prefix):
        """The lines so far that start with `prefix`."""
        self._read()
        return [l for l in self.lines if l.startswith(prefix)]

    def wait_line(self, prefix, count=1, timeout=30.0):
        """Waits until it has said `count` lines that start with `prefix`;
        returns them."""
        def look():
            if self.proc.poll() is not None and len(self.said(prefix)) < count:
                raise AssertionError("the test item ended (%s); it said %s" % (self.proc.returncode, self.lines))
            return self.said(prefix) if len(self.said(prefix)) >= count else None
        return _wait(look, timeout, lambda: "the test item saying %r x%d (it said %s)" % (prefix, count, self.lines))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._read()
        sys.stdout.flush()
