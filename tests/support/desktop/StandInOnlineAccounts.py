#!/usr/bin/python3
"""A stand-in GNOME Online Accounts for tests on a private session bus (DBUS_SESSION_BUS_ADDRESS).

It owns org.gnome.OnlineAccounts and publishes one Google account, as the desktop's service does: an
org.freedesktop.DBus.ObjectManager at /org/gnome/OnlineAccounts whose GetManagedObjects lists the
account's object with its org.gnome.OnlineAccounts.Account (ProviderType "google", Identity,
PresentationIdentity, AttentionNeeded, MailDisabled), .Mail (EmailAddress, ImapHost, SmtpHost, ...)
and .OAuth2Based (GetAccessToken -> (s access_token, i expires_in)) interfaces.

The first argument is the account's mail address (also its identity). Commands on standard input, one
a line:
  token TEXT       GetAccessToken gives TEXT from now on
  attention on|off AttentionNeeded
  refuse TEXT      GetAccessToken fails with org.gnome.OnlineAccounts.Error.NotAuthorized and TEXT
  remove           the account's object goes (GetManagedObjects no longer lists it)
  silent           nothing is answered any more (the service hangs)
Reports on standard output: "ready" once it owns the name, "done WORD" after each command, "asked" for
each GetAccessToken.
"""
import os
import sys

from gi.repository import Gio, GLib

SERVICE = "org.gnome.OnlineAccounts"
ROOT = "/org/gnome/OnlineAccounts"
ACCOUNT_PATH = ROOT + "/Accounts/account_1700000000_0"
XML = """<node>
 <interface name="org.freedesktop.DBus.ObjectManager">
  <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
 </interface>
 <interface name="org.gnome.OnlineAccounts.Account">
  <property name="ProviderType" type="s" access="read"/>
  <property name="ProviderName" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="PresentationIdentity" type="s" access="read"/>
  <property name="AttentionNeeded" type="b" access="read"/>
  <property name="MailDisabled" type="b" access="read"/>
 </interface>
 <interface name="org.gnome.OnlineAccounts.Mail">
  <property name="EmailAddress" type="s" access="read"/>
  <property name="Name" type="s" access="read"/>
  <property name="ImapSupported" type="b" access="read"/>
  <property name="ImapHost" type="s" access="read"/>
  <property name="ImapUserName" type="s" access="read"/>
  <property name="ImapUseSsl" type="b" access="read"/>
  <property name="SmtpSupported" type="b" access="read"/>
  <property name="SmtpHost" type="s" access="read"/>
 </interface>
 <interface name="org.gnome.OnlineAccounts.OAuth2Based">
  <property name="ClientId" type="s" access="read"/>
  <method name="GetAccessToken">
   <arg type="s" name="access_token" direction="out"/>
   <arg type="i" name="expires_in" direction="out"/>
  </method>
 </interface>
</node>"""

address = sys.argv[1] if len(sys.argv) > 1 else "bruger@gmail.com"
state = {"token": "", "attention": False, "refuse": None, "present": True, "silent": False}


def interfaces():
    return {
        "org.gnome.OnlineAccounts.Account": {
            "ProviderType": GLib.Variant("s", "google"),
            "ProviderName": GLib.Variant("s", "Google"),
            "Id": GLib.Variant("s", "account_1700000000_0"),
            "Identity": GLib.Variant("s", address),
            "PresentationIdentity": GLib.Variant("s", address),
            "AttentionNeeded": GLib.Variant("b", state["attention"]),
            "MailDisabled": GLib.Variant("b", False),
        },
        "org.gnome.OnlineAccounts.Mail": {
            "EmailAddress": GLib.Variant("s", address),
            "Name": GLib.Variant("s", "Bruger"),
            "ImapSupported": GLib.Variant("b", True),
            "ImapHost": GLib.Variant("s", "imap.gmail.com"),
            "ImapUserName": GLib.Variant("s", address),
            "ImapUseSsl": GLib.Variant("b", True),
            "SmtpSupported": GLib.Variant("b", True),
            "SmtpHost": GLib.Variant("s", "smtp.gmail.com"),
        },
        "org.gnome.OnlineAccounts.OAuth2Based": {"ClientId": GLib.Variant("s", "stand-in")},
    }


def hang_if_silent():
    # The main loop stops here for good: no call is answered, as when the service hangs.
    while state["silent"]:
        os.read(sys.stdin.fileno(), 4096) or os._exit(0)


def call(bus, sender, path, interface, method, parameters, invocation):
    hang_if_silent()
    if interface == "org.freedesktop.DBus.ObjectManager":
        objects = {ACCOUNT_PATH: interfaces()} if state["present"] else {}
        invocation.return_value(GLib.Variant("(a{oa{sa{sv}}})", (objects,)))
    elif method == "GetAccessToken":
        print("asked", flush=True)
        if state["refuse"] is not None:
            invocation.return_dbus_error("org.gnome.OnlineAccounts.Error.NotAuthorized", state["refuse"])
        else:
            invocation.return_value(GLib.Variant("(si)", (state["token"], 3600)))


def get_property(bus, sender, path, interface, name):
    hang_if_silent()
    return interfaces()[interface][name]


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(ROOT, node.lookup_interface("org.freedesktop.DBus.ObjectManager"), call, None, None)
    account = []
    for name in ("Account", "Mail", "OAuth2Based"):
        account.append(bus.register_object(ACCOUNT_PATH,
                                           node.lookup_interface("org.gnome.OnlineAccounts." + name),
                                           call, get_property, None))
    pending = [b""]

    def command(fd, condition):
        data = os.read(fd, 4096)
        if not data:
            sys.exit(0)
        pending[0] += data
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            word, _, rest = line.decode().strip().partition(" ")
            if word == "token":
                state["token"], state["refuse"] = rest, None
            elif word == "attention":
                state["attention"] = rest == "on"
            elif word == "refuse":
                state["refuse"] = rest
            elif word == "remove":
                state["present"] = False
                for registration in account:
                    bus.unregister_object(registration)
            elif word == "silent":
                state["silent"] = True
            else:
                continue
            print("done " + word, flush=True)
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      command)
    Gio.bus_own_name_on_connection(bus, SERVICE, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
