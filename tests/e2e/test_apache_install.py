"""Installing into Apache httpd under a temporary prefix: install writes mods-available/tarvex.load
and tarvex.conf, Debian's a2enmod turns the module on, an Apache that reads the enabled files
compresses, a repair keeps the administrator's tarvex.conf, and unins000 takes the rest away.
And the module beside mod_deflate: a response is coded once."""
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from apache_host import ApacheServer
from harness import PAGE, decode

INSTALLER = os.environ.get("TARVEX_INSTALLER", "")
MOD_TARVEX = os.environ.get("MOD_TARVEX", "")


class ApacheInstallTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="apache-install-")
        os.chmod(self.dir, 0o755)  # Apache's user reaches the installation below it
        self.stage = os.path.join(self.dir, "stage")
        self.prefix = os.path.join(self.dir, "opt", "tarvex")
        self.confdir = os.path.join(self.dir, "etc", "apache2")
        os.makedirs(self.stage)
        os.makedirs(os.path.join(self.confdir, "mods-enabled"))  # as Debian's apache2 has it
        for source in (harness.TARVEX_SO, MOD_TARVEX, harness.MBUTIL,
                       os.path.join(INSTALLER, "install"), os.path.join(INSTALLER, "unins000")):
            shutil.copy(source, self.stage)
        with open(os.path.join(self.stage, "tarvex.cfg"), "w") as f:
            f.write(harness.BASE_CONFIG)
        self.env = dict(os.environ, TARVEX_SYSTEM_ROOT=os.path.join(self.dir, "system"),
                        APACHE_CONFDIR=self.confdir,
                        APACHE_ENVVARS=os.path.join(self.dir, "envvars"),
                        APACHE_STATE_DIRECTORY=os.path.join(self.dir, "state"))
        open(self.env["APACHE_ENVVARS"], "w").close()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_tool(self, *args):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def install(self):
        return self.run_tool(os.path.join(self.stage, "install"), "--prefix", self.prefix,
                             "--apache-prefix", self.confdir)

    def read(self, path):
        with open(path) as f:
            return f.read()

    def test_install_enable_serve_repair_and_remove(self):
        self.install()
        available = os.path.join(self.confdir, "mods-available")
        load = self.read(os.path.join(available, "tarvex.load"))
        self.assertIn("LoadModule tarvex_module %s/mod_tarvex.so\n" % self.prefix, load)
        self.assertIn("TarvexFilter %s/tarvex.so\n" % self.prefix,
                      self.read(os.path.join(available, "tarvex.conf")))
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "mod_tarvex.so")))

        self.run_tool("a2enmod", "tarvex")
        enabled = os.path.join(self.confdir, "mods-enabled")
        self.assertEqual(sorted(os.listdir(enabled)), ["tarvex.conf", "tarvex.load"])

        if os.geteuid() == 0:  # Apache's user writes the activity log and opens tarvex.cfg
            subprocess.run(["chown", "-R", "www-data:", self.prefix], check=True)
        server = ApacheServer(with_filter=False, includes=[enabled + "/*.load",
                                                           enabled + "/*.conf"])
        try:
            response, body = server.get("/page.html", {"Accept-Encoding": "gzip"})
            self.assertEqual(response.getheader("Content-Encoding"), "gzip")
            self.assertEqual(decode("gzip", body), PAGE)
        finally:
            server.finish()

        # A repair rewrites the load line but keeps the administrator's own tarvex.conf.
        conf = os.path.join(available, "tarvex.conf")
        mine = "# mine\r\nTarvexFilter %s/tarvex.so\n" % self.prefix
        with open(conf, "w", newline="") as f:
            f.write(mine)
        self.install()
        with open(conf, newline="") as f:
            self.assertEqual(f.read(), mine)

        output = self.run_tool(os.path.join(self.prefix, "unins000"), "--prefix", self.prefix)
        self.assertFalse(os.path.exists(os.path.join(available, "tarvex.load")))
        self.assertFalse(os.path.lexists(os.path.join(enabled, "tarvex.load")))
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "mod_tarvex.so")))
        self.assertIn("kept %s" % conf, output)
        with open(conf, newline="") as f:
            self.assertEqual(f.read(), mine)

    def test_no_apache_configuration_directory_is_no_error(self):
        shutil.rmtree(self.confdir)
        output = self.install()
        self.assertIn("does not exist", output)
        self.assertFalse(os.path.exists(self.confdir))


class BesideModDeflateTest(unittest.TestCase):
    def test_a_response_is_coded_once_by_whichever_codes_first(self):
        server = ApacheServer(filter_config=harness.BASE_CONFIG, deflate=6)
        try:
            # AddOutputFilterByType puts mod_deflate first: it takes gzip ...
            response, body = server.get("/page.html", {"Accept-Encoding": "gzip"})
            self.assertEqual(response.getheader("Content-Encoding"), "gzip")
            self.assertTrue(response.getheader("ETag").endswith('-gzip"'))
            self.assertEqual(decode("gzip", body), PAGE)
            # ... and leaves deflate-only clients to the filter.
            response, body = server.get("/page.html", {"Accept-Encoding": "deflate"})
            self.assertEqual(response.getheader("Content-Encoding"), "deflate")
            self.assertTrue(response.getheader("ETag").startswith('W/"'))
            self.assertEqual(decode("deflate", body), PAGE)
        finally:
            server.finish()


if __name__ == "__main__":
    unittest.main()
