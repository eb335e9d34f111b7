#!/usr/bin/python3
"""A small StatusNotifierItem, to try a status-area host's side of the
protocol without the utility: GDBus for the item, libdbusmenu-glib for its
menu (Debian's python3-gi and gir1.2-dbusmenu-glib-0.4).

    /usr/bin/python3 snitem.py [--title T] [--menu A,B,...] [--once]

Exports org.kde.StatusNotifierItem at /StatusNotifierItem (a 22 x 22 pixmap,
the title as tool tip) and the menu at /MenuBar, and registers with
org.kde.StatusNotifierWatcher whenever a watcher owns that name: at start, or
later, and again each time a watcher comes back. With --once it registers
with the first watcher only, as an item that misses a host's restart does.

Says what happens on stdout, one line each, flushed:
    ready NAME          exported, NAME is its unique bus name
    registered          the watcher accepted the registration
    register-failed T   it refused, T is its error
    watcher-gone        the watcher's name lost its owner
    watcher-ignored     a watcher came back and --once kept it from registering
    activate X Y        Activate was called (a left click)
    context-menu X Y    ContextMenu was called
    secondary X Y       SecondaryActivate was called
    clicked LABEL       the menu item LABEL was clicked
Ends on SIGTERM or when stdin closes.
"""
import argparse
import signal
import sys

import gi
gi.require_version("Dbusmenu", "0.4")
from gi.repository import Dbusmenu, Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"
MENU_PATH = "/MenuBar"
SIZE = 22

INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>
"""


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def pixmap():
    # ARGB32 in network byte order: opaque orange with a dark frame.
    data = bytearray()
    for y in range(SIZE):
        for x in range(SIZE):
            edge = x in (0, SIZE - 1) or y in (0, SIZE - 1)
            data += bytes((255, 40, 40, 40)) if edge else bytes((255, 240, 140, 20))
    return [(SIZE, SIZE, bytes(data))]


class Item:
    def __init__(self, bus, title, labels, once):
        self.bus = bus
        self.title = title
        self.once = once
        self.registrations = 0
        self.properties = {
            "Category": GLib.Variant("s", "ApplicationStatus"),
            "Id": GLib.Variant("s", "vx-test-item"),
            "Title": GLib.Variant("s", title),
            "Status": GLib.Variant("s", "Active"),
            "WindowId": GLib.Variant("i", 0),
            "IconName": GLib.Variant("s", ""),
            "IconPixmap": GLib.Variant("a(iiay)", pixmap()),
            "ToolTip": GLib.Variant("(sa(iiay)ss)", ("", [], title, "")),
            "ItemIsMenu": GLib.Variant("b", False),
            "Menu": GLib.Variant("o", MENU_PATH),
        }
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
        bus.register_object(ITEM_PATH, info, self.on_call, self.on_get, None)

        self.server = Dbusmenu.Server.new(MENU_PATH)
        root = Dbusmenu.Menuitem.new()
        for label in labels:
            item = Dbusmenu.Menuitem.new()
            item.property_set(Dbusmenu.MENUITEM_PROP_LABEL, label)
            item.connect("item-activated", self.on_clicked, label)
            root.child_append(item)
        self.server.set_root(root)

        Gio.bus_watch_name_on_connection(bus, WATCHER, Gio.BusNameWatcherFlags.NONE,
                                         self.on_watcher, self.on_watcher_gone)
        say("ready %s" % bus.get_unique_name())

    def on_call(self, conn, sender, path, interface, method, params, invocation):
        names = {"Activate": "activate", "ContextMenu": "context-menu", "SecondaryActivate": "secondary"}
        if method in names:
            x, y = params.unpack()
            say("%s %d %d" % (names[method], x, y))
        invocation.return_value(None)

    def on_get(self, conn, sender, path, interface, name):
        return self.properties.get(name)

    def on_clicked(self, item, timestamp, label):
        say("clicked %s" % label)

    def on_watcher(self, conn, name, owner):
        if self.once and self.registrations > 0:
            say("watcher-ignored")
            return
        self.registrations += 1
        conn.call(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem",
                  GLib.Variant("(s)", (conn.get_unique_name(),)), None, Gio.DBusCallFlags.NONE, 10000,
                  None, self.on_registered)

    def on_registered(self, conn, result):
        try:
            conn.call_finish(result)
            say("registered")
        except GLib.Error as e:
            say("register-failed %s" % e.message)

    def on_watcher_gone(self, conn, name):
        if self.registrations:
            say("watcher-gone")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="VX test item")
    parser.add_argument("--menu", default="First,Second")
    parser.add_argument("--once", action="store_true")
    args = parser.parse_args()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    Item(bus, args.title, [l for l in args.menu.split(",") if l], args.once)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_IN,
                      lambda *a: (loop.quit(), False)[1] if not sys.stdin.buffer.read1(4096) else True)
    loop.run()


if __name__ == "__main__":
    main()
