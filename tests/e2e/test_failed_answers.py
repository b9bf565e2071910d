"""w3svc with the filter: an answer whose program failed, died, fell silent or could not be sent
is never ended as if it were complete, whatever the client's coding and the answer's framing; a
CGI head with control bytes is refused; a static file rewritten in place gets a new tag."""
import http.client
import os
import re
import socket
import subprocess
import time
import unittest
import zlib

from bigbody import program
from harness import BASE_CONFIG, PAGE, Server

THIRD = len(PAGE) // 3
LAST_MODIFIED = "Mon, 01 Jan 2024 00:00:00 GMT"


def page_program(sized, end):
    """A program answering PAGE under one Last-Modified (with Content-Length when `sized`). While
    the file "whole" is missing from its directory it writes a third of the page and then does
    `end` (exit 1, kill itself, fall silent)."""
    length = "Content-Length: %d\\r\\n" % len(PAGE) if sized else ""
    return ("#!/bin/sh\nprintf 'Content-Type: text/html\\r\\n%sLast-Modified: %s\\r\\n\\r\\n'\n"
            "if [ -e whole ]; then cat page.txt; exit 0; fi\n"
            "head -c %d page.txt\n%s\n" % (length, LAST_MODIFIED, THIRD, end))


ENDINGS = {"exit1": "exit 1", "killed": "kill -9 $$", "silent": "sleep 30"}


