#!/usr/bin/env python3
"""Reference client for the check benchmark: a plain blocking POP3 client (Python's poplib) that
sends the same exchanges in the same order as one check of one account by the main window: CAPA,
USER, PASS, STAT, one UIDL, then TOP n 0 and LIST n for every message, QUIT. Prints the wall time of each
run in seconds, the number of lines listed and the processor time (user + system) of the run in
seconds, one run per line. With a CA file as the last argument it speaks TLS from the first byte
(POP3_SSL), checking the server's certificate against that CA."""
import poplib
import ssl
import sys
import time


def one_check(host, port, user, password, cafile):
    if cafile:
        box = poplib.POP3_SSL(host, port, timeout=30, context=ssl.create_default_context(cafile=cafile))
    else:
        box = poplib.POP3(host, port, timeout=30)
    box.capa()
    box.user(user)
    box.pass_(password)
    count, _size = box.stat()
    box.uidl()
    lines = []
    for n in range(1, count + 1):
        _resp, header, _octets = box.top(n, 0)
        _listing = box.list(n)
        fields = {}
        for raw in header:
            for name in (b"From:", b"Subject:"):
                if raw.startswith(name):
                    fields[name] = raw[len(name):]
        lines.append(fields.get(b"From:", b"") + b"  " + fields.get(b"Subject:", b""))
    box.quit()
    return count, lines


def main():
    host, port, user, password, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
    cafile = sys.argv[6] if len(sys.argv) > 6 else ""
    for _ in range(runs):
        start = time.perf_counter()
        cpu_start = time.process_time()
        count, lines = one_check(host, port, user, password, cafile)
        cpu = time.process_time() - cpu_start
        elapsed = time.perf_counter() - start
        if len(lines) != count:
            sys.exit("listed %d of %d" % (len(lines), count))
        print("%.6f %d %.6f" % (elapsed, len(lines), cpu), flush=True)


if __name__ == "__main__":
    main()
