"""Clients for large program answers: read a response as it comes, check every body byte against
the program's repeating line (undoing chunks and gzip), and read the server's memory use."""
import re
import socket
import zlib

# What the test programs repeat; `yes` writes it with its line end.
LINE = b"<p>one line of a long program answer, repeated</p>\n"


def program(size, pause=0):
    """A CGI script writing `size` bytes of LINE repeated (with `pause` seconds between lines
    when set, for slow answers)."""
    head = "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\n\\r\\n'\n"
    if pause:
        count = size // len(LINE)
        return head + ("i=0; while [ $i -lt %d ]; do printf '%s'; sleep %s; i=$((i+1)); done\n"
                       % (count, LINE.decode().replace("\n", "\\n"), pause))
    return head + "yes '%s' | head -c %d\n" % (LINE.decode().rstrip("\n"), size)


def memory_kb(pid):
    """(VmRSS, VmHWM) of a process in kB."""
    with open("/proc/%d/status" % pid) as f:
        text = f.read()
    return (int(re.search(r"VmRSS:\s+(\d+)", text).group(1)),
            int(re.search(r"VmHWM:\s+(\d+)", text).group(1)))


class Checker:
    """Compares body bytes, as they come, with LINE repeated."""

    def __init__(self):
        self.count = 0
        self.good = True
        self.reference = LINE * (1 + (1 << 20) // len(LINE) + 1)

    def feed(self, data):
        view = memoryview(data)
        while len(view):
            at = self.count % len(LINE)
            n = min(len(view), len(self.reference) - at)
            if self.good and view[:n] != self.reference[at:at + n]:
                self.good = False
            self.count += n
            view = view[n:]


def fetch(port, path, coding="gzip", on_body=None, timeout=30):
    """GET path; returns (head text, Checker of the decoded body, complete by its framing).
    on_body(checker) is called after every read of body bytes."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nAccept-Encoding: %s\r\nConnection: close"
                  "\r\n\r\n" % (path, coding)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the head")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    head = head.decode("latin-1")
    chunked = re.search(r"\r\nTransfer-Encoding: chunked", head, re.I) is not None
    length = re.search(r"\r\nContent-Length: (\d+)", head, re.I)
    gzipped = re.search(r"\r\nContent-Encoding: gzip", head, re.I) is not None
    inflater = zlib.decompressobj(16 + 15) if gzipped else None
    checker = Checker()
    complete = False
    pending = rest  # chunked: framing not yet read
    left = 0        # chunked: bytes of the current chunk still to come
    received = 0

    def deliver(piece):
        checker.feed(inflater.decompress(piece) if inflater else piece)
        if on_body:
            on_body(checker)

    pos = 0  # read position in pending
    while True:
        if chunked:
            while True:
                if left > 0:
                    n = min(left, len(pending) - pos)
                    if n == 0:
                        break
                    deliver(pending[pos:pos + n])
                    pos += n
                    left -= n
                    if left == 0:
                        left = -2  # the CR LF after the chunk
                    continue
                if left < 0:
                    if len(pending) - pos < 2:
                        break
                    pos += 2
                    left = 0
                    continue
                eol = pending.find(b"\r\n", pos)
                if eol < 0:
                    break
                size = int(pending[pos:eol].split(b";")[0], 16)
                pos = eol + 2
                if size == 0:
                    complete = True
                    break
                left = size
            if complete:
                break
            pending = pending[pos:]
            pos = 0
        else:
            if pending:
                received += len(pending)
                deliver(pending)
                pending = b""
            if length and received >= int(length.group(1)):
                complete = received == int(length.group(1))
                break
        chunk = sock.recv(1 << 20)
        if not chunk:
            complete = complete or (not chunked and not length)
            break
        pending += chunk
    sock.close()
    if inflater and not inflater.eof:
        complete = False
    return head, checker, complete
