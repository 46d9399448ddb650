#!/usr/bin/python3
"""A stand-in NetworkManager for tests on a private system bus (DBUS_SYSTEM_BUS_ADDRESS).

It owns org.freedesktop.NetworkManager and publishes what Qt's networkmanager backend reads of it: the
State, Connectivity, PrimaryConnection and Metered properties of /org/freedesktop/NetworkManager, and
their changes as org.freedesktop.DBus.Properties.PropertiesChanged. There is no active connection
(PrimaryConnection is "/").

The first argument is the state to start with: "online" (NM_STATE_CONNECTED_GLOBAL), "offline"
(NM_STATE_DISCONNECTED) or "unknown" (NM_STATE_UNKNOWN). Commands on standard input, one a line: the
same words change the state. Reports on standard output: "ready" once it owns the name, "state WORD"
after each change.
"""
import os
import sys

from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
INTERFACE = "org.freedesktop.NetworkManager"
XML = """<node>
 <interface name="org.freedesktop.NetworkManager">
  <property name="State" type="u" access="read"/>
  <property name="Connectivity" type="u" access="read"/>
  <property name="PrimaryConnection" type="o" access="read"/>
  <property name="Metered" type="u" access="read"/>
 </interface>
</node>"""

# NMState and NMConnectivityState of each word.
STATES = {"online": (70, 4), "offline": (20, 1), "unknown": (0, 0)}
state = [sys.argv[1] if len(sys.argv) > 1 else "online"]


def properties():
    nm_state, connectivity = STATES[state[0]]
    return {"State": GLib.Variant("u", nm_state), "Connectivity": GLib.Variant("u", connectivity),
            "PrimaryConnection": GLib.Variant("o", "/"), "Metered": GLib.Variant("u", 0)}


def get_property(bus, sender, path, interface, name):
    return properties()[name]


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], None, get_property, None)
    pending = [b""]

    def command(fd, condition):
        data = os.read(fd, 4096)
        if not data:
            sys.exit(0)
        pending[0] += data
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            word = line.decode().strip()
            if word not in STATES:
                continue
            state[0] = word
            changed = properties()
            del changed["PrimaryConnection"], changed["Metered"]
            bus.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                            GLib.Variant("(sa{sv}as)", (INTERFACE, changed, [])))
            bus.flush_sync(None)
            print("state " + word, flush=True)
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      command)
    Gio.bus_own_name_on_connection(bus, SERVICE, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
