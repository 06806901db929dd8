#!/usr/bin/python3
"""A notification-area host's watcher on the session bus, for the tray tests.

Owns org.kde.StatusNotifierWatcher, as a desktop's notification area does,
and prints what a tray icon registers: "ready" once it owns the name, then
for each item "registered <bus name> <path>", its "title <title>", and its
menu as "item <label>" lines ("item -" for a separator). With --click LABEL
it then clicks that menu item over the bus, as the host does when the user
picks it, and prints "clicked <label>". Ends after 60 s at the latest.
"""
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

click = sys.argv[sys.argv.index("--click") + 1] if "--click" in sys.argv else None
items = []
loop = GLib.MainLoop()


def say(line):
    print(line, flush=True)


def call(bus, name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None)


def walk(node, found):
    item_id, props, children = node
    if item_id != 0:
        label = props.get("label", "")
        if props.get("type") == "separator":
            label = "-"
        found.append((item_id, label.replace("_", "")))
    for child in children:
        walk(child, found)


def describe(bus, name, path):
    props = call(bus, name, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
    say("title %s" % props.get("Title", ""))
    menu = props.get("Menu")
    layout = call(bus, name, menu, "com.canonical.dbusmenu", "GetLayout",
                  GLib.Variant("(iias)", (0, -1, ["label", "type"])), "(u(ia{sv}av))").unpack()[1]
    found = []
    walk(layout, found)
    for _, label in found:
        say("item %s" % label)
    if click:
        for item_id, label in found:
            if label == click:
                call(bus, name, menu, "com.canonical.dbusmenu", "Event",
                     GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), "()")
                say("clicked %s" % label)


def on_call(bus, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(name + item_path)
        invocation.return_value(None)
        say("registered %s %s" % (name, item_path))
        GLib.idle_add(lambda: describe(bus, name, item_path) and False)
    else:
        invocation.return_value(None)


def on_get(bus, sender, path, interface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]


def on_bus(bus, name):
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 on_bus, lambda bus, name: say("ready"), lambda bus, name: loop.quit())
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
