"""A real browser: headless Chromium (Debian's chromium) opens the sample site through Apache with
mod_tarvex over HTTPS, the page renders (a screenshot in build/screenshots/), and Chromium's own
net log shows that the page and its style sheet came compressed over HTTP/2.

Only the test's own certificate is accepted (--ignore-certificate-errors-spki-list with its
public key's hash); every other certificate error would still fail the load."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from apache_host import ApacheServer, certificate

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "site")
SCREENSHOTS = os.environ.get("SCREENSHOT_DIR", "")
CHROMIUM = shutil.which("chromium") or "chromium"


def spki_hash(cert):
    """base64 of the SHA-256 of the certificate's public key, as Chromium's SPKI list wants."""
    der = subprocess.run(
        "openssl x509 -in '%s' -pubkey -noout | openssl pkey -pubin -outform der" % cert,
        shell=True, check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def responses(net_log):
    """{url: (status line, {header: value})} for every response in a Chromium net log, and
    whether an HTTP/2 session carried any."""
    with open(net_log) as f:
        text = f.read()
    # Chromium may be stopped before it closes the JSON; what is there is complete events.
    if not text.rstrip().endswith("}"):
        text = text.rstrip().rstrip(",") + "]}"
    log = json.loads(text)
    types = log["constants"]["logEventTypes"]
    start, headers_read = types["URL_REQUEST_START_JOB"], types["HTTP_TRANSACTION_READ_RESPONSE_HEADERS"]
    urls, found = {}, {}
    http2 = any(event["type"] == types["HTTP2_SESSION_RECV_HEADERS"] for event in log["events"])
    for event in log["events"]:
        source, params = event["source"]["id"], event.get("params", {})
        if event["type"] == start and "url" in params:
            urls[source] = params["url"]
        elif event["type"] == headers_read and source in urls:
            lines = params.get("headers", [])
            fields = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
            found[urls[source]] = (lines[0] if lines else "", fields)
    return found, http2


class ChromiumTest(unittest.TestCase):
    def test_sample_site_renders_and_arrives_compressed(self):
        server = ApacheServer(filter_config=harness.BASE_CONFIG, launch=False)
        scratch = tempfile.mkdtemp(prefix="chromium-e2e-")
        try:
            server.root = os.path.abspath(SITE)
            server.cgi = os.path.join(server.root, "cgi-bin")
            server.start()
            cert, _ = certificate()
            url = "https://127.0.0.1:%d/" % server.https_port
            net_log = os.path.join(scratch, "net-log.json")
            directory = SCREENSHOTS or scratch
            os.makedirs(directory, exist_ok=True)
            picture = os.path.join(directory, "apache-sample-site.png")
            if os.path.exists(picture):
                os.remove(picture)
            command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                       "--disable-quic", "--no-first-run", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync",
                       "--user-data-dir=" + os.path.join(scratch, "profile"),
                       "--ignore-certificate-errors-spki-list=" + spki_hash(cert),
                       "--log-net-log=" + net_log, "--window-size=1280,900",
                       "--screenshot=" + picture, url]
            result = subprocess.run(command, capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])

            with open(picture, "rb") as f:
                png = f.read()
            self.assertTrue(png.startswith(b"\x89PNG"), "no screenshot")
            self.assertGreater(len(png), 10000, "the screenshot looks blank")

            seen, http2 = responses(net_log)
            self.assertTrue(http2, "no HTTP/2 session in the net log")
            for path in ("", "css/site.css"):
                status, fields = seen.get(url + path, ("", {}))
                with self.subTest(path=path):
                    self.assertIn(" 200", status, seen.keys())
                    # A browser asks for br over HTTPS, and br stands first in the default offer.
                    self.assertEqual(fields.get("content-encoding"), "br", fields)
                    self.assertIn("Accept-Encoding", fields.get("vary", ""))
            # The images are not text: they come as they are.
            status, fields = seen.get(url + "images/logo.png", ("", {}))
            self.assertIn(" 200", status)
            self.assertNotIn("content-encoding", fields)
        finally:
            server.finish()
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
