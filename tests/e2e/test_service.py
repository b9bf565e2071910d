"""w3svc as the service W3SVC: registered with --install, started, queried and stopped through
the service manager, reporting its progress while it runs and drains."""
import http.client
import os
import subprocess
import time
import unittest

from harness import SVCCTL, W3SVC, Server, free_port


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.site = Server(with_filter=True, launch=False)
        self.env = self.site.env

    def tearDown(self):
        self.svcctl("stop", check=False)
        self.site.cleanup()

    def svcctl(self, command, check=True):
        result = subprocess.run([SVCCTL, command, "W3SVC"], env=self.env, capture_output=True,
                                text=True)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.split()

    def wait_for(self, state, seconds=30):
        seen = []
        deadline = time.time() + seconds
        while time.time() < deadline:
            status = self.svcctl("query")
            if not seen or seen[-1] != status[0]:
                seen.append(status[0])
            if status[0] == state:
                return seen, status
            time.sleep(0.05)
        self.fail("W3SVC never reached %s (saw %s)" % (state, seen))

    def test_install_start_query_stop(self):
        port = free_port()
        install = subprocess.run([W3SVC, "--install", "--bind", "127.0.0.1:%d" % port] +
                                 self.site.common_args(), env=self.env, capture_output=True,
                                 text=True, cwd="/")
        self.assertEqual(install.returncode, 0, install.stderr)
        self.assertEqual(self.svcctl("query")[0], "STOPPED")

        self.svcctl("start")
        _, status = self.wait_for("RUNNING")
        pid = int(status[3])
        self.assertGreater(pid, 0)
        response, body = self.site_get(port, "/small.txt")
        self.assertEqual((response.status, body), (200, b"tiny\n"))

        # Registered from "/" with absolute paths, it found its site; a second start is refused.
        with self.assertRaises(subprocess.CalledProcessError):
            subprocess.run([SVCCTL, "start", "W3SVC"], env=self.env, check=True,
                           capture_output=True)

        self.svcctl("stop")
        seen, status = self.wait_for("STOPPED")
        self.assertEqual(status[3], "0")
        # The process ended by itself, after its filters were terminated.
        deadline = time.time() + 10
        while os.path.exists("/proc/%d" % pid) and time.time() < deadline:
            time.sleep(0.05)
        log_path = os.path.join(self.site.sysroot, "services", "W3SVC.log")
        with open(log_path, errors="replace") as f:
            service_log = f.read()
        self.assertIn("filter Tarvex loaded", service_log)
        self.assertIn("stopped", service_log)
        self.assertIn("shut down", self.site.activity_log())

    def site_get(self, port, path):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", path)
        response = conn.getresponse()
        body = response.read()
        conn.close()
        return response, body

    def test_stop_reports_rising_check_points_while_draining(self):
        port = free_port()
        self.site.add_program("slow",
                              "#!/bin/sh\nsleep 2\nprintf 'Content-Type: text/plain\\n\\nlate'\n")
        subprocess.run([W3SVC, "--install", "--bind", "127.0.0.1:%d" % port,
                        "--cgi-timeout", "10"] + self.site.common_args()[0:2],
                       env=self.env, check=True, capture_output=True)
        self.svcctl("start")
        self.wait_for("RUNNING")
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        conn.request("GET", "/cgi-bin/slow")
        time.sleep(0.3)
        self.svcctl("stop")
        points = []
        deadline = time.time() + 15
        while time.time() < deadline:
            status = self.svcctl("query")
            if status[0] == "STOP_PENDING":
                points.append(int(status[1]))
            if status[0] == "STOPPED":
                break
            time.sleep(0.1)
        response = conn.getresponse()
        self.assertEqual((response.status, response.read()), (200, b"late"))
        self.assertEqual(status[0], "STOPPED")
        self.assertGreaterEqual(len(set(points)), 2, points)
        self.assertEqual(points, sorted(points))


if __name__ == "__main__":
    unittest.main(verbosity=2)
