#!/usr/bin/python3
"""SMTP server for the mail tests.

Listens on HOST:PORT (port 0 picks a free one), prints "READY <port>" when it
accepts connections, and stores every message as a folder NNNN under SPOOL,
written by Python's own MIME parser so the C++ side compares plain files:

  envelope.txt   "FROM <addr>" then one "TO <addr>" per accepted recipient
  session.txt    "EHLO <name>" and "AUTH <user>" or "AUTH -"
  raw.eml        the message bytes as received
  headers.txt    one "Name: value" line per top-level header, in order
  parts.txt      one line per leaf part: content type, transfer encoding,
                 charset and file name ("-" when absent), tab-separated
  body.txt       the decoded text/plain part in UTF-8
  files/<name>   each attachment, decoded

Recipients whose address contains "refuse" are refused with 550. AUTH LOGIN
accepts only --user with the password from the environment variable
SMTP_TEST_PASSWORD.
"""

import argparse
import asyncio
import email
import logging
import os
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
        write("session.txt", "EHLO %s\nAUTH %s\n" % (session.host_name, user))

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
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        return AuthResult(success=ok, auth_data=auth_data.login.decode() if ok else None)
    return authenticate


async def serve(args):
    handler = Handler(Spool(args.spool))
    authenticator = make_authenticator(args.user, os.environ.get("SMTP_TEST_PASSWORD", ""))
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="testserver", authenticator=authenticator,
                     auth_require_tls=False, decode_data=False),
        host=args.host, port=args.port)
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--spool", required=True)
    parser.add_argument("--user", default="mailer")
    args = parser.parse_args()
    # aiosmtpd warns about its own use of a deprecated attribute on every login.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
