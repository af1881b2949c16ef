#!/usr/bin/python3
"""SMTP server for the mail tests.

Listens on HOST:PORT (port 0 picks a free one), prints "READY <port>" when it
accepts connections, and stores every message as a folder NNNN under SPOOL,
written by Python's own MIME parser so the C++ side compares plain files:

  envelope.txt   "FROM <addr>" then one "TO <addr>" per accepted recipient
  session.txt    "EHLO <name>", "AUTH <user>" or "AUTH -", and "AUTHTLS yes"
                 or "AUTHTLS no": whether the login came inside TLS
  raw.eml        the message bytes as received
  headers.txt    one "Name: value" line per top-level header, in order
  parts.txt      one line per leaf part: content type, transfer encoding,
                 charset and file name ("-" when absent), tab-separated
  body.txt       the decoded text/plain part in UTF-8
  files/<name>   each attachment, decoded

Beside the folders, client.wire holds every byte any client sent, as it
crossed the socket (ciphertext once TLS runs): the server listens through a
relay that records them.

--tls starttls offers STARTTLS and AUTH only inside TLS; --tls implicit
speaks TLS from the connect on; both with --cert and --key. --tls none (the
default) offers no TLS and AUTH in clear.

Recipients whose address contains "refuse" are refused with 550. AUTH LOGIN
accepts only --user with the password from the environment variable
SMTP_TEST_PASSWORD.
"""

import argparse
import asyncio
import email
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Spool:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def store(self, session, envelope):
        self.count += 1
        final = os.path.join(self.folder, "%04d" % self.count)
        work = final + ".tmp"
        os.makedirs(os.path.join(work, "files"))
        data = envelope.original_content or b""

        def write(name, content):
            mode = "wb" if isinstance(content, bytes) else "w"
            with open(os.path.join(work, name), mode) as f:
                f.write(content)

        write("raw.eml", data)
        lines = ["FROM " + str(envelope.mail_from)]
        lines += ["TO " + rcpt for rcpt in envelope.rcpt_tos]
        write("envelope.txt", "\n".join(lines) + "\n")
        user = session.auth_data if session.authenticated else "-"
        inside = getattr(session, "auth_inside_tls", None)
        write("session.txt", "EHLO %s\nAUTH %s\nAUTHTLS %s\n" % (
            session.host_name, user, {True: "yes", False: "no", None: "-"}[inside]))

        message = email.message_from_bytes(data)
        write("headers.txt", "".join("%s: %s\n" % (k, v) for k, v in message.items()))
        parts = []
        body = ""
        for part in message.walk():
            if part.is_multipart():
                continue
            charset = part.get_content_charset() or "-"
            name = part.get_filename()
            parts.append("\t".join([part.get_content_type(),
                                    str(part.get("Content-Transfer-Encoding", "-")),
                                    charset, name or "-"]))
            payload = part.get_payload(decode=True) or b""
            if name:
                write(os.path.join("files", os.path.basename(name)), payload)
            elif part.get_content_type() == "text/plain" and not body:
                body = payload.decode(part.get_content_charset() or "ascii")
        write("parts.txt", "\n".join(parts) + "\n")
        with open(os.path.join(work, "body.txt"), "w", encoding="utf-8", newline="") as f:
            f.write(body)
        os.rename(work, final)


class Handler:
    def __init__(self, spool):
        self.spool = spool

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "refuse" in address:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.spool.store(session, envelope)
        return "250 Message accepted"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        transport = server.transport
        session.auth_inside_tls = (transport is not None
                                   and transport.get_extra_info("ssl_object") is not None)
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        return AuthResult(success=ok, auth_data=auth_data.login.decode() if ok else None)
    return authenticate


async def pump(reader, writer, record=None):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            if record is not None:
                record.write(data)
                record.flush()
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


def make_relay(inner_port, record):
    async def relay(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", inner_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, record),
                             pump(server_reader, client_writer))
    return relay


async def serve(args):
    handler = Handler(Spool(args.spool))
    authenticator = make_authenticator(args.user, os.environ.get("SMTP_TEST_PASSWORD", ""))
    context = None
    if args.tls != "none":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    loop = asyncio.get_running_loop()
    # A client that refuses the certificate is a case of the tests, no error.
    loop.set_exception_handler(
        lambda loop, context: None if isinstance(context.get("exception"), ssl.SSLError)
        else loop.default_exception_handler(context))
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="testserver", authenticator=authenticator,
                     tls_context=context if args.tls == "starttls" else None,
                     # aiosmtpd counts only STARTTLS as TLS; implicit TLS is TLS
                     # from the start anyway.
                     auth_require_tls=args.tls == "starttls", decode_data=False),
        host="127.0.0.1", port=0, ssl=context if args.tls == "implicit" else None)
    inner_port = server.sockets[0].getsockname()[1]
    record = open(os.path.join(args.spool, "client.wire"), "ab")
    relay = await asyncio.start_server(make_relay(inner_port, record), host=args.host,
                                       port=args.port)
    port = relay.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    async with server, relay:
        await asyncio.gather(server.serve_forever(), relay.serve_forever())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--spool", required=True)
    parser.add_argument("--user", default="mailer")
    parser.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    # aiosmtpd warns about its own use of a deprecated attribute on every login,
    # and logs every handshake a client refuses, which the tests do on purpose.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
