"""w3svc with the filter: what one response may hold is bounded in size and time, event streams
come as they are written, and responses left alone still tell caches that they vary."""
import os
import time
import unittest

from bigbody import LINE, fetch, memory_kb, program
from harness import BASE_CONFIG, Server


class HoldTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A sanitized server keeps freed memory in quarantine, which its resident set would show
        # as held: keep the quarantine small so the bound below measures what the filter holds.
        if "ASAN_OPTIONS" in os.environ:
            os.environ["ASAN_OPTIONS"] += ":quarantine_size_mb=4"
        cls.server = Server(filter_config=BASE_CONFIG + 'MaxFileSize:"1048576"\n')
        cls.server.add_program("big", program(20 << 20))
        cls.server.add_program("slow", program(8 * len(LINE), pause=0.6))
        cls.server.add_program("events",
                               "#!/bin/sh\nprintf 'Content-Type: text/event-stream\\r\\n\\r\\n'\n"
                               "for i in 1 2 3 4; do printf 'data: event %s\\n\\n' $i; sleep 0.6; "
                               "done\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def test_answer_beyond_the_bound_goes_out_whole_and_uncompressed(self):
        before, _ = memory_kb(self.server.process.pid)
        head, body, complete = fetch(self.server.port, "/cgi-bin/big")
        self.assertNotIn("Content-Encoding", head)
        self.assertIn("Transfer-Encoding: chunked", head)
        self.assertTrue(complete)
        self.assertTrue(body.good)
        self.assertEqual(body.count, 20 << 20)
        _, peak = memory_kb(self.server.process.pid)
        self.assertLess(peak - before, 64 << 10)  # kB: far below the 20 MB answer held twice

    def test_slow_answer_is_released_after_the_time_limit(self):
        start = time.monotonic()
        first = []
        head, body, complete = fetch(
            self.server.port, "/cgi-bin/slow",
            on_body=lambda c: first.append(time.monotonic()) if c.count and not first else None)
        total = time.monotonic() - start
        self.assertIn("Content-Encoding: gzip", head)
        self.assertTrue(complete)
        self.assertTrue(body.good)
        self.assertEqual(body.count, 8 * len(LINE))
        self.assertLess(first[0] - start, total - 1.0)

    def test_event_stream_comes_as_it_is_written(self):
        start = time.monotonic()
        first = []
        head, body, complete = fetch(
            self.server.port, "/cgi-bin/events",
            on_body=lambda c: first.append(time.monotonic()) if c.count and not first else None)
        self.assertIn("Content-Encoding: gzip", head)
        self.assertTrue(complete)
        self.assertLess(first[0] - start, 1.0)  # the program runs for 2.4 s

    def test_responses_left_alone_vary_and_a_304_keeps_the_weak_tag(self):
        gz, _ = self.server.get("/page.html", headers={"Accept-Encoding": "gzip"})
        plain, _ = self.server.get("/page.html")
        self.assertEqual(gz.getheader("Vary"), "Accept-Encoding")
        self.assertEqual(plain.getheader("Vary"), "Accept-Encoding")
        self.assertIsNone(plain.getheader("Content-Encoding"))
        weak, strong = gz.getheader("ETag"), plain.getheader("ETag")
        self.assertEqual(weak, "W/" + strong)
        revalidated, _ = self.server.get("/page.html", headers={"Accept-Encoding": "gzip",
                                                                "If-None-Match": weak})
        self.assertEqual(revalidated.status, 304)
        self.assertEqual(revalidated.getheader("ETag"), weak)
        self.assertEqual(revalidated.getheader("Vary"), "Accept-Encoding")
        unchanged, _ = self.server.get("/page.html", headers={"If-None-Match": strong})
        self.assertEqual(unchanged.status, 304)
        self.assertEqual(unchanged.getheader("ETag"), strong)
        self.assertEqual(unchanged.getheader("Vary"), "Accept-Encoding")
        image, _ = self.server.get("/image.png")
        self.assertIsNone(image.getheader("Vary"))


if __name__ == "__main__":
    unittest.main()
