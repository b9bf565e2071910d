#!/usr/bin/python3
"""A CGI program that writes its page without a Content-Length header.

The server cannot know the length in advance, so it sends the body with
chunked transfer coding to HTTP/1.1 clients (and closes the connection after
it for HTTP/1.0 clients). The compression filter collects the chunks, removes
the framing and sends the compressed whole with a length of its own.
"""
import os
import signal
import sys
import time
from html import escape

# A client that goes away ends the program quietly.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
out = sys.stdout.buffer


def write(text):
    out.write(text.encode("utf-8"))
    out.flush()  # every part leaves the program at once: the server sees pieces


write("Content-Type: text/html; charset=utf-8\r\n")
write("Cache-Control: no-store\r\n")
write("\r\n")
write("""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Chunked CGI - Tarvex sample site</title>
<link rel="stylesheet" href="/css/site.css">
</head>
<body>
<header><h1>A chunked response</h1></header>
<nav><a href="/">Home</a></nav>
<main>
<p>
    This page was written by a CGI program in twenty parts, without a length.
    Ask for it with <code>curl --raw -H 'Accept-Encoding: identity'</code> to
    see the chunk framing, and with <code>-H 'Accept-Encoding: gzip'</code> to
    see the filter turn it into one compressed body with a
    <code>Content-Length</code>.
</p>
<table>
<thead><tr><th>Part</th><th>Written at</th><th>Text</th></tr></thead>
<tbody>
""")
protocol = escape(os.environ.get("SERVER_PROTOCOL", "unknown"))
for part in range(1, 21):
    stamp = time.strftime("%H:%M:%S", time.gmtime()) + ".%03d" % (time.time() % 1 * 1000)
    write(
        f"<tr><td>{part}</td><td>{stamp}</td>"
        f"<td>Part {part} of the chunked response, sent over {protocol}.</td></tr>\n"
    )
    time.sleep(0.02)
write("""</tbody>
</table>
</main>
</body>
</html>
""")
