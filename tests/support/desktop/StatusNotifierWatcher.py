#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher with a host registered, as KDE Plasma or GNOME's AppIndicator
extension provide one, for tests on a private session bus.

It owns org.kde.StatusNotifierWatcher and publishes the watcher's interface, properties included, in
its introspection data (Qt reads IsStatusNotifierHostRegistered through it). Items that register are
listed in RegisteredStatusNotifierItems until their bus name goes. Prints "ready" once it owns the name.
"""
import sys

from gi.repository import Gio, GLib

SERVICE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE = "org.kde.StatusNotifierWatcher"
XML = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>"""

items = []


def emit(bus, name, value=None):
    bus.emit_signal(None, PATH, INTERFACE, name, value)


def method_call(bus, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = parameters.unpack()
        # An item names its bus name, or only its object path on the caller's connection.
        if service.startswith("/"):
            service = sender + service
        if service not in items:
            items.append(service)
            emit(bus, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def get_property(bus, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def owner_changed(bus, sender, path, interface, signal, parameters):
    name, old, new = parameters.unpack()
    if new:
        return
    for service in [s for s in items if s == name or s.startswith(name + "/")]:
        items.remove(service)
        emit(bus, "StatusNotifierItemUnregistered", GLib.Variant("(s)", (service,)))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], method_call, get_property, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, owner_changed)

    def acquired(*_):
        emit(bus, "StatusNotifierHostRegistered")
        print("ready", flush=True)

    def lost(*_):
        sys.exit(1)

    Gio.bus_own_name_on_connection(bus, SERVICE, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
