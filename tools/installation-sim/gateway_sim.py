"""The gateway's stateful resources for the client's tests, on top of rest_sim.py: the call
journal and the phone book (directories, contacts with entries, favourites) behind the bearer
token, the init service (server manifest) and the CA download on plain-HTTP ports of their
own, and a UDP finder responder.

Written from the protocol description, independent of the client's code. Started by
installation_sim.py with --init-port, --ca-port (both need --rest-port; they share its state,
request log, misbehaviours and control listener) and --finder-port; it prints
"INIT_PORT=<n>", "CA_PORT=<n>" and "FINDER_PORT=<n>".

The initial state comes from the data file: "journal" (list of entries), "phonebook"
({"directories", "contacts", "favorites"}), "serverManifest" (the manifest object) and
"finderAnswers" (texts). Control orders, beside rest_sim's, on the REST control listener:

    {"gateway": {"journal": [...], "phonebook": {...}, "serverManifest": <JSON>,
                 "journalDevices": ["<device>", ...]}}
    {"ca": "<name>"}                  serve <pki>/<name>.pem as the CA (default "ca")
    {"finder": {"mode": "<mode>", "answers": ["..."], "delayMs": n}}
    {"notice": {"directory": "<id>", "journal": "<device>"}}
                                      the change notice of that directory and/or of that
                                      device's journal, published as the order returns
    GET /_control/gateway             {"journal", "phonebook", "finderProbes", "notices"}

Change notices (with the broker of mqtt_sim.py; without it they are only recorded): after a
contact is created, updated or deleted, "phonebook/directories/<id>/changed" for the contact's
directory; after the journal or one of its entries is deleted, "phone/<device>/journal/changed"
for each journal device (by default the "endpointUuid" of the data file's "config" and of the
users' "config" overrides, in that order, without repeats). Each is published (QoS 1, not
retained, payload "{}") before the reply of the request that caused it leaves, so a client
holds the reply only after the broker took the notice. "notices" records them in order as
{"topic", "published"} ("published" false when the broker was down); {"clear": true} empties it.

Misbehaviour modes per path (beside rest_sim's): "reorder" (every list in the reply reversed),
"drop-entry" (the last entry of each contact dropped), "number-ids" (every "id" that is a
number text sent as a JSON number), "null-element" (a null appended to the reply's list).

Finder modes: "normal" (one datagram per answer), "silent", "malformed" (texts without "|"),
"oversize" (a 300-byte datagram, then the answers), "delayed" (the answers after delayMs,
default 500), "chatty" (the answers again every 50 ms for 10 s).
"""

import copy
import json
import os
import socket
import threading
import urllib.parse

import rest_sim

OP = "/api/op/v1.0"
JOURNAL = OP + "/phone/journal/entries"
PHONEBOOK = OP + "/phonebook"
MANIFEST = "/api/init/v1.0/serverManifest"
CA_PATH = "/clients/hvx.ca.pem"
PROBE = b"kvo_hello_hardware"


