#!/usr/bin/env python3
"""A throwaway signing authority for tests, made with openssl at run time and never kept: a test CA,
a code-signing certificate issued by it (as a PKCS#12 file with its password in a file of its
own, the way the release pipeline hands over a real one) and a local RFC 3161 timestamp authority
on 127.0.0.1 whose certificate the same CA issued.

    with TestAuthority(folder) as authority:
        authority.environment()   # HV_SIGN_PFX, HV_SIGN_PASSWORD_FILE, HV_TIMESTAMP_URL
        authority.ca_file         # the CA certificate to verify against"""

import http.server
import secrets
import subprocess
import tempfile
import threading
from pathlib import Path

CA_EXTENSIONS = """[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[timestamping]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

TSA_CONFIG = """[tsa]
default_tsa = test_tsa
[test_tsa]
serial = {folder}/tsa-serial
signer_cert = {folder}/tsa.pem
certs = {folder}/ca.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*args, **kwargs):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, **kwargs)


class TestAuthority:
    def __init__(self, folder=None):
        self._temporary = None if folder else tempfile.TemporaryDirectory(prefix="hv-signing-")
        self.folder = Path(folder or self._temporary.name)
        self.ca_file = self.folder / "ca.pem"
        self.pfx = self.folder / "signer.pfx"
        self.password_file = self.folder / "signer.password"
        self._server = None

    def __enter__(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        extensions = self.folder / "extensions.cnf"
        extensions.write_text(CA_EXTENSIONS)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", "/CN=HV test CA (throwaway)", "-keyout", self.folder / "ca.key",
                "-out", self.ca_file, "-extensions", "ca", "-config", self.config(extensions))
        self.issue("signer", "/CN=Halvorn test code signing (throwaway)", "code_signing",
                   extensions)
        self.issue("tsa", "/CN=HV test timestamps (throwaway)", "timestamping", extensions)
        self.password_file.write_text(secrets.token_hex(16))
        openssl("pkcs12", "-export", "-inkey", self.folder / "signer.key",
                "-in", self.folder / "signer.pem", "-certfile", self.ca_file, "-out", self.pfx,
                "-passout", f"file:{self.password_file}")
        (self.folder / "tsa-serial").write_text("01\n")
        (self.folder / "tsa.cnf").write_text(TSA_CONFIG.format(folder=self.folder))
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self.handler())
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *_):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
        if self._temporary:
            self._temporary.cleanup()

    def config(self, extensions):
        """A minimal openssl request configuration with the extension sections appended."""
        config = self.folder / "openssl.cnf"
        config.write_text("[req]\ndistinguished_name = dn\n[dn]\n" + extensions.read_text())
        return config

    def issue(self, name, subject, extension, extensions):
        key, request, certificate = (self.folder / f"{name}.{s}" for s in ("key", "csr", "pem"))
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout", key,
                "-out", request, "-config", self.config(extensions))
        openssl("x509", "-req", "-in", request, "-CA", self.ca_file,
                "-CAkey", self.folder / "ca.key", "-CAcreateserial", "-days", "2",
                "-extfile", extensions, "-extensions", extension, "-out", certificate)

    def handler(self):
        folder = self.folder

        class TimestampHandler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                with tempfile.TemporaryDirectory(dir=folder) as work:
                    request, reply = Path(work, "request.tsq"), Path(work, "reply.tsr")
                    request.write_bytes(query)
                    openssl("ts", "-reply", "-config", folder / "tsa.cnf",
                            "-queryfile", request, "-out", reply)
                    answer = reply.read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *_):
                pass

        return TimestampHandler

    @property
    def timestamp_url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}/"

    def environment(self):
        return {"HV_SIGN_PFX": str(self.pfx), "HV_SIGN_PASSWORD_FILE": str(self.password_file),
                "HV_TIMESTAMP_URL": self.timestamp_url}
