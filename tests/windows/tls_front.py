#!/usr/bin/env python3
"""tls_front.py --cert PEM --key PEM --backend PORT --port-file FILE

A TLS front for the demo service on 127.0.0.1: it accepts HTTPS on a free
loopback port, forwards each request over plain HTTP to the service and hands
the answer back. The service announces download addresses on its own plain
port, so those are rewritten to the front's https address: lookup and
download both cross TLS."""
import argparse
import http.client
import http.server
import ssl
import os
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--backend", type=int, required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    class Front(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def forward(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            backend = http.client.HTTPConnection("127.0.0.1", args.backend, timeout=60)
            # Without Accept-Encoding the service answers uncompressed, so the
            # addresses in its answers can be rewritten.
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() not in ("host", "connection", "accept-encoding")}
            backend.request(self.command, self.path, body=body, headers=headers)
            answer = backend.getresponse()
            data = answer.read()
            if "json" in (answer.getheader("Content-Type") or ""):
                plain = b"http://127.0.0.1:%d" % args.backend
                data = data.replace(plain, b"https://127.0.0.1:%d" % self.server.server_port)
            self.send_response(answer.status)
            for name, value in answer.getheaders():
                if name.lower() not in ("content-length", "transfer-encoding", "connection"):
                    self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            backend.close()

        do_GET = do_POST = do_HEAD = forward

        def log_message(self, fmt, *values):
            sys.stdout.write("front: %s\n" % (fmt % values))
            sys.stdout.flush()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Front)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_port)
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