class Gateway:
    def __init__(self, data, pki, stopping):
        self.pki = pki
        self.stopping = stopping
        self.load(data)
        self.ca_name = "ca"
        self.finder_mode = "normal"
        self.finder_answers = list(data.get("finderAnswers", []))
        self.finder_delay_ms = 500
        self.finder_probes = 0
        self.next_id = 1000
        self.notices = []          # {"topic", "published"} in order
        self.pending_notices = []  # topics of the request being handled, not yet published
        self.publisher = None      # publishes one topic; set when the broker runs

    @staticmethod
    def endpoint_ids(data):
        """The endpoint ids of the data file's configuration, in order, without repeats."""
        ids = []
        configs = [data.get("config")] + [u.get("config") for u in data.get("users", [])
                                           if isinstance(u, dict)]
        for config in configs:
            if isinstance(config, dict) and isinstance(config.get("endpointUuid"), str) \
                    and config["endpointUuid"] not in ids:
                ids.append(config["endpointUuid"])
        return ids

    def load(self, data):
        if "journal" in data:
            self.journal = copy.deepcopy(data["journal"])
        elif not hasattr(self, "journal"):
            self.journal = []
        book = data.get("phonebook")
        if book is not None or not hasattr(self, "directories"):
            book = book or {}
            self.directories = copy.deepcopy(book.get("directories", []))
            self.contacts = copy.deepcopy(book.get("contacts", []))
            self.favorites = copy.deepcopy(book.get("favorites", []))
        if "serverManifest" in data or not hasattr(self, "manifest"):
            self.manifest = copy.deepcopy(data.get("serverManifest"))
        if "journalDevices" in data:
            self.journal_devices = [str(d) for d in data["journalDevices"]]
        elif not hasattr(self, "journal_devices"):
            self.journal_devices = Gateway.endpoint_ids(data)

    # ---- change notices ----

    def directory_changed(self, directory_id):
        self.pending_notices.append("phonebook/directories/%s/changed" % directory_id)

    def journal_changed(self):
        for device in self.journal_devices:
            self.pending_notices.append("phone/%s/journal/changed" % device)

    def take_notices(self):
        """The pending topics, handed over once; the caller holds the lock."""
        topics, self.pending_notices = self.pending_notices, []
        return topics

    def publish(self, topics, locked=False):
        """Publishes the topics in order and records the outcomes; `locked`: the caller holds
        the lock (a control order), else it is taken only to record."""
        for topic in topics:
            published = False
            if self.publisher is not None:
                try:
                    self.publisher(topic)
                    published = True
                except Exception:  # the broker is down: the notice is lost, as on a gateway
                    published = False
            if locked:
                self.notices.append({"topic": topic, "published": published})
            else:
                with self.lock:
                    self.notices.append({"topic": topic, "published": published})

    def new_id(self, prefix):
        self.next_id += 1
        return "%s%d" % (prefix, self.next_id)

    # ---- REST ----

    def route(self, method, path, body):
        """(status, JSON value or None) for a path of this gateway, or None."""
        parts = [urllib.parse.unquote(p) for p in path.split("/") if p]
        if path == MANIFEST and method == "GET":
            return (404, {}) if self.manifest is None else (200, self.manifest)
        if path == JOURNAL:
            if method == "GET":
                return 200, {"entries": self.journal}
            if method == "DELETE":
                self.journal = []
                self.journal_changed()
                return 204, None
        if path.startswith(JOURNAL + "/") and method == "DELETE" and len(parts) == 7:
            before = len(self.journal)
            self.journal = [e for e in self.journal
                            if not (isinstance(e, dict) and e.get("id") == parts[6])]
            if len(self.journal) == before:
                return 404, {}
            self.journal_changed()
            return 204, None
        if not path.startswith(PHONEBOOK + "/"):
            return None
        rest = parts[4:]
        try:
            request = json.loads(body) if body else None
        except ValueError:
            return 400, {"error": "no JSON"}
        if rest == ["directories"] and method == "GET":
            return 200, {"directories": self.directories}
        if rest == ["contacts"] and method == "GET":
            return 200, {"contacts": self.contacts}
        if rest == ["favorites"] and method == "GET":
            return 200, {"favorites": self.favorites}
        if rest == ["favorites"] and method == "POST":
            entry_id = (request or {}).get("entryId")
            if not isinstance(entry_id, str) or self.find_entry(entry_id) is None:
                return 400, {"error": "unknown entry"}
            favorite = {"id": self.new_id("f"), "entry": {"id": entry_id}}
            self.favorites.append(favorite)
            return 201, favorite
        if len(rest) == 2 and rest[0] == "favorites" and method == "DELETE":
            before = len(self.favorites)
            self.favorites = [f for f in self.favorites if f.get("id") != rest[1]]
            return (204, None) if len(self.favorites) < before else (404, {})
        if len(rest) >= 3 and rest[0] == "directories" and rest[2] == "contacts":
            directory = next((d for d in self.directories if d.get("id") == rest[1]), None)
            if directory is None:
                return 404, {"error": "unknown directory"}
            if len(rest) == 3 and method == "POST":
                return self.create_contact(directory, request)
            if len(rest) == 4:
                contact = next((c for c in self.contacts if c.get("id") == rest[3]
                                and c["directory"]["id"] == rest[1]), None)
                if contact is None:
                    return 404, {"error": "unknown contact"}
                if method == "PUT":
                    return self.update_contact(contact, request)
                if method == "DELETE":
                    self.contacts.remove(contact)
                    self.drop_stale_favorites()
                    self.directory_changed(directory["id"])
                    return 204, None
        return 405, {"error": "not here"}

    def find_entry(self, entry_id):
        for contact in self.contacts:
            for entry in contact.get("entries", []):
                if entry.get("id") == entry_id:
                    return entry
        return None

    def drop_stale_favorites(self):
        self.favorites = [f for f in self.favorites
                          if self.find_entry(f["entry"]["id"]) is not None]

    @staticmethod
    def check_body(request, with_ids):
        if not isinstance(request, dict):
            return False
        for key in ("firstname", "lastname", "company"):
            if not isinstance(request.get(key), str):
                return False
        entries = request.get("entries")
        if not isinstance(entries, list):
            return False
        for entry in entries:
            if not isinstance(entry, dict) or not isinstance(entry.get("callnumber"), str) \
                    or not isinstance(entry.get("type"), str):
                return False
            if with_ids and ("id" not in entry or not (entry["id"] is None
                                                       or isinstance(entry["id"], str))):
                return False
            if not with_ids and "id" in entry:
                return False
        return True

    def create_contact(self, directory, request):
        if not self.check_body(request, False):
            return 400, {"error": "bad contact"}
        if not directory.get("writable"):
            return 403, {"error": "read-only directory"}
        contact = {"id": self.new_id("c"), "firstname": request["firstname"],
                   "lastname": request["lastname"], "company": request["company"],
                   "type": "DEFAULT", "directory": {"id": directory["id"]},
                   "entries": [{"id": self.new_id("e"), "callnumber": e["callnumber"],
                                "type": e["type"]} for e in request["entries"]]}
        self.contacts.append(contact)
        self.directory_changed(directory["id"])
        return 201, contact

    def update_contact(self, contact, request):
        if not self.check_body(request, True):
            return 400, {"error": "bad contact"}
        known = {e["id"]: e for e in contact.get("entries", [])}
        entries = []
        for e in request["entries"]:
            if e["id"] is None:
                entries.append({"id": self.new_id("e"), "callnumber": e["callnumber"],
                                "type": e["type"]})
            elif e["id"] in known:
                entries.append({"id": e["id"], "callnumber": e["callnumber"],
                                "type": e["type"]})
            else:
                return 400, {"error": "unknown entry " + e["id"]}
        for key in ("firstname", "lastname", "company"):
            contact[key] = request[key]
        contact["entries"] = entries
        self.drop_stale_favorites()
        self.directory_changed(contact["directory"]["id"])
        return 200, contact

    # ---- reply misbehaviour ----

    @staticmethod
    def disturb(value, mode):
        value = copy.deepcopy(value)

        def lists(v):
            if isinstance(v, dict):
                for k, item in v.items():
                    if isinstance(item, list):
                        yield v, k
                    yield from lists(item)
            elif isinstance(v, list):
                for item in v:
                    yield from lists(item)

        if mode == "reorder":
            for parent, key in list(lists(value)):
                parent[key] = list(reversed(parent[key]))
        elif mode == "drop-entry":
            for parent, key in list(lists(value)):
                if key == "entries" and parent[key] and "callnumber" in (parent[key][-1] or {}):
                    parent[key] = parent[key][:-1]
        elif mode == "null-element":
            if isinstance(value, dict):
                for key, item in value.items():
                    if isinstance(item, list):
                        item.append(None)
        elif mode == "number-ids":
            def walk(v):
                if isinstance(v, dict):
                    for k, item in v.items():
                        if k == "id" and isinstance(item, str) and item.isdigit():
                            v[k] = int(item)
                        else:
                            walk(item)
                elif isinstance(v, list):
                    for item in v:
                        walk(item)
            walk(value)
        return value

    # ---- finder ----

    def finder_loop(self, sock):
        sock.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                data, sender = sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            if data != PROBE:
                continue
            with self.lock:
                self.finder_probes += 1
                mode = self.finder_mode
                answers = [a.encode("utf-8") for a in self.finder_answers]
                delay = self.finder_delay_ms / 1000.0
            threading.Thread(target=self.answer, args=(sock, sender, mode, answers, delay),
                             daemon=True).start()

    def answer(self, sock, sender, mode, answers, delay):
        try:
            if mode == "silent":
                return
            if mode == "malformed":
                answers = [b"no fields here", b"a|b|c"]
            if mode == "oversize":
                sock.sendto(b"x" * 300, sender)
            if mode == "delayed" and self.stopping.wait(delay):
                return
            rounds = 200 if mode == "chatty" else 1
            for i in range(rounds):
                for a in answers:
                    sock.sendto(a, sender)
                if i + 1 < rounds and self.stopping.wait(0.05):
                    return
        except OSError:
            pass


