"""w3svc with the filter and its four codings: which one a client gets, every way a response travels
in each of them, decoded by independent decoders (Python's brotli and zstandard, zlib, curl),
events as they are written, and hot cache entries coded again at their best level."""
import concurrent.futures
import os
import random
import re
import socket
import time
import unittest

from harness import BASE_CONFIG, PAGE, Decoder, Server, decode

CODINGS = ("br", "zstd", "gzip", "deflate")



def table(rows, seed=7):
    """A table of varied text, as a catalogue page would be: the best levels find more in it than
    the levels a response waits for (on too regular a text they may find less)."""
    rng = random.Random(seed)
    words = ("the of and to in is was for on that with as by at from this be are or an it which "
             "have not has had were but one all their they been also more new other its can into "
             "only some when two first time would there may than after most who about over").split()
    return b"".join(b"<tr><td class=\"id\">%d</td><td>%s</td><td>%d.%02d</td></tr>\n" % (
        rng.randrange(100000), " ".join(rng.choice(words) for _ in range(rng.randrange(3, 9)))
        .encode(), rng.randrange(1000), rng.randrange(100)) for _ in range(rows))


HOT = table(2500)

# One event a second, each stamped with the time it was written (ms since the epoch).
EVENTS_PROGRAM = ("#!/bin/sh\nprintf 'Content-Type: %s\\r\\n%s\\r\\n'\n"
                  "for i in 1 2 3; do printf 'data: %%s %%s\\n\\n' $i $(date +%%s%%3N); "
                  "sleep 1; done\n")
# More than the smallest size, so that a held answer would be coded.
STREAMED_LINES = 40


