"""SMTP servers for the mail tests, all on loopback ports chosen by the system.

    smtp_peer.py FOLDER

Makes a test CA and a server certificate for "localhost" in FOLDER (with the openssl tool),
starts the servers below, and prints one JSON line: {"ca": path, "<server>": port, ...}.
RCPT TO refused@... is refused with 550, busy@... with 451; the data of a message to
odd-reply@... get a reply whose code means nothing (262). Each message a server accepts is
written to FOLDER/mail/<server>-<n>.json: the envelope, the raw data, the headers as the email
package reads them, and the MIME tree with every leaf's decoded bytes (Base64). Runs until it
is ended.

  open       plain text, no login offered, SMTPUTF8
  login      plain text, login required, LOGIN only
  tls        STARTTLS required, then login (PLAIN or LOGIN) required
  noop354    plain text, no login, answers NOOP with the positive intermediate reply 354
  silent     accepts connections and never says a word (a port that expects TLS at once)
"""

import asyncio
import base64
import email
import email.policy
import itertools
import json
import os
import socket
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER = b"mailer"
PASSWORD = b"s3cret pass"


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Velqo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return os.path.join(folder, "ca.pem")


def tree(part):
    node = {
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "encoding": part.get("Content-Transfer-Encoding"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
    }
    if part.is_multipart():
        node["parts"] = [tree(p) for p in part.get_payload()]
    else:
        node["body"] = base64.b64encode(part.get_payload(decode=True) or b"").decode()
    return node


class Recorder:
    counter = itertools.count(1)

    def __init__(self, name, folder):
        self.name = name
        self.folder = folder

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # Two recipients that every server refuses: for good, and for now.
        if address.startswith("refused@"):
            return "550 5.1.1 No such user"
        if address.startswith("busy@"):
            return "451 4.3.0 Try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        # A reply whose code has no meaning (second digit beyond 5), and nothing kept.
        if any(r.startswith("odd-reply@") for r in envelope.rcpt_tos):
            return "262 2.0.0 Queued"
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "raw": base64.b64encode(raw).decode(),
            "headers": [[k, str(v)] for k, v in message.items()],
            "tree": tree(message),
        }
        path = os.path.join(self.folder, f"{self.name}-{next(self.counter)}.json")
        with open(path + ".part", "w") as out:
            json.dump(record, out)
        os.rename(path + ".part", path)
        return "250 2.0.0 Ok: queued as \"q-1\""


class IntermediateNoop(Recorder):
    async def handle_NOOP(self, server, session, envelope, arg):
        return "354 Still here"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and \
        auth_data.password == PASSWORD
    # Not "handled": aiosmtpd then answers a failure with 535 itself.
    return AuthResult(success=ok, handled=False)


async def main(folder):
    ca = make_certificates(folder)
    mail = os.path.join(folder, "mail")
    os.makedirs(mail, exist_ok=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))

    settings = {
        "open": dict(enable_SMTPUTF8=True),
        "login": dict(authenticator=authenticator, auth_required=True, auth_require_tls=False,
                      auth_exclude_mechanism=["PLAIN"]),
        "tls": dict(tls_context=context, require_starttls=True, authenticator=authenticator,
                    auth_required=True),
        "noop354": dict(),
    }
    handlers = {"noop354": IntermediateNoop}
    loop = asyncio.get_running_loop()
    ports = {"ca": ca}
    servers = []
    for name, kwargs in settings.items():
        handler = handlers.get(name, Recorder)(name, mail)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.1", 0))
        servers.append(await loop.create_server(
            lambda h=handler, k=kwargs: SMTP(h, hostname="peer.test", **k), sock=sock))
        ports[name] = sock.getsockname()[1]

    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    ports["silent"] = silent.getsockname()[1]

    print(json.dumps(ports), flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