def serve_file(handler, path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return handler._send(404, "{}")
    handler._send(200, data, "application/x-pem-file")


def start(args, data, rest, stopping, verbose):
    """Adds the gateway to the running REST simulator `rest` (its RestState)."""
    gateway = Gateway(data, args.pki, stopping)
    gateway.lock = rest.lock

    def route(handler, method, path, body, mode):
        if path == CA_PATH and method == "GET":
            with rest.lock:
                name = gateway.ca_name
            if not gateway.pki:
                return handler._send(404, "{}") or True
            serve_file(handler, os.path.join(gateway.pki, name + ".pem"))
            return True
        with rest.lock:
            answer = gateway.route(method, path, body)
            topics = gateway.take_notices()
        if answer is None:
            return False
        gateway.publish(topics)
        status, value = answer
        if status == 204:
            handler._send(204)
        elif status >= 300:
            handler._send(status, json.dumps(value))
        else:
            if mode in ("reorder", "drop-entry", "null-element", "number-ids"):
                value = Gateway.disturb(value, mode)
            handler._reply(json.dumps(value), mode, status)
        return True

    def control(order):
        if "gateway" in order:
            gateway.load(order["gateway"])
        if "ca" in order:
            gateway.ca_name = str(order["ca"])
        finder = order.get("finder")
        if finder:
            gateway.finder_mode = finder.get("mode", gateway.finder_mode)
            if "answers" in finder:
                gateway.finder_answers = list(finder["answers"])
            gateway.finder_delay_ms = int(finder.get("delayMs", gateway.finder_delay_ms))
        if order.get("clear"):
            gateway.finder_probes = 0
            gateway.notices = []
        notice = order.get("notice")
        if notice is not None:
            if not isinstance(notice, dict) or \
                    not all(isinstance(v, str) and v for v in notice.values()) or \
                    not set(notice) <= {"directory", "journal"}:
                raise ValueError("notice takes \"directory\" and \"journal\" texts")
            topics = []
            if "directory" in notice:
                topics.append("phonebook/directories/%s/changed" % notice["directory"])
            if "journal" in notice:
                topics.append("phone/%s/journal/changed" % notice["journal"])
            # Control hooks run under the lock (as the broker's orders publish).
            gateway.publish(topics, locked=True)

    def report(path):
        if path != "/_control/gateway":
            return None
        return {"journal": gateway.journal,
                "phonebook": {"directories": gateway.directories, "contacts": gateway.contacts,
                              "favorites": gateway.favorites},
                "finderProbes": gateway.finder_probes, "notices": list(gateway.notices)}

    rest.routes.append(route)
    rest.control_hooks.append(control)
    rest.report_hooks.append(report)

    for name, port in (("INIT_PORT", args.init_port), ("CA_PORT", args.ca_port)):
        if port is None:
            continue
        server = rest_sim.RestServer((args.host, port), rest_sim.RestHandler)
        server.plain = True
        server.state = rest
        server.stopping = stopping
        server.verbose = verbose
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                         daemon=True).start()
        print("%s=%d" % (name, server.server_address[1]), flush=True)

    if args.finder_port is not None:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((args.finder_host, args.finder_port))
        threading.Thread(target=gateway.finder_loop, args=(sock,), daemon=True).start()
        print("FINDER_PORT=%d" % sock.getsockname()[1], flush=True)
    return gateway