def fetch_raw(port, path, coding, version="1.1"):
    """One request; returns (status, head, body, complete). `complete` says whether the client
    could take the answer for a whole one: the last chunk, all of Content-Length, or (delimited
    by the close) a close without a reset; and a gzip or deflate stream that ends."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(("GET %s HTTP/%s\r\nHost: x\r\nAccept-Encoding: %s\r\nConnection: close\r\n"
                   "\r\n" % (path, version, coding)).encode())
        data, reset = b"", False
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                reset = True
                break
            if not chunk:
                break
            data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    head = head.decode("latin-1")
    match = re.match(r"HTTP/1\.\d (\d{3})", head)
    status = int(match.group(1)) if match else 0
    length = re.search(r"\r\nContent-Length: (\d+)", head, re.I)
    if re.search(r"\r\nTransfer-Encoding: chunked", head, re.I):
        body, complete = b"", False
        while True:
            eol = rest.find(b"\r\n")
            if eol < 0:
                break
            size = int(rest[:eol], 16)
            if size == 0:
                complete = True
                break
            if len(rest) < eol + 2 + size + 2:
                body += rest[eol + 2:eol + 2 + size]
                break
            body += rest[eol + 2:eol + 2 + size]
            rest = rest[eol + 2 + size + 2:]
    elif length:
        body, complete = rest[:int(length.group(1))], len(rest) >= int(length.group(1))
    else:
        body, complete = rest, not reset
    coded = re.search(r"\r\nContent-Encoding: (\w+)", head, re.I)
    if coded and body:
        inflater = zlib.decompressobj(16 + 15 if coded.group(1) == "gzip" else -15)
        body = inflater.decompress(body)
        complete = complete and inflater.eof
    return status, head, body, complete


class FailedAnswerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(filter_config=BASE_CONFIG)
        cls.server.write("cgi-bin/page.txt", PAGE)
        for sized in (True, False):
            for ending, command in ENDINGS.items():
                cls.server.add_program("%s-%s" % ("sized" if sized else "chunked", ending),
                                       page_program(sized, command))
        cls.server.add_program("nohead", "#!/bin/sh\nprintf 'Content-Type: text/ht'\nexit 1\n")
        cls.server.add_program("headonly",
                               "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\n\\r\\n'\nexit 1\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def assert_failure_shows(self, path, coding, version="1.1"):
        status, head, body, complete = fetch_raw(self.server.port, path, coding, version)
        if status != 502:
            self.assertEqual(status, 200, head)
            self.assertFalse(complete, head)
            self.assertEqual(body, PAGE[:len(body)])  # a part of the page, never anything else
            self.assertLess(len(body), len(PAGE))
        return status

    def test_program_that_fails_part_way_is_never_ended_as_complete(self):
        for name in ("sized-exit1", "chunked-exit1", "sized-killed", "chunked-killed",
                     "chunked-silent", "headonly", "nohead"):
            for coding in ("identity", "gzip", "deflate"):
                for version in ("1.1", "1.0"):
                    if name.endswith("silent") and coding == "deflate":
                        continue  # two seconds each: gzip and identity show it
                    with self.subTest(name=name, coding=coding, version=version):
                        status = self.assert_failure_shows("/cgi-bin/" + name, coding, version)
                        if name == "nohead":
                            self.assertEqual(status, 502)

    def test_clients_see_the_failure(self):
        url = "http://127.0.0.1:%d/cgi-bin/" % self.server.port
        for name in ("sized-exit1", "chunked-exit1"):
            for coding in ("identity", "gzip"):
                for version in ("--http1.1", "--http1.0"):
                    with self.subTest(name=name, coding=coding, version=version):
                        result = subprocess.run(
                            ["curl", "-s", "--max-time", "20", version, "-o", "/dev/null", "-w",
                             "%{http_code}", "-H", "Accept-Encoding: " + coding, url + name],
                            capture_output=True, check=False)
                        self.assertTrue(result.returncode != 0 or result.stdout == b"502",
                                        (result.returncode, result.stdout))
                        conn = http.client.HTTPConnection("127.0.0.1", self.server.port,
                                                          timeout=20)
                        if version == "--http1.0":
                            conn._http_vsn, conn._http_vsn_str = 10, "HTTP/1.0"
                        conn.request("GET", "/cgi-bin/" + name,
                                     headers={"Accept-Encoding": coding})
                        response = conn.getresponse()
                        if response.status != 502:
                            with self.assertRaises((http.client.IncompleteRead,
                                                    ConnectionResetError)):
                                response.read()
                        conn.close()

    def test_a_later_whole_answer_is_sent_whole(self):
        # The program fails for gzip clients, under the Last-Modified its whole answer has
        # too; then it succeeds: every client gets the whole page, never a stored part.
        for name in ("sized-exit1", "chunked-exit1"):
            for _ in range(2):
                self.assert_failure_shows("/cgi-bin/" + name, "gzip")
        marker = os.path.join(self.server.cgi, "whole")
        with open(marker, "w"):
            pass
        try:
            for name in ("sized-exit1", "chunked-exit1"):
                for coding in ("gzip", "identity", "gzip"):
                    with self.subTest(name=name, coding=coding):
                        status, head, body, complete = fetch_raw(self.server.port,
                                                                 "/cgi-bin/" + name, coding)
                        self.assertEqual(status, 200)
                        self.assertTrue(complete, head)
                        self.assertEqual(body, PAGE)
        finally:
            os.remove(marker)


class CutAnswerTest(unittest.TestCase):
    """An answer cut for any reason (a send time-out, a silent or killed program) while the
    filter passes it through beyond its hold bound leaves the client without an end."""

    SIZE = 48 << 20

    @classmethod
    def setUpClass(cls):
        cls.server = Server(filter_config=BASE_CONFIG + 'MaxFileSize:"1048576"\n',
                            extra_args=("--send-timeout", "1"))
        cls.server.add_program("flood", program(cls.SIZE))
        head = "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\n\\r\\n'\n"
        half = "yes '<p>one line of a long program answer</p>' | head -c 4194304\n"
        cls.server.add_program("flood-killed", head + half + "kill -9 $$\n")
        cls.server.add_program("flood-silent", head + half + "sleep 30\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def test_send_time_out_leaves_no_end(self):
        for coding in ("identity", "gzip"):
            with self.subTest(coding=coding):
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=20) as s:
                    s.sendall(b"GET /cgi-bin/flood HTTP/1.1\r\nHost: x\r\nAccept-Encoding: %s\r\n"
                              b"Connection: close\r\n\r\n" % coding.encode())
                    time.sleep(3)  # nothing is read, past the time-out
                    data = b""
                    while True:
                        chunk = s.recv(1 << 20)
                        if not chunk:
                            break
                        data += chunk
                self.assertIn(b"Transfer-Encoding: chunked", data[:4096])
                self.assertLess(len(data), self.SIZE)
                self.assertFalse(data.endswith(b"\r\n0\r\n\r\n"))

    def test_program_cut_beyond_the_hold_bound_leaves_no_end(self):
        for name in ("flood-killed", "flood-silent"):
            for coding in ("identity", "gzip"):
                with self.subTest(name=name, coding=coding):
                    status, head, body, complete = fetch_raw(self.server.port,
                                                             "/cgi-bin/" + name, coding)
                    self.assertEqual(status, 200)
                    self.assertFalse(complete, head)
                    self.assertEqual(len(body), 4 << 20)


class ControlBytesInHeadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(filter_config=BASE_CONFIG)
        heads = {
            "nul": b"Content-Type: text/html\r\nX-Note: a\0b\r\n\r\n",
            "bare-cr": b"Content-Type: text/html\r\nX-Note: hello\rSet-Cookie: injected=1\r\n\r\n",
            "escape": b"Content-Type: text/html\r\nX-Note: \x1b[2J\r\n\r\n",
        }
        for name, head in heads.items():
            cls.server.write("cgi-bin/%s.head" % name, head + PAGE)
            cls.server.add_program(name, "#!/bin/sh\ncat %s.head\n" % name)

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def test_head_with_control_bytes_is_refused(self):
        for name in ("nul", "bare-cr", "escape"):
            for coding in ("identity", "gzip"):
                with self.subTest(name=name, coding=coding):
                    status, head, body, _ = fetch_raw(self.server.port, "/cgi-bin/" + name,
                                                      coding)
                    self.assertEqual(status, 502)
                    self.assertNotIn("injected", head)
                    self.assertNotIn(b"Paragraph", body)
        self.assertIn("malformed response header", self.server.server_log())


class InPlaceRewriteTest(unittest.TestCase):
    def test_rewrite_with_the_old_time_is_served_new_to_every_coding(self):
        server = Server(filter_config=BASE_CONFIG)
        try:
            path = os.path.join(server.root, "page.html")
            before = os.stat(path)
            codings = ("identity", "deflate", "gzip")
            tags = set()
            for coding in codings + codings:  # twice: the second gzip may come from the cache
                status, head, body, complete = fetch_raw(server.port, "/page.html", coding)
                self.assertEqual((status, complete, body), (200, True, PAGE))
                tags.add(re.search(r"\r\nETag: (W/)?(\"[^\"]+\")", head).group(2))
            time.sleep(0.02)  # past a tick of the clock the change time is taken from
            new = PAGE.replace(b"quick brown fox", b"QUICK BROWN FOX")
            with open(path, "r+b") as f:  # same inode, same size
                f.write(new)
            os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
            self.assertEqual(os.stat(path).st_mtime_ns, before.st_mtime_ns)
            for coding in codings:
                with self.subTest(coding=coding):
                    status, head, body, complete = fetch_raw(server.port, "/page.html", coding)
                    self.assertEqual((status, complete), (200, True))
                    self.assertEqual(body, new)
                    tag = re.search(r"\r\nETag: (W/)?(\"[^\"]+\")", head).group(2)
                    self.assertNotIn(tag, tags)
        finally:
            server.finish()


if __name__ == "__main__":
    unittest.main()
