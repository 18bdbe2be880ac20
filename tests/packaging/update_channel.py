"""The update channel of the whole update loop: nginx serving it over TLS on
127.0.0.1 with the example configuration of packaging/nginx."""
import os
import re
import socket
import subprocess
import time


def wait_for_port(port, process=None, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"server on port {port} exited with {process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"nothing listens on port {port}")


def require_free_port(port):
    with socket.socket() as s:
        # Connections of an earlier run may linger in TIME_WAIT: only a
        # listener counts as a port in use.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            raise RuntimeError(f"port {port} is in use") from None


def _substitute(text, old, new):
    if old not in text:
        raise RuntimeError(f"example nginx configuration lacks {old!r}")
    return text.replace(old, new)


class UpdateChannel:
    """nginx serving <work_dir>/www with the example site configuration,
    moved to 127.0.0.1:<port> and the test certificate."""

    def __init__(self, source_dir, work_dir, port, certificate, private_key):
        self.work_dir = work_dir
        self.port = port
        self.root = os.path.join(work_dir, "www")
        self.updater_dir = os.path.join(self.root, "updater")
        self.access_log = os.path.join(work_dir, "access.log")
        self.error_log = os.path.join(work_dir, "error.log")
        os.makedirs(self.updater_dir, exist_ok=True)
        os.makedirs(os.path.join(work_dir, "temp"), exist_ok=True)

        example = os.path.join(source_dir, "packaging", "nginx", "vantaglide-updates.conf")
        with open(example) as f:
            site = f.read()
        site = _substitute(site, "listen 443 ssl;", f"listen 127.0.0.1:{port} ssl;")
        site = _substitute(site, "listen [::]:443 ssl;", "")
        site = _substitute(site, "server_name releases.vantaglide.ai;", "server_name 127.0.0.1;")
        site = _substitute(site, "/etc/ssl/vantaglide/fullchain.pem", certificate)
        site = _substitute(site, "/etc/ssl/vantaglide/privkey.pem", private_key)
        site = _substitute(site, "root /srv/vantaglide;", f"root {self.root};")
        self.site_conf = os.path.join(work_dir, "site.conf")
        with open(self.site_conf, "w") as f:
            f.write(site)

        temp = os.path.join(work_dir, "temp")
        self.conf = os.path.join(work_dir, "nginx.conf")
        with open(self.conf, "w") as f:
            # One foreground process that stays with the test's user.
            f.write(f"""daemon off;
master_process off;
pid {work_dir}/nginx.pid;
error_log {self.error_log};
events {{}}
http {{
  include /etc/nginx/mime.types;
  access_log {self.access_log};
  client_body_temp_path {temp}; proxy_temp_path {temp}; fastcgi_temp_path {temp};
  uwsgi_temp_path {temp}; scgi_temp_path {temp};
  include {self.site_conf};
}}
""")
        self.process = None

    def start(self):
        require_free_port(self.port)
        self.process = subprocess.Popen(["nginx", "-p", self.work_dir, "-c", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def requests(self):
        """(path, status) of every request served so far, in order."""
        if not os.path.exists(self.access_log):
            return []
        with open(self.access_log) as f:
            return [(m.group(1), int(m.group(2)))
                    for m in re.finditer(r'"GET (\S+) HTTP/[\d.]+" (\d{3})', f.read())]