def request(port, path, accept, protocol="HTTP/1.1"):
    """One request on its own connection; (head text, body as received, framing complete)."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(("GET %s %s\r\nHost: x\r\nAccept-Encoding: %s\r\nConnection: close\r\n\r\n"
                   % (path, protocol, accept)).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    head = head.decode("latin-1")
    if re.search(r"\r\nTransfer-Encoding: chunked", head, re.I):
        body = dechunk(body)
    return head, body


def dechunk(data):
    out = b""
    while True:
        size_line, _, data = data.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            return out
        out, data = out + data[:size], data[size + 2:]


def header(head, name):
    match = re.search(r"\r\n%s: ([^\r]*)" % name, head, re.I)
    return match.group(1) if match else None


class CodingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(filter_config=BASE_CONFIG + 'HeaderControl:"1"\nSupportHTTP1.0:"1"\n',
                            launch=False)
        cls.server.write("hot.html", HOT)
        lines = "".join("<p>streamed line %d</p>\\n" % i for i in range(STREAMED_LINES))
        cls.server.add_program("lines", "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\n\\r\\n"
                               + lines + "'\n")
        cls.server.add_program("events", EVENTS_PROGRAM % ("text/event-stream", ""))
        cls.server.add_program("updates", EVENTS_PROGRAM % ("text/plain",
                                                            "Compress-Stream: yes\\r\\n"))
        cls.server.start()
        cls.lines = "".join("<p>streamed line %d</p>\n" % i
                            for i in range(STREAMED_LINES)).encode()

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def test_the_client_gets_the_coding_it_weighs_highest(self):
        # Accept-Encoding, the coding sent (None: the page as it is).
        cases = [
            ("gzip, deflate, br, zstd", "br"),
            ("gzip, deflate", "gzip"),
            ("deflate, gzip", "gzip"),
            ("deflate", "deflate"),
            ("zstd", "zstd"),
            ("ZSTD, Gzip", "zstd"),
            ("br;q=0.5, zstd;q=0.8, gzip;q=0.7", "zstd"),
            ("br;q=0, zstd;q=0, gzip", "gzip"),
            ("*", "br"),
            ("br;q=0, *", "zstd"),
            ("*;q=0, deflate", "deflate"),
            ("identity;q=0", None),
            ("identity, gzip;q=0.1", "gzip"),
            ("compress, lzma, br-x", None),
            ("br;q=2, zstd", "zstd"),
        ]
        for accept, expected in cases:
            with self.subTest(accept):
                head, body = request(self.server.port, "/page.html", accept)
                self.assertEqual(header(head, "Content-Encoding"), expected)
                self.assertEqual(header(head, "Vary"), "Accept-Encoding")
                self.assertEqual(decode(expected, body), PAGE)

    def test_every_mode_in_every_coding(self):
        # Queued (a static file), Chunked (a program's answer without a length, to HTTP/1.1) and
        # Streamed (the same to HTTP/1.0: it ends with the connection).
        modes = [("Queued", "/page.html", "HTTP/1.1", PAGE),
                 ("Chunked", "/cgi-bin/lines", "HTTP/1.1", self.lines),
                 ("Streamed", "/cgi-bin/lines", "HTTP/1.0", self.lines)]
        for coding in CODINGS:
            for mode, path, protocol, original in modes:
                with self.subTest(coding=coding, mode=mode):
                    head, body = request(self.server.port, path, coding, protocol)
                    self.assertEqual(header(head, "Content-Encoding"), coding)
                    if mode == "Streamed":
                        self.assertEqual(header(head, "Connection"), "close")
                    else:
                        self.assertEqual(int(header(head, "Content-Length")), len(body))
                    self.assertEqual(decode(coding, body), original)
        # curl decodes what it asks for itself, in each coding it knows.
        for coding in CODINGS:
            with self.subTest(curl=coding):
                result = self.server.curl("--compressed", "-H", "Accept-Encoding: " + coding,
                                          "http://127.0.0.1:%d/page.html" % self.server.port)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, PAGE)

    def test_events_reach_every_coding_as_they_are_written(self):
        # The program writes an event a second, stamped with the time it wrote it; each must be
        # decodable by the client at once, well before the next one is written.
        allowance = 0.5 if "ASAN_OPTIONS" in os.environ else 0.1
        for path in ("/cgi-bin/events", "/cgi-bin/updates"):
            for coding in ("br", "zstd", "gzip"):
                with self.subTest(path=path, coding=coding):
                    delays = self.follow_events(path, coding)
                    self.assertEqual(len(delays), 3, delays)
                    self.assertLess(max(delays), allowance, delays)

    def follow_events(self, path, coding):
        """Reads the events as they come; for each, how long after its stamp it was decoded."""
        delays = []
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=20) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nAccept-Encoding: %s\r\n\r\n"
                       % (path, coding)).encode())
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(65536)
            head, _, body = data.partition(b"\r\n\r\n")
            self.assertEqual(header(head.decode("latin-1"), "Content-Encoding"), coding)
            self.assertIsNone(header(head.decode("latin-1"), "Compress-Stream"))
            decoder = Decoder(coding)
            text = b""
            while True:
                text += decoder.feed(body)
                now = time.time()
                while b"\n\n" in text:
                    event, _, text = text.partition(b"\n\n")
                    stamp = int(event.split()[-1]) / 1000
                    delays.append(now - stamp)
                body = s.recv(65536)
                if not body:
                    break
        return delays

    def test_hot_entry_is_replaced_by_its_best_coding_under_concurrent_hits(self):
        # (gzip's best level is libdeflate's, absent from a build with zlib alone: the filter's
        # own tests cover it.)
        for coding in ("br", "zstd"):
            with self.subTest(coding=coding):
                first = self.hot_length(coding)
                # Hits after the entry became hot, many at once while the worker codes it:
                # each is whole and decodes to the page, first coding or best.
                deadline = time.time() + 60
                best = first
                with concurrent.futures.ThreadPoolExecutor(8) as pool:
                    while best >= first and time.time() < deadline:
                        for length in pool.map(lambda _: self.hot_length(coding), range(16)):
                            best = min(best, length)
                        time.sleep(0.2)
                self.assertLess(best, first)
                # From now on every hit is the best coding.
                self.assertEqual(self.hot_length(coding), best)
        line = r"Recompressed /hot.html \[br\] %d -> \d+ bytes" % len(HOT)
        self.assertTrue(re.search(line, self.server.activity_log()), "no line " + line)

    def hot_length(self, coding):
        head, body = request(self.server.port, "/hot.html", coding)
        self.assertEqual(header(head, "Content-Encoding"), coding)
        self.assertEqual(int(header(head, "Content-Length")), len(body))
        self.assertEqual(decode(coding, body), HOT)
        return len(body)


class OfferTest(unittest.TestCase):
    def test_codings_keyword_sets_what_is_offered_and_in_which_order(self):
        server = Server(filter_config=BASE_CONFIG + 'Codings:"zstd, gzip"\n'
                                                    'BrotliQuality:"11"\nZstdLevel:"19"\n')
        try:
            for accept, expected in (("br, zstd, gzip", "zstd"), ("br", None),
                                     ("deflate, gzip", "gzip"), ("*", "zstd")):
                with self.subTest(accept):
                    head, body = request(server.port, "/page.html", accept)
                    self.assertEqual(header(head, "Content-Encoding"), expected)
                    self.assertEqual(decode(expected, body), PAGE)
        finally:
            server.finish()


if __name__ == "__main__":
    unittest.main()
