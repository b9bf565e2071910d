#!/usr/bin/python3
"""A non-parsed-header CGI program: it writes the whole response itself.

Its name begins with "nph-", so the server passes its output to the client
unchanged: the status line, the headers and the body, each piece as soon as
the program writes it. The body has no length and is not chunked, so the end
of the connection ends it. A response whose program writes its own header
block passes the compression filter untouched: the filter never saw response
headers to judge it by. Watch the lines arrive one by one:

    curl -s -N http://127.0.0.1:8080/cgi-bin/nph-stream.py
"""
import os
import signal
import sys
import time

# A client that goes away ends the program quietly.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
out = sys.stdout.buffer
protocol = os.environ.get("SERVER_PROTOCOL", "HTTP/1.0")
if protocol not in ("HTTP/1.0", "HTTP/1.1"):
    protocol = "HTTP/1.0"

out.write(
    (
        f"{protocol} 200 OK\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n"
        "Connection: close\r\n"
        "\r\n"
    ).encode("ascii")
)
out.flush()

out.write(b"A streamed response, written line by line by nph-stream.py.\n")
out.write(b"Each line leaves the server as soon as the program writes it.\n\n")
out.flush()
for line in range(1, 11):
    stamp = time.strftime("%H:%M:%S", time.gmtime())
    out.write(f"{stamp}  line {line:2} of 10: the program is still running.\n".encode("ascii"))
    out.flush()
    time.sleep(0.3)
out.write(b"\nDone. The connection closes now, which ends the body.\n")
out.flush()
