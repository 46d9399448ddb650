#!/usr/bin/python3
"""A stand-in logind for tests on a private system bus (DBUS_SYSTEM_BUS_ADDRESS).

It owns org.freedesktop.login1 and publishes the Manager's PrepareForSleep signal and its Inhibit
method. Inhibit hands out the write end of a pipe as the lock, as logind hands out a descriptor: the
lock is held until every copy of it is closed. With --refuse, Inhibit is refused (as for a user whom
the policy does not allow a delay lock).

Commands on standard input, one a line: "sleep" and "wake" send PrepareForSleep(true) and (false).
Reports on standard output, one a line: "ready" once it owns the name; "inhibit WHAT|WHO|WHY|MODE" for
each call; "taken N" for each lock handed out (numbered from 1), "refused" for each one refused;
"released N" once lock N is closed by everyone who had it; "sent sleep" or "sent wake" after a signal.
"""
import os
import sys

from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
INTERFACE = "org.freedesktop.login1.Manager"
XML = """<node>
 <interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit">
   <arg name="what" type="s" direction="in"/>
   <arg name="who" type="s" direction="in"/>
   <arg name="why" type="s" direction="in"/>
   <arg name="mode" type="s" direction="in"/>
   <arg name="pipe_fd" type="h" direction="out"/>
  </method>
  <signal name="PrepareForSleep"><arg name="start" type="b"/></signal>
 </interface>
</node>"""

refuse = "--refuse" in sys.argv[1:]
taken = 0


def say(text):
    print(text, flush=True)


def released(number, fd):
    os.close(fd)
    say("released %d" % number)
    return False


def method_call(bus, sender, path, interface, method, parameters, invocation):
    global taken
    if method != "Inhibit":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        return
    say("inhibit " + "|".join(parameters.unpack()))
    if refuse:
        say("refused")
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "Permission denied")
        return
    taken += 1
    read_end, write_end = os.pipe()
    # The list owns the write end from here: once the reply is sent, the caller's copy is the only one.
    fds = Gio.UnixFDList.new_from_array([write_end])
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
    number = taken
    GLib.io_add_watch(read_end, GLib.PRIORITY_DEFAULT, GLib.IOCondition.HUP | GLib.IOCondition.ERR,
                      lambda fd, condition: released(number, fd))
    say("taken %d" % number)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], method_call, None, None)
    pending = [b""]

    def command(fd, condition):
        data = os.read(fd, 4096)
        if not data:
            sys.exit(0)
        pending[0] += data
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            word = line.decode().strip()
            if word in ("sleep", "wake"):
                bus.emit_signal(None, PATH, INTERFACE, "PrepareForSleep", GLib.Variant("(b)", (word == "sleep",)))
                bus.flush_sync(None)
                say("sent " + word)
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      command)
    Gio.bus_own_name_on_connection(bus, SERVICE, Gio.BusNameOwnerFlags.NONE, lambda *_: say("ready"),
                                   lambda *_: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
