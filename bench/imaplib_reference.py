#!/usr/bin/env python3
"""Reference client for the IMAP check benchmark: Python's imaplib doing the work of one check of an
IMAP account: log in, EXAMINE INBOX, UID SEARCH UNSEEN, one UID FETCH of the unread messages' sizes
and FROM, SUBJECT and MESSAGE-ID fields (BODY.PEEK), LOGOUT. Arguments: imaps|imap, host, port, user,
password, runs, CA file (the server's certificate is checked against it; imap starts TLS with
STARTTLS). Prints the wall time of each run in seconds, the number of messages listed and the
processor time (user + system) of the run in seconds, one run per line."""
import email.parser
import imaplib
import ssl
import sys
import time


def one_check(security, host, port, user, password, cafile):
    context = ssl.create_default_context(cafile=cafile)
    if security == "imaps":
        box = imaplib.IMAP4_SSL(host, port, ssl_context=context, timeout=30)
    else:
        box = imaplib.IMAP4(host, port, timeout=30)
        box.starttls(ssl_context=context)
    box.login(user, password)
    box.select("INBOX", readonly=True)
    _typ, data = box.uid("SEARCH", None, "UNSEEN")
    uids = data[0].split()
    lines = []
    if uids:
        _typ, fetched = box.uid("FETCH", b",".join(uids),
                                "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])")
        parser = email.parser.BytesHeaderParser()
        for item in fetched:
            if isinstance(item, tuple):
                header = parser.parsebytes(item[1])
                lines.append("%s  %s" % (header.get("From", ""), header.get("Subject", "")))
    box.logout()
    return len(uids), lines


def main():
    security, host, port, user, password = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
    runs, cafile = int(sys.argv[6]), sys.argv[7]
    for _ in range(runs):
        start = time.perf_counter()
        cpu_start = time.process_time()
        count, lines = one_check(security, host, port, user, password, cafile)
        cpu = time.process_time() - cpu_start
        elapsed = time.perf_counter() - start
        if len(lines) != count:
            sys.exit("listed %d of %d" % (len(lines), count))
        print("%.6f %d %.6f" % (elapsed, len(lines), cpu), flush=True)


if __name__ == "__main__":
    main()
