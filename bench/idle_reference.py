#!/usr/bin/env python3
"""A bare IDLE client beside the program, for the push benchmark: logs in over TLS, examines INBOX,
enters IDLE (RFC 2177) and prints "ready", then one line "exists <seconds>" for every EXISTS the server
sends, with the time of CLOCK_MONOTONIC (the benchmark's steady clock) when it was read. It never leaves
IDLE: the benchmark ends it. Arguments: host port user password cafile."""
import imaplib
import ssl
import sys
import time


def main():
    host, port, user, password, cafile = sys.argv[1:6]
    context = ssl.create_default_context(cafile=cafile)
    imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=context)
    imap.login(user, password)
    imap.select("INBOX", readonly=True)
    tag = imap._new_tag()
    imap.send(tag + b" IDLE\r\n")
    while not imap.readline().startswith(b"+"):
        pass
    print("ready", flush=True)
    while True:
        line = imap.readline()
        if not line:
            return
        if line.rstrip().upper().endswith(b"EXISTS"):
            print("exists %.6f" % time.clock_gettime(time.CLOCK_MONOTONIC), flush=True)


if __name__ == "__main__":
    main()
