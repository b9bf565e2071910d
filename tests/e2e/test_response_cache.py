"""w3svc with the filter's response cache: a static page is compressed once and then answered
from the cache, decoding to the file every time; a file changed on disk is compressed afresh."""
import os
import re
import time
import unittest

from harness import BASE_CONFIG, PAGE, Server, decode


class ResponseCacheTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(filter_config=BASE_CONFIG)

    def tearDown(self):
        self.server.finish()

    def fetch(self, coding):
        response, body = self.server.get("/page.html", headers={"Accept-Encoding": coding})
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Encoding"), coding)
        self.assertEqual(int(response.getheader("Content-Length")), len(body))
        return response, body

    def log_lines(self, url, count):
        """The activity-log lines of url, once there are count of them (the filter writes a
        line after the response went out)."""
        deadline = time.time() + 10
        while True:
            lines = [line for line in self.server.activity_log().splitlines()
                     if line.endswith(" " + url)]
            if len(lines) >= count or time.time() > deadline:
                return lines
            time.sleep(0.05)

    def test_second_request_of_a_static_page_is_a_hit_that_decodes_to_the_file(self):
        for coding in ("gzip", "deflate"):
            with self.subTest(coding):
                first, first_body = self.fetch(coding)
                second, second_body = self.fetch(coding)
                self.assertEqual(decode(coding, first_body), PAGE)
                self.assertEqual(decode(coding, second_body), PAGE)
                self.assertEqual(second_body, first_body)
                self.assertEqual(second.getheader("ETag"), first.getheader("ETag"))
                self.assertEqual(second.getheader("Vary"), "Accept-Encoding")
        lines = self.log_lines("/page.html", 4)
        self.assertEqual(len(lines), 4, lines)
        for fresh, hit in ((lines[0], lines[1]), (lines[2], lines[3])):
            self.assertNotIn(":Cached]", fresh)
            self.assertIn(":Cached]", hit)
            # The hit counts the same sizes as the compression it reuses.
            self.assertEqual(re.search(r"\d+ -> \d+", hit).group(0),
                             re.search(r"\d+ -> \d+", fresh).group(0))
            self.assertIn(" %d -> " % len(PAGE), fresh)

    def test_a_file_changed_on_disk_is_compressed_afresh(self):
        self.fetch("gzip")
        changed = PAGE.replace(b"quick brown fox", b"slow grey snail")
        self.server.write("page.html", changed)
        # A new modification time gives the file a new validator, even within one second.
        stamp = time.time() + 2
        os.utime(os.path.join(self.server.root, "page.html"), (stamp, stamp))
        _, body = self.fetch("gzip")
        self.assertEqual(decode("gzip", body), changed)
        _, body = self.fetch("gzip")
        self.assertEqual(decode("gzip", body), changed)
        lines = self.log_lines("/page.html", 3)
        self.assertEqual([":Cached]" in line for line in lines], [False, False, True], lines)


if __name__ == "__main__":
    unittest.main()
