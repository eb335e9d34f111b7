"""A StatusNotifierWatcher and host of our own, for black-box tests.

Owns org.kde.StatusNotifierWatcher on the session bus (the display's, from
scripts/with-display), accepts RegisterStatusNotifierItem, and reads the
registered item as a panel would: its properties, its menu over
com.canonical.dbusmenu (GetLayout, Event), Activate. It can leave the bus and
come back (a panel restarted) and start late (a panel that starts after the
program).

Runs on a private GLib main context in a thread of its own, on a connection
of its own, so that it answers the program while the test waits on something
else. Needs /usr/bin/python3 with Debian's python3-gi.
"""
import os
import threading
import time

from gi.repository import Gio, GLib
from vxe2e import wait_for

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
CALL_TIMEOUT_MS = 10000

_INTROSPECTION = """
<node>
 <interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
  <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>
  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
  <property name='ProtocolVersion' type='i' access='read'/>
  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
  <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
  <signal name='StatusNotifierHostRegistered'/>
  <signal name='StatusNotifierHostUnregistered'/>
 </interface>
</node>
"""




class SniWatcher:
    """The watcher. Not on the bus until `appear()`; `vanish()` leaves it
    again. `items` lists the registered items as (bus name, object path);
    `registrations` counts every accepted RegisterStatusNotifierItem."""

    def __init__(self, address=None):
        address = address or os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self._lock = threading.Lock()
        self._items = []  # (sender, bus name, path)
        self.registrations = 0
        # time.monotonic() of each accepted registration, for benchmarks.
        self.registered_at = []
        self.present = False
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._node = Gio.DBusNodeInfo.new_for_xml(_INTROSPECTION)
        self._object_id = 0
        self._context.push_thread_default()
        try:
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self.connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
            # An item that leaves the bus leaves the list, as with a panel.
            self._owner_sub = self.connection.signal_subscribe(
                "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", None,
                Gio.DBusSignalFlags.NONE, self._on_owner_changed)
        finally:
            self._context.pop_thread_default()
        self._thread = threading.Thread(target=self._run, name="sniwatcher", daemon=True)
        self._thread.start()

    def _run(self):
        self._context.push_thread_default()
        self._loop.run()

    def _in_loop(self, fn, timeout=30.0):
        """Runs `fn` on the watcher's thread; returns what it returns."""
        done = threading.Event()
        result = {}

        def run(*_):
            try:
                result["value"] = fn()
            except Exception as e:  # handed to the caller
                result["error"] = e
            done.set()
            return False
        source = GLib.idle_source_new()
        source.set_callback(run)
        source.attach(self._context)
        if not done.wait(timeout):
            raise AssertionError("the watcher's thread did not answer within %.0f s" % timeout)
        if "error" in result:
            raise result["error"]
        return result.get("value")

    def close(self):
        if self.present:
            self.vanish()
        self._loop.quit()
        self._thread.join(10)
        self.connection.close_sync(None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---------------------------------------------------------------- watcher

    def appear(self):
        """Exports the watcher and takes its name (returns once it owns it)."""
        # Calls come to the context that registers the object: the loop's.
        self._object_id = self._in_loop(lambda: self.connection.register_object(
            WATCHER_PATH, self._node.interfaces[0], self._on_call, self._on_get_property, None))
        reply = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "RequestName", GLib.Variant("(su)", (WATCHER_NAME, 4)),  # DO_NOT_QUEUE
                                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        if reply.unpack()[0] != 1:
            raise AssertionError("another watcher owns %s" % WATCHER_NAME)
        self.present = True

    def vanish(self):
        """Drops the name and the object, as a panel that ends does."""
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", GLib.Variant("(s)", (WATCHER_NAME,)), GLib.VariantType("(u)"),
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        if self._object_id:
            object_id, self._object_id = self._object_id, 0
            self._in_loop(lambda: self.connection.unregister_object(object_id))
        with self._lock:
            self._items = []
        self.present = False

    @property
    def items(self):
        with self._lock:
            return [(name, path) for _, name, path in self._items]

    def wait_item(self, count=1, timeout=30.0):
        """Waits for `count` accepted registrations in all; returns the
        present item (bus name, path)."""
        wait_for(lambda: self.registrations >= count and self.items, timeout,
                 what="registration %d with the watcher" % count)
        return self.items[-1]

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # A service is a bus name (the item at the usual path) or a path
            # on the caller's connection.
            name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self._lock:
                self._items = [i for i in self._items if i[1] != name] + [(sender, name, item_path)]
                self.registrations += 1
                self.registered_at.append(time.monotonic())
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (name + item_path,)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [n + p for n, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _on_owner_changed(self, connection, sender, path, interface, signal, params):
        name, old, new = params.unpack()
        if new:
            return
        with self._lock:
            gone = [i for i in self._items if name in (i[0], i[1])]
            self._items = [i for i in self._items if i not in gone]
        for _, n, p in gone:
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemUnregistered",
                                   GLib.Variant("(s)", (n + p,)))

    # ---------------------------------------------------------------- host

    def _call(self, name, path, interface, method, args=None, reply=None):
        result = self.connection.call_sync(name, path, interface, method, args,
                                           GLib.VariantType(reply) if reply else None,
                                           Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None)
        return result.unpack() if result is not None else None

    def properties(self, item=None):
        """Every property of the item, unpacked (the pixmaps' bytes as
        bytes)."""
        name, path = item or self.items[-1]
        result = self.connection.call_sync(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                                           GLib.Variant("(s)", (ITEM_INTERFACE,)), GLib.VariantType("(a{sv})"),
                                           Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None)
        props = result.get_child_value(0)
        out = {}
        for i in range(props.n_children()):
            entry = props.get_child_value(i)
            key = entry.get_child_value(0).get_string()
            value = entry.get_child_value(1).get_variant()
            if key in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
                out[key] = _pixmaps(value)
            elif key == "ToolTip":
                out[key] = (value.get_child_value(0).get_string(), _pixmaps(value.get_child_value(1)),
                            value.get_child_value(2).get_string(), value.get_child_value(3).get_string())
            else:
                out[key] = value.unpack()
        return out

    def menu(self, item=None):
        """The item's menu, one level: [(dbusmenu id, properties)], in order."""
        name, path = item or self.items[-1]
        menu_path = self.properties((name, path))["Menu"]
        _, layout = self._call(name, menu_path, MENU_INTERFACE, "GetLayout",
                               GLib.Variant("(iias)", (0, 1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1]) for child in layout[2]]

    def click(self, menu_id, item=None):
        """Sends Event(id, "clicked") as a host does when an entry is chosen."""
        name, path = item or self.items[-1]
        menu_path = self.properties((name, path))["Menu"]
        self._call(name, menu_path, MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (menu_id, "clicked", GLib.Variant("i", 0), int(time.time()) & 0xffffffff)))

    def activate(self, x=0, y=0, item=None):
        name, path = item or self.items[-1]
        self._call(name, path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def call_item(self, method, args, item=None):
        """Any method of the item (for malformed calls); returns the reply."""
        name, path = item or self.items[-1]
        return self._call(name, path, ITEM_INTERFACE, method, args)


def _pixmaps(value):
    out = []
    for i in range(value.n_children()):
        p = value.get_child_value(i)
        out.append((p.get_child_value(0).get_int32(), p.get_child_value(1).get_int32(),
                    bytes(p.get_child_value(2).get_data_as_bytes().get_data())))
    return out


def label_of(properties):
    """A dbusmenu entry's label as shown: '_' marks a mnemonic, '__' is a
    '_'."""
    label = properties.get("label", "")
    return label.replace("__", "\0").replace("_", "").replace("\0", "_")
