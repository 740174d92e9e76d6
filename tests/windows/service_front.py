#!/usr/bin/env python3
"""service_front.py --backend PORT --port-file FILE (--cert PEM --key PEM | --proxy-for NAME)

A front for the demo service on 127.0.0.1, on a free loopback port, that
forwards each request over plain HTTP to the service and hands the answer back.

--cert/--key: a TLS front. The service announces download addresses on its
own plain port; those are rewritten to the front's https address, so lookup
and download both cross TLS.

--proxy-for NAME: a plain HTTP proxy, for a client that reaches the service as
http://NAME:PORT, a name that only this proxy resolves (to 127.0.0.1). The
announced addresses are rewritten to that name, so the download needs the
proxy too."""
import argparse
import http.client
import http.server
import os
import ssl
import sys
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--backend", type=int, required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--proxy-for")
    args = parser.parse_args()
    if bool(args.cert) == bool(args.proxy_for):
        parser.error("give either --cert and --key or --proxy-for")
    plain = b"http://127.0.0.1:%d" % args.backend

    class Front(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def target(self):
            """The path to ask the service for, or None when the request is refused."""
            if not args.proxy_for:
                return self.path
            url = urllib.parse.urlsplit(self.path)
            if url.scheme != "http" or url.hostname != args.proxy_for or url.port != args.backend:
                return None
            return url.path + ("?" + url.query if url.query else "")

        def announced(self):
            if args.proxy_for:
                return b"http://%s:%d" % (args.proxy_for.encode(), args.backend)
            return b"https://127.0.0.1:%d" % self.server.server_port

        def forward(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            path = self.target()
            if path is None:
                self.send_error(502, "not a request for the service")
                return
            backend = http.client.HTTPConnection("127.0.0.1", args.backend, timeout=60)
            # Without Accept-Encoding the service answers uncompressed, so the
            # addresses in its answers can be rewritten.
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() not in ("host", "connection", "proxy-connection", "accept-encoding")}
            backend.request(self.command, path, body=body, headers=headers)
            answer = backend.getresponse()
            data = answer.read()
            if "json" in (answer.getheader("Content-Type") or ""):
                data = data.replace(plain, self.announced())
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
            sys.stdout.write("%s: %s\n" % ("proxy" if args.proxy_for else "front", fmt % values))
            sys.stdout.flush()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Front)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_port)
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
