#!/usr/bin/env python3
"""An RFC 3161 time-stamping authority on 127.0.0.1 for the signing tests.

Every POST body is taken for a time-stamp query and answered with what
`openssl ts -reply` makes of it, signed by the given TSA certificate. The
port (chosen by the system) is written to --port-file once the server listens;
each request is logged as one line on standard output.
"""
import argparse
import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = """\
[ tsa ]
default_tsa = zorv_test_tsa
[ zorv_test_tsa ]
serial = {serial}
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--chain", required=True, help="PEM certificates up to the root, sent in each reply")
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="zorv-tsa-")
    serial = os.path.join(work, "serial")
    with open(serial, "w") as f:
        f.write("01\n")
    config = os.path.join(work, "tsa.cnf")
    with open(config, "w") as f:
        f.write(CONFIG.format(serial=serial))

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            query = os.path.join(work, "query.tsq")
            reply = os.path.join(work, "reply.tsr")
            with open(query, "wb") as f:
                f.write(self.rfile.read(length))
            made = subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                 "-signer", args.cert, "-inkey", args.key, "-chain", args.chain, "-out", reply],
                capture_output=True)
            print("POST %s %s %d bytes -> %s" % (self.path, self.headers.get("Content-Type"), length,
                                                  "stamped" if made.returncode == 0 else "refused"),
                  flush=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(400)
                return
            with open(reply, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
