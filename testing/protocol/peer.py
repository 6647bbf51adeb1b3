#!/usr/bin/env python3
"""A second implementation of the message protocol, for the wire tests.

Written from the byte layouts of the protocol alone (the 10-byte header, the
typed items and the records), so that it judges our ends instead of agreeing
with them by construction. Every value is little-endian; texts are UTF-16LE
with a count of units that includes the terminating NUL.

  peer.py serve BASE_PORT FIRST_INSTANCE
      Listens on 127.0.0.1 at BASE_PORT + 16 * instance, from FIRST_INSTANCE
      on until a port is free, prints "PORT <n>", takes one connection and
      decodes the records sent to it (900 movie, 902 server list of the third
      form, 904 server record of a transfer side), printing every field as
      "path=value" and answering each with its own encoding of what it read
      (id + 1). 906 ends the conversation.
  peer.py client PORT VSLIST_TEXT_FILE ATTRIBUTES_TEXT_FILE
      Connects to 127.0.0.1:PORT, sends bodies of 0, 1024, 1025, 16384 bytes
      and 4 MiB (500; the header of the first and of the 1025-byte one one
      byte at a time) and checks each answer (501: int length, uint byte
      sum), then sends a movie with two clips (510), a server list of the
      third form (512) and a server record (514) of its own making, each
      answered by 511/513/515 with an int result 0. Prints "OK" at the end.
      The sampling-list and attribute-set texts are archive texts made by
      the other side's writer; they travel as opaque text here.
  peer.py control FIRST_INSTANCE
      A fake control server: listens on the observer request and callback
      ports of one instance (from FIRST_INSTANCE on), prints "PORTS <observer>
      <callback>", and answers every observer request from the request table
      below: it prints "REQ <id> <body in hex>" and "ARGS <id> <values joined
      by |>", then replies with values made from the request's id. Commands
      on standard input, each answered by one line:
        version N           the next replies to 100 carry version N   -> OK
        empty ID            the next reply to ID has no body          -> OK
        result ID CODE      the next reply to ID has this result      -> OK
        bytes ID HEX        the replies to ID carry these bytes ("-":
                            none) where they carry bytes              -> OK
        brief               from now on bodies and bytes over 4096
                            bytes are printed as "#<count>"           -> OK
        online              the servers of the server lists are on line
                            (status 0, not 1)                         -> OK
        callback ID V...    sends callback ID with these values       -> SENT ID
        raw ID              sends ID with an empty body as a callback -> SENT ID
        movies N            every volume holds N movies: the counts
                            (116, 118) answer N, the batches (110 to
                            114, 202 to 206) hand them out up to the
                            maximum asked, result 1 once none is left -> OK
        hold ID             replies to ID wait, after "HELD <id>", until
        go ID               lets them go                              -> OK
        uuid                sends 232 and reads the answer            -> UUID <id> <text>
        sync V PRIMARY LOCS starts a sync service answering version V
                            ("close": closes at the first request),
                            primary PRIMARY ("control": this server)
                            and locations LOCS ("close": closes at
                            the locations request instead)            -> SYNC <port>
        trace               from now on prints "ACCEPT observer" and
                            "ACCEPT callback" for each connection taken
                            and "SYNC-REQ <port> <id>" for each request
                            a sync service reads                      -> OK
        quit
  peer.py engine-callbacks PORT
      The control server's end of the engine's callback conversation
      (interface 0x4000): connects to 127.0.0.1:PORT, prints "CONNECTED", and
      answers each callback from the table ENGINE_CALLBACKS: prints "CB <id>
      <values joined by |>" (a media object as clip:type:track:file), then
      replies id + 1 with values made from the id and result 0. Commands on
      standard input, each answered by one line:
        result ID CODE      the next reply to ID has this result     -> OK
        handles H B         replies to 416 carry handle H, bridge B  -> OK
        reset ID            the next request ID is answered by a reset
                            of the connection, and serving ends      -> OK
        quit
  peer.py engine FIRST_INSTANCE
      A transfer engine as the control server meets it: listens on 127.0.0.1
      at the engine request and callback ports (60774 and 60775 + 16 *
      instance) of the first instance from FIRST_INSTANCE on whose two ports
      are free, prints "PORTS <request> <callback>", and serves one control
      server after another: it accepts the request connection, then the
      callback connection, prints "ACCEPTED", and answers each request
      (interface 0x3000), printed as "REQ <id> <values joined by |>" (300:
      plug-in name|log level; 302: movie type|source movie|destination
      movie|source clip|source file|destination file|allow mixed; 304: the
      byte count), with its result last: 306 with the interface version (62
      unless told), 308 with no lines. A 302 first sends the callbacks of the
      script on the callback connection, each answer printed as "ANSWER <id>
      <reply values joined by |>" (the result last, as 0x and 8 hexadecimal
      digits), then answers. "CLOSED" when the control server has closed.
      Commands on standard input, each answered by "OK":
        version N           306 answers N from now on
        result ID CODE      the next reply to request ID carries this result
        always ID CODE      every reply to request ID carries this result
        silent              the next 302 is never answered
        callback ID V...    appends callback ID with these values (by the
                            table ENGINE_CALLBACKS; "@clip" is the clip id of
                            the last 401 or 427 answer, a media object
                            clip:type:track:mob) to the next 302's script
        hold                appends a pause: the script prints "HELD" there
                            and goes on at the command "go"
        go
        quit
  peer.py observer-client PORT
      A desktop client of the control server's observer endpoint: connects to
      127.0.0.1:PORT, prints "CONNECTED", and for each "request ID TOKEN..."
      on standard input sends the request made from the request table below
      and prints the reply it read by the same table ("REPLY ...", or
      "CLOSED"); see observer_client.
  peer.py observer-session SYNC_PORT WORKSTATION
      A desktop client's session with the cluster: asks the sync service on
      127.0.0.1:SYNC_PORT (interface 0x8000) for its version (122, which must
      be 53), the primary control server's host (104, printed "PRIMARY
      <text>") and the sync servers (102, "SYNC-SERVERS <text>"); connects
      the observer request connection to that host (at its port, else 60772
      of SYNC_PORT's instance) and the callback connection to the next port,
      answers the control server's 232 with a new instance id and registers
      it (196 WORKSTATION id), printing "CONNECTED <host>:<port> <id>" and
      the reply of 196. Every callback is then printed as callback-client
      prints it. Commands on standard input:
        request ID TOKEN...  as observer-client                   -> REPLY ...
        detail ID TOKEN...   as observer-client                   -> DETAIL ...
        await ID [SECONDS]   waits (60 s unless told) for callback ID, one
                             no earlier await took      -> AWAITED ID / TIMEOUT ID
        quit
  peer.py callback-client PORT [ANSWER...]
      A client's callback end: connects to 127.0.0.1:PORT and reads every
      observer callback from the byte layouts, printing each, answering 232
      as commanded (the ANSWERs given first, for a server that asks at once);
      see callback_client.
  peer.py sync-database FIRST_INSTANCE
      The sync service's database-write endpoint (interface 0x6000): prints
      the statements and batches it is sent and answers each with a result;
      see sync_database.
  peer.py sync-client INTERFACE PORT [SOURCE_ADDRESS]
      One of the sync service's conversations as its other end: database
      writes (0x6000), peers (0x7000) or clients (0x8000). Connects to
      127.0.0.1:PORT (from SOURCE_ADDRESS when given), prints "CONNECTED",
      then for each command on standard input:
        request ID ARG...   sends request ID with a body made by the layout of
                            SYNC_REQUESTS from the arguments (a list takes the
                            rest of them); prints "REPLY <id> <body in hex>"
                            and "VALUES <id> <values joined by |>" read by the
                            layout of SYNC_REPLIES (a byte block as its length
                            and "B"; "?" for a reply outside the table), or
                            "CLOSED" when the connection ended
        fetch FILE          copies the serving end's database: 112, 114 until
                            a result other than 0, 116; prints "START <result>",
                            "CHUNK <length> <result>" for each chunk, writes
                            the chunks of results 0 and 38 to FILE, and prints
                            "END <result>"
        fetch-begin FILE    the same up to its first chunk only
        fetch-end           the rest of the copy fetch-begin started
        stream N TEXT       database writes (0x6000): 100 with TEXT, its "{n}"
                            replaced by 1 to N, each sent once the one before
                            is answered; prints "ACK <n> <result>" for each
                            answer and "CLOSED <n>" when the connection ends
                            before write n is answered (the last line), or
                            "DONE" after the last answer
        stream N TEXT RATE BATCH  the same at most RATE requests a second,
                            every fourth of them a transaction (132) of BATCH
                            statements, each numbered; "ACK <n> <result>" for
                            each of its statements
        quit
  peer.py sync-backup FIRST_INSTANCE
      Another sync service of the cluster as a peer that serves (interface
      0x7000): listens on 127.0.0.1 at the peer port of the first free
      instance from FIRST_INSTANCE on, prints "PORT <n>", and serves one
      connection after another, each on a thread of its own. Each request is
      printed as "REQ <id> <body in hex>", then 127 as "RECIPROCAL <address>",
      110 as "NEGOTIATE <database time> <role>", 100 as "SQL <statement>", 132
      as "BATCH <count> <statements joined by |>", and answered with id + 1:
      110 with its own role (Secondary unless told) and database time (0
      unless told), the others with a result (0 unless told); "CLOSED" when a
      connection ends. Commands, each answered by "OK":
        role R              answer negotiations with role R
        time T              answer negotiations with database time T
        result ID CODE      the next reply to ID carries this result
        file PATH           serve copies of this file as a primary does: 112
                            opens it (result 0), 114 answers its next 8192
                            bytes (result 0, or 38 with the rest, perhaps
                            none), printed as "COPY <length> <result>", 116
                            closes it; without a file 114 answers no bytes
        pending N           the next N requests 112 are answered 0x8000000A
        link PORT ADDRESS   connects to a sync service's peer port on
                            127.0.0.1 as a primary forwarding its writes does
                            (closing an earlier link): 127 with ADDRESS, then
                            110 with its role and time, printing "LINKED
                            <time> <role> <result>" of the answer
        negotiate           110 again on the link, printed as "LINKED ..."
        forward SQL...      100 with the statement on the link, printed as
                            "FORWARDED <result>"
        forward-at-end SQL...  the next 116 of a copy first forwards the
                            statement on the link, as a primary lets a write it
                            held back go when a copy ends, printing "FORWARDED
                            <result>", then answers
        copy-begin PATH     copies the database of the sync service on the
                            link as a backup does: 112, printed as "START
                            <result>", and the first 114 into PATH, printed as
                            "CHUNK <length> <result>"
        copy-finish         the copy's other 114 up to the last chunk, then
                            116, printed as "END <result>"
        quit
  peer.py partial PORT PART END
      Connects to 127.0.0.1:PORT and sends the start of message 500 of
      interface 0x3000: PART "header" is 6 of its 10 header bytes, "body" the
      header of a 100-byte body and 40 bytes of it, "large" the header of a
      body of 200 MiB and 64 KiB of it. Prints "SENT". END "silent" then
      sends nothing more and keeps the connection open until the other end
      closes it, and prints "CLOSED"; END "close" closes at once.
  peer.py trickle PORT GAP_MS
      Connects to 127.0.0.1:PORT and sends message 500 of interface 0x3000
      with a body of the 10 bytes 0..9, one byte at a time, GAP_MS
      milliseconds apart, so that the message takes longer than any one gap;
      prints "REPLY <id> <body in hex>" for the answer, then closes.
  peer.py hold PORT INTERFACE COUNT SEND BODY
      A hostile crowd: opens COUNT connections to 127.0.0.1:PORT all at once
      (each given 10 s) and sends on each the first SEND bytes of message 500
      of INTERFACE (0x... allowed) announcing a body of BODY bytes (zeros),
      each connection on a thread of its own when SEND passes 64 KiB. Prints "HELD <connected> <cut>" once
      every send is done (cut: the other end closed or refused it meanwhile),
      then holds every connection open until "quit" or the end of the input.
"""
import errno
import fcntl
import os
import resource
import select
import shlex
import socket
import sqlite3
import struct
import sys
import threading
import time
import uuid

MAGIC = 0x6E74
INTERFACE = 0x3000
HEADER = struct.Struct("<HHHI")

T_BOOL, T_UCHAR, T_USHORT, T_ULONG, T_ULONGLONG = 0x0001, 0x0011, 0x0012, 0x0013, 0x0014
T_SHORT, T_INT, T_LONGLONG, T_BYTES, T_STRING = 0x0015, 0x0016, 0x0017, 0x0018, 0x0020
E_MOVIE_TYPE, E_TRANSFER_STATUS, E_TIMECODE_STD = 0x8001, 0x8002, 0x8003
E_SERVER_TYPE, E_SERVER_STATUS, E_OUTPUT_TYPE, E_AUTO_TRANSFER = 0x8004, 0x8005, 0x8006, 0x8007
E_TRANSPORT, E_URN_TYPE, E_VALIDATION = 0x8009, 0x800A, 0x800D
E_ARCHIVE_SOURCE, E_ARCHIVE_TYPE = 0x800F, 0x8010
R_SRVRPARAM, R_CLIP, R_CLIPS, R_MOVIE = 0x9001, 0x9004, 0x9005, 0x9006
R_VOLUMES, R_VSLIST, R_LOGIN, R_PLUGIN, R_PLUGINS = 0x9009, 0x9012, 0x9014, 0x9015, 0x9016
R_ATTRIBUTES, R_SERVERS, R_SERVER, R_VOLUME = 0x9017, 0x9018, 0x9019, 0x9020
R_STRINGS, R_MOVIES, R_VOLUME_1, R_SERVER_1, R_SERVERS_1 = 0x9003, 0x9007, 0x9008, 0x900A, 0x900B
R_PRIORITY, R_PRIORITIES, R_URN, R_URNS, R_SERVERS_4 = 0x900C, 0x900D, 0x900E, 0x900F, 0x9022
E_CLIENT_TYPE, E_REPORT_OPTIONS = 0x800B, 0x800E


class WireError(Exception):
    pass


class Writer:
    def __init__(self):
        self.out = bytearray()

    def tag(self, tag):
        self.out += struct.pack("<H", tag)

    def _item(self, tag, fmt, value):
        self.tag(tag)
        self.out += struct.pack(fmt, value)

    def bool(self, value):
        self._item(T_BOOL, "<B", 1 if value else 0)

    def uchar(self, value):
        self._item(T_UCHAR, "<B", value)

    def bytes(self, value):
        self.tag(T_BYTES)
        self.out += struct.pack("<I", len(value)) + value

    def ushort(self, value):
        self._item(T_USHORT, "<H", value)

    def uint(self, value):
        self._item(T_ULONG, "<I", value)

    def uint64(self, value):
        self._item(T_ULONGLONG, "<Q", value)

    def short(self, value):
        self._item(T_SHORT, "<h", value)

    def int(self, value):
        self._item(T_INT, "<i", value)

    def int64(self, value):
        self._item(T_LONGLONG, "<q", value)

    def enum(self, tag, value):
        self._item(tag, "<i", value)

    def text(self, value):
        units = value.encode("utf-16-le", "surrogatepass") + b"\0\0"
        self.tag(T_STRING)
        self.out += struct.pack("<I", len(units) // 2) + units

    def count(self, value):
        self.out += struct.pack("<H", value)

    def raw(self, data):
        self.out += data


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.at = 0

    def take(self, count):
        if self.at + count > len(self.data):
            raise WireError("read of %d bytes at %d past the end of %d" % (count, self.at, len(self.data)))
        piece = self.data[self.at:self.at + count]
        self.at += count
        return piece

    def tag(self, expected):
        (found,) = struct.unpack("<H", self.take(2))
        if found != expected:
            raise WireError("tag 0x%04x where 0x%04x belongs, at %d" % (found, expected, self.at - 2))

    def _item(self, tag, fmt):
        self.tag(tag)
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))[0]

    def bool(self):
        return self._item(T_BOOL, "<B") != 0

    def uchar(self):
        return self._item(T_UCHAR, "<B")

    def bytes(self):
        self.tag(T_BYTES)
        (length,) = struct.unpack("<I", self.take(4))
        return self.take(length)

    def ushort(self):
        return self._item(T_USHORT, "<H")

    def uint(self):
        return self._item(T_ULONG, "<I")

    def uint64(self):
        return self._item(T_ULONGLONG, "<Q")

    def short(self):
        return self._item(T_SHORT, "<h")

    def int(self):
        return self._item(T_INT, "<i")

    def int64(self):
        return self._item(T_LONGLONG, "<q")

    def enum(self, tag):
        return self._item(tag, "<i")

    def text(self):
        self.tag(T_STRING)
        (units,) = struct.unpack("<I", self.take(4))
        value = self.take(2 * units).decode("utf-16-le", "surrogatepass")
        return value.split("\0", 1)[0]

    def count(self):
        return struct.unpack("<H", self.take(2))[0]

    def end(self):
        if self.at != len(self.data):
            raise WireError("%d bytes left after the record" % (len(self.data) - self.at))


# Records: each is (field, kind) pairs in wire order. Kinds: "int", "uint",
# "ushort", "int64", "bool", "text", ("enum", tag), ("record", name), or
# special ones handled in code.
LOGIN = [("strHost", "text"), ("strWorkgroup", "text"), ("strUser", "text"), ("strPass", "text")]
CLIP = [("clipID", "int"), ("movieID", "int"), ("volumeID", "int"), ("name", "text"), ("internalID", "text"),
        ("videoTypeName", "text"), ("created", "int64"), ("duration", "int64"), ("bytesPerFrame", "int"),
        ("status", "int"), ("errorCode", "int"), ("relocatable", "bool"), ("relocatedWorkstationID", "int"),
        ("last", "bool")]
MOVIE = [("kind", "uint"), ("movieID", "int"), ("volumeID", "int"), ("name", "text"), ("internalID", "text"),
         ("movieTypeName", "text"), ("workstation", "text"), ("movieType", ("enum", E_MOVIE_TYPE)),
         ("transferStatus", ("enum", E_TRANSFER_STATUS)), ("rank", "int"), ("created", "int64"),
         ("duration", "int64"), ("timecodeStandard", ("enum", E_TIMECODE_STD)), ("startTimecode", "int64"),
         ("recording", "bool"), ("offline", "bool"), ("validationStatus", ("enum", E_VALIDATION)),
         ("clips", ("list", R_CLIPS, "clip")), ("archiveSource", ("enum", E_ARCHIVE_SOURCE)),
         ("archiveType", ("enum", E_ARCHIVE_TYPE))]
VOLUME = [("volID", "int"), ("strName", "text"), ("strRootPath", "text"), ("attributes", ("record", "attributes")),
          ("bActive", "bool")]
SERVER_3 = [("strName", "text"), ("PrimaryCredentials", ("record", "login")),
            ("TransferCredentials", ("record", "login")), ("strManufacturer", "text"),
            ("strEssenceHandlerManufacturer", "text"), ("strMetadataTempPath", "text"),
            ("serverType", ("enum", E_SERVER_TYPE)), ("storageType", ("enum", E_SERVER_TYPE)),
            ("status", ("enum", E_SERVER_STATUS)), ("volumeDeque", ("list", R_VOLUMES, "volume")),
            ("serverID", "int"), ("defVolumeID", "int"), ("bDrainVisible", "bool"),
            ("eAutoTransfer", ("enum", E_AUTO_TRANSFER)), ("bAllowDelete", "bool"),
            ("eOutputType", ("enum", E_OUTPUT_TYPE)), ("m_videoWrapper", "uint"), ("bSupportsMetadata", "bool"),
            ("bSupportsFlattened", "bool"), ("bSupportsSequence", "bool"), ("transportType", "uint"),
            ("bDeleteOnCompletion", "bool"), ("bArchiveOnCompletion", "bool"), ("bIsBrowsable", "bool"),
            ("bAcceptsInPlace", "bool"), ("strEdlArchivePath", "text"), ("m_ArchiveDriverHostname", "text"),
            ("m_archiveFileSystemName", "text"), ("m_serverAttributes", "text")]
# The second form of a server is the third without its video wrapper and
# attribute text; the first carries the primary login as three loose texts,
# volumes of their own first form and the drain's name.
SERVER_2 = [field for field in SERVER_3 if field[0] not in ("m_videoWrapper", "m_serverAttributes")]
VOLUME_1 = [("volID", "int"), ("strName", "text"), ("strRootPath", "text"), ("bActive", "bool")]
SERVER_1 = [("strName", "text"), ("primaryUser", "text"), ("primaryPass", "text"), ("primaryHost", "text"),
            ("strManufacturer", "text"), ("strMetadataTempPath", "text"), ("serverType", ("enum", E_SERVER_TYPE)),
            ("storageType", ("enum", E_SERVER_TYPE)), ("status", ("enum", E_SERVER_STATUS)),
            ("volumeDeque", ("list", R_VOLUMES, "volume1")), ("serverID", "int"), ("defVolumeID", "int"),
            ("bDrainVisible", "bool"), ("eAutoTransfer", ("enum", E_AUTO_TRANSFER)), ("bAllowDelete", "bool"),
            ("eOutputType", ("enum", E_OUTPUT_TYPE)), ("bSupportsMetadata", "bool"), ("bSupportsFlattened", "bool"),
            ("bSupportsSequence", "bool"), ("transportType", "uint"), ("bDeleteOnCompletion", "bool"),
            ("bArchiveOnCompletion", "bool"), ("bIsBrowsable", "bool"), ("bAcceptsInPlace", "bool"),
            ("strEdlArchivePath", "text"), ("m_ArchiveDriverHostname", "text"), ("m_archiveFileSystemName", "text"),
            ("strDrainName", "text")]
URN = [("type", ("enum", E_URN_TYPE)), ("urn", "text")]
PRIORITY = [("movieID", "int"), ("rank", "int"), ("highPriority", "int")]
PLUGIN = [("type", "ushort"), ("binary", "text"), ("initParam", "text"), ("timeoutSecs", "uint")]
SRVRPARAM = [("PrimaryCredentials", ("record", "login")), ("TransferCredentials", ("record", "login")),
             ("serverID", "int"), ("serverNameType", ("fixed", 512)), ("essenceHandlerNameType", ("fixed", 512)),
             ("eSrvrType", ("enum", E_SERVER_TYPE)), ("path", ("fixed", 512)), ("dynamicPath", ("fixed", 512)),
             ("volumeAttributes", ("record", "attributes")), ("refMoviePath", ("fixed", 512)),
             ("metadataSuccessPath", ("fixed", 512)), ("metadataFailurePath", ("fixed", 512)),
             ("metadataTempPath", ("fixed", 512)), ("GenealogyOutputPath", ("fixed", 512)),
             ("serverAttributes", ("fixed", 1024)), ("metadataOutputMode", "int"),
             ("strAudioMatrixPath", ("fixed", 512)), ("file", ("fixed", 512)), ("inPoint", "int"),
             ("m_Duration", "int"), ("startTimecode", "int"), ("srcDuration", "int"), ("delMovie", "ushort"),
             ("possibleOutputVideoTypes", ("record", "vslist")), ("videoWrapper", "uint"), ("reserved", "block"),
             ("archivePath", ("fixed", 512)), ("archiveMovie", "ushort"), ("transportType", ("enum", E_TRANSPORT)),
             ("movieName", ("fixed", 512)), ("urn", ("fixed", 512)), ("urntype", ("enum", E_URN_TYPE)),
             ("acceptsInPlace", "uint"), ("plugins", ("plugins",)),
             ("m_ArchiveDriverHostname", ("fixed", 512)), ("m_archiveFileSystemName", ("fixed", 512)),
             ("m_EssenceSrvrs", ("list", R_SERVERS, "server"))]

RECORDS = {
    "login": (R_LOGIN, LOGIN),
    "clip": (R_CLIP, CLIP),
    "movie": (R_MOVIE, MOVIE),
    "volume": (R_VOLUME, VOLUME),
    "server": (R_SERVER, SERVER_3),
    "server2": (R_SERVER, SERVER_2),
    "server1": (R_SERVER_1, SERVER_1),
    "volume1": (R_VOLUME_1, VOLUME_1),
    "urn": (R_URN, URN),
    "priority": (R_PRIORITY, PRIORITY),
    "plugin": (R_PLUGIN, PLUGIN),
    "srvrparam": (R_SRVRPARAM, SRVRPARAM),
}
# Records that are one text under their tag.
TEXT_RECORDS = {"attributes": R_ATTRIBUTES, "vslist": R_VSLIST}
BLOCK_BYTES = 1024
PATTERN = bytes((i * 7 + 3) & 0xFF for i in range(256))


def read_value(reader, kind):
    if isinstance(kind, str):
        if kind == "block":
            return reader.take(BLOCK_BYTES).hex()
        return getattr(reader, kind)()
    if kind[0] == "enum":
        return reader.enum(kind[1])
    if kind[0] == "fixed":
        value = reader.text()
        if len(value.encode("utf-16-le", "surrogatepass")) // 2 >= kind[1]:
            raise WireError("text of %d units for a field of %d" % (len(value), kind[1]))
        return value
    if kind[0] == "record":
        return read_record(reader, kind[1])
    if kind[0] == "list":
        reader.tag(kind[1])
        return [read_record(reader, kind[2]) for _ in range(reader.count())]
    if kind[0] == "plugins":
        reader.tag(R_PLUGINS)
        return [read_record(reader, "plugin") for _ in range(reader.uint64())]
    if kind[0] == "texts":
        reader.tag(R_STRINGS)
        return [reader.text() for _ in range(reader.count())]
    if kind[0] == "vector":
        return [read_value(reader, kind[1]) for _ in range(reader.int())]
    if kind[0] == "blobs":
        return [(reader.text(), reader.bytes()) for _ in range(reader.uint())]
    if kind[0] == "servers4":
        reader.tag(R_SERVERS_4)
        servers = []
        for _ in range(reader.count()):
            server = read_record(reader, "server")
            server["metadataOutputMode"] = reader.uint()
            server["strDrainName"] = reader.text()
            servers.append(server)
        return servers
    raise WireError("unknown kind %r" % (kind,))


def read_record(reader, name):
    if name in TEXT_RECORDS:
        reader.tag(TEXT_RECORDS[name])
        return reader.text()
    tag, fields = RECORDS[name]
    reader.tag(tag)
    return {field: read_value(reader, kind) for field, kind in fields}


def write_value(writer, kind, value):
    if isinstance(kind, str):
        if kind == "block":
            writer.raw(bytes.fromhex(value))
        else:
            getattr(writer, kind)(value)
    elif kind[0] == "enum":
        writer.enum(kind[1], value)
    elif kind[0] == "fixed":
        writer.text(value)
    elif kind[0] == "record":
        write_record(writer, kind[1], value)
    elif kind[0] == "list":
        writer.tag(kind[1])
        writer.count(len(value))
        for element in value:
            write_record(writer, kind[2], element)
    elif kind[0] == "plugins":
        writer.tag(R_PLUGINS)
        writer.uint64(len(value))
        for element in value:
            write_record(writer, "plugin", element)
    elif kind[0] == "texts":
        writer.tag(R_STRINGS)
        writer.count(len(value))
        for text in value:
            writer.text(text)
    elif kind[0] == "vector":
        writer.int(len(value))
        for element in value:
            write_value(writer, kind[1], element)
    elif kind[0] == "blobs":
        writer.uint(len(value))
        for name, content in value:
            writer.text(name)
            writer.bytes(content)
    elif kind[0] == "servers4":
        writer.tag(R_SERVERS_4)
        writer.count(len(value))
        for server in value:
            write_record(writer, "server", server)
            writer.uint(server["metadataOutputMode"])
            writer.text(server["strDrainName"])
    else:
        raise WireError("unknown kind %r" % (kind,))


def write_record(writer, name, value):
    if name in TEXT_RECORDS:
        writer.tag(TEXT_RECORDS[name])
        writer.text(value)
        return
    tag, fields = RECORDS[name]
    writer.tag(tag)
    for field, kind in fields:
        write_value(writer, kind, value[field])


def encode(name, value):
    writer = Writer()
    write_record(writer, name, value)
    return bytes(writer.out)


def encode_server_list(servers):
    writer = Writer()
    writer.tag(R_SERVERS)
    writer.count(len(servers))
    for server in servers:
        write_record(writer, "server", server)
    return bytes(writer.out)


def decode_server_list(body):
    reader = Reader(body)
    reader.tag(R_SERVERS)
    servers = [read_record(reader, "server") for _ in range(reader.count())]
    reader.end()
    return servers


def decode(name, body):
    reader = Reader(body)
    value = read_record(reader, name)
    reader.end()
    return value


def flatten(prefix, value, lines):
    if isinstance(value, dict):
        for key, inner in value.items():
            flatten("%s.%s" % (prefix, key), inner, lines)
    elif isinstance(value, list):
        lines.append("%s.size=%d" % (prefix, len(value)))
        for index, inner in enumerate(value):
            flatten("%s[%d]" % (prefix, index), inner, lines)
    else:
        text = str(value).lower() if isinstance(value, bool) else str(value)
        # One line a field: a line end inside a text is shown as \n.
        lines.append("%s=%s" % (prefix, text.replace("\n", "\\n")))


def receive_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            raise WireError("connection closed with %d of %d bytes" % (len(data), count))
        data += piece
    return bytes(data)


def receive_message(sock, expected_interface=INTERFACE):
    magic, interface, method, length = HEADER.unpack(receive_exactly(sock, HEADER.size))
    if magic != MAGIC or interface != expected_interface:
        raise WireError("header magic 0x%04x interface 0x%04x" % (magic, interface))
    return method, receive_exactly(sock, length)


def send_message(sock, method, body, bytewise_header=False, interface=INTERFACE):
    header = HEADER.pack(MAGIC, interface, method, len(body))
    if bytewise_header:
        # Each byte its own segment: the receiver must put the header together.
        for byte in header:
            sock.sendall(bytes([byte]))
            time.sleep(0.002)
    else:
        sock.sendall(header)
    sock.sendall(body)


_reserved = {}


def _flock_holders(path):
    """The processes holding a lock of the file, as /proc/locks lists them."""
    inode = os.stat(path).st_ino
    holders = set()
    try:
        with open("/proc/locks") as locks:
            for line in locks:
                fields = line.split()
                if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5].split(":")[-1] == str(inode):
                    holders.add(int(fields[4]))
    except OSError:
        pass
    return holders


def reserve_instance(instance):
    """Whether the instance is this peer's to listen on: its lock file (the
    one the C++ tests' reserveInstance takes) locked for this process's life,
    or already held by the test process that started this peer for it."""
    if instance in _reserved:
        return True
    folder = os.path.join(os.environ.get("TMPDIR") or "/tmp", "halvex-test-instances")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, str(instance))
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        held_by_parent = os.getppid() in _flock_holders(path)
        os.close(fd)
        return held_by_parent
    _reserved[instance] = fd
    return True


def listen_on_instance(base_ports, first_instance):
    """Listening sockets on 127.0.0.1 at each base port + 16 * instance, for
    the first instance from first_instance on whose ports are all free and
    that no other test process has reserved."""
    for instance in range(first_instance, (65535 - max(base_ports)) // 16 + 1):
        if not reserve_instance(instance):
            continue
        listeners = []
        try:
            for base_port in base_ports:
                listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                listeners.append(listener)
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                listener.bind(("127.0.0.1", base_port + 16 * instance))
                listener.listen(4)
            return listeners
        except OSError:
            for listener in listeners:
                listener.close()
    raise WireError("no free instance")


def port_of(listener):
    return listener.getsockname()[1]


def serve(base_port, first_instance):
    (listener,) = listen_on_instance([base_port], first_instance)
    print("PORT %d" % port_of(listener), flush=True)
    sock, _ = listener.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        method, body = receive_message(sock)
        lines = []
        if method == 900:
            movie = decode("movie", body)
            flatten("movie", movie, lines)
            reply = encode("movie", movie)
        elif method == 902:
            servers = decode_server_list(body)
            flatten("servers", servers, lines)
            reply = encode_server_list(servers)
        elif method == 904:
            param = decode("srvrparam", body)
            flatten("srvrparam", param, lines)
            reply = encode("srvrparam", param)
        elif method == 906:
            send_message(sock, 907, b"")
            break
        else:
            raise WireError("unexpected method %d" % method)
        print("\n".join(lines), flush=True)
        send_message(sock, method + 1, reply)
    sock.close()
    print("DONE", flush=True)


def movie_of_the_peer(movie_id=7001):
    clips = [dict(clipID=7000 + n, movieID=movie_id, volumeID=12, name="Clip %d \u00e9" % n, internalID="c%d" % n,
                  videoTypeName="DNxHD 120", created=1700000000000 + n, duration=750 * n, bytesPerFrame=606208,
                  status=n, errorCode=-n, relocatable=n == 2, relocatedWorkstationID=4, last=False)
             for n in (1, 2)]
    return dict(kind=2, movieID=movie_id, volumeID=12, name="Peer movie \U0001F3AC", internalID="int-7001",
                movieTypeName="MXF OP1a", workstation="edit-3", movieType=2, transferStatus=5, rank=3,
                created=1700000000123, duration=1500, timecodeStandard=1, startTimecode=90000, recording=False,
                offline=True, validationStatus=2, clips=clips, archiveSource=1, archiveType=6)


def login(n):
    return dict(strHost="host%d" % n, strWorkgroup="WG", strUser="user%d" % n, strPass="pass%d" % n)


def server_of_the_peer(n, attributes):
    volumes = [dict(volID=n * 10 + v, strName="vol%d" % v, strRootPath="\\\\store%d\\v%d" % (n, v),
                    attributes=attributes if v == 1 else "", bActive=v == 1) for v in (1, 2)]
    return dict(strName="Peer server %d" % n, PrimaryCredentials=login(n), TransferCredentials=login(n + 10),
                strManufacturer="Maker", strEssenceHandlerManufacturer="Handler", strMetadataTempPath="\\\\meta",
                serverType=19, storageType=12, status=1, volumeDeque=volumes, serverID=300 + n, defVolumeID=n * 10 + 1,
                bDrainVisible=True, eAutoTransfer=2, bAllowDelete=False, eOutputType=1, m_videoWrapper=0x80000,
                bSupportsMetadata=True, bSupportsFlattened=False, bSupportsSequence=True, transportType=1,
                bDeleteOnCompletion=False, bArchiveOnCompletion=True, bIsBrowsable=True, bAcceptsInPlace=False,
                strEdlArchivePath="edl%d" % n, m_ArchiveDriverHostname="adh", m_archiveFileSystemName="afs",
                m_serverAttributes="PREVENT_OVERWRITE=yes;")


def srvrparam_of_the_peer(vslist, attributes):
    block = bytes((i * 5) & 0xFF for i in range(BLOCK_BYTES))
    return dict(PrimaryCredentials=login(1), TransferCredentials=login(2), serverID=77,
                serverNameType="GenericFileServer", essenceHandlerNameType="EssenceHandler", eSrvrType=8,
                path="\\media\\in", dynamicPath="dyn", volumeAttributes=attributes, refMoviePath="ref",
                metadataSuccessPath="ok", metadataFailurePath="bad", metadataTempPath="tmp",
                GenealogyOutputPath="gen", serverAttributes="OUTPUT_AUDIO_ONLY=not_allowed;", metadataOutputMode=2,
                strAudioMatrixPath="matrix", file="x" * 511, inPoint=-1, m_Duration=250, startTimecode=36000,
                srcDuration=-1, delMovie=1, possibleOutputVideoTypes=vslist, videoWrapper=0x800, reserved=block.hex(),
                archivePath="arch", archiveMovie=0, transportType=4, movieName="Peer movie", urn="urn:peer",
                urntype=3, acceptsInPlace=1,
                plugins=[dict(type=1, binary="pre.exe", initParam="-a", timeoutSecs=11),
                         dict(type=0, binary="post.exe", initParam="", timeoutSecs=12)],
                m_ArchiveDriverHostname="drive", m_archiveFileSystemName="fs",
                m_EssenceSrvrs=[server_of_the_peer(1, attributes)])


def expect_result(sock, method):
    reply_method, body = receive_message(sock)
    if reply_method != method:
        raise WireError("reply %d where %d belongs" % (reply_method, method))
    reader = Reader(body)
    result = reader.int()
    reader.end()
    if result != 0:
        raise WireError("result 0x%08x for %d" % (result & 0xFFFFFFFF, method - 1))


def client(port, vslist, attributes):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for size in (0, 1024, 1025, 16384, 4 << 20):
        # (i * 7 + 3) mod 256 repeats every 256 bytes.
        body = (PATTERN * (size // len(PATTERN) + 1))[:size]
        send_message(sock, 500, body, bytewise_header=size in (0, 1025))
        method, reply = receive_message(sock)
        reader = Reader(reply)
        length, total = reader.int(), reader.uint()
        reader.end()
        if method != 501 or length != size or total != sum(body) & 0xFFFFFFFF:
            raise WireError("answer %d %d %d to a body of %d" % (method, length, total, size))
    send_message(sock, 510, encode("movie", movie_of_the_peer()))
    expect_result(sock, 511)
    send_message(sock, 512, encode_server_list([server_of_the_peer(1, attributes), server_of_the_peer(2, "")]))
    expect_result(sock, 513)
    send_message(sock, 514, encode("srvrparam", srvrparam_of_the_peer(vslist, attributes)))
    expect_result(sock, 515)
    sock.close()
    print("OK", flush=True)


# The fake control server and sync services of the client's conversations.

OBSERVER_INTERFACE, CALLBACK_INTERFACE, CLIENT_SYNC_INTERFACE = 0x1000, 0x2000, 0x8000
OBSERVER_PORT, CALLBACK_PORT, CLIENT_SYNC_PORT = 60772, 60773, 60779

MOVIES = ("list", R_MOVIES, "movie")
SERVERS_1 = ("list", R_SERVERS_1, "server1")
SERVERS_2 = ("list", R_SERVERS, "server2")
SERVERS_3 = ("list", R_SERVERS, "server")
SERVERS_4 = ("servers4",)
TEXTS = ("texts",)
URNS = ("list", R_URNS, "urn")
PRIORITIES = ("list", R_PRIORITIES, "priority")
MOVIE, CLIP = ("record", "movie"), ("record", "clip")
START = ["text", "int", "int", "text", "int", "int"]

# Observer requests: id -> (request items, reply items before the result).
OBSERVER_REQUESTS = {
    100: ([], ["int"]),
    102: (["text"], []),
    104: ([], [SERVERS_1]), 106: ([], [SERVERS_1]),
    198: ([], [SERVERS_2]), 200: ([], [SERVERS_2]), 214: ([], [SERVERS_3]), 216: ([], [SERVERS_2]),
    232: ([], [SERVERS_4]), 234: ([], [SERVERS_4]),
    108: (["int"], ["text"]),
    110: (["int", "int"], [MOVIES]), 112: (["int", "int"], [MOVIES]), 114: (["int"], [MOVIES]),
    202: (["int", "int"], [MOVIES]), 204: (["int", "int"], [MOVIES]), 206: (["int"], [MOVIES]),
    116: (["int"], ["int"]), 118: (["int"], ["int"]),
    120: (["int"], ["bool"]),
    122: (["int"], [MOVIE]), 208: (["int"], [MOVIE]),
    222: (["int", "int"], [CLIP]),
    124: (["text"], [MOVIE]), 210: (["text"], [MOVIE]),
    126: ([TEXTS], [MOVIES]), 212: ([TEXTS], [MOVIES]),
    128: ([TEXTS], ["text"]),
    130: (["int"], ["int"]),
    132: (["int"], ["text", "text"]),
    134: (["int", "int"], ["text"]),
    178: (["int"], ["text"]),
    182: (["int", "int"], ["text"]),
    138: (["text", "int", "int", "int"], []),
    224: (["text", "int", "int"], []),
    140: (START, ["int"]),
    168: (START + ["text", "text", "int"], ["int"]),
    228: (["text", "int", "int", "int", "text", "int", "int", "text", "text", "int"], ["int"]),
    142: (["int", "int"], []),
    184: (["int"], []),
    144: (["int", "int"], []),
    146: (["int", "bool", "bool"], []),
    230: (["int", "int", "bool", "bool"], []),
    148: ([], [TEXTS]),
    150: (["int", "uchar"], []),
    152: (["text"], []),
    154: (["text"], ["int"]),
    156: (["text"], []),
    158: (["int", "bool", "int"], []),
    162: (["int"], [URNS]),
    164: (["int", "int", "text", "int"], []),
    166: (["int", "int", "text"], []),
    172: (["int"], ["int"]),
    174: ([("enum", E_CLIENT_TYPE)], []),
    176: (["text"], ["bytes"]), 180: (["text"], ["bytes"]), 236: (["text"], ["bytes"]), 188: (["int"], ["bytes"]),
    190: (["text", "text", "text", "bytes", "bytes", "bytes"], []),
    226: (["text", "text", "text", ("blobs",)], []),
    192: (["text"], []),
    194: (["text", "text"], ["bytes"]),
    196: (["text", "text"], []),
    218: (["int"], ["bytes", "bytes"]),
    220: (["int", ("enum", E_REPORT_OPTIONS), "text"], ["bytes"]),
    238: ([("vector", "int")], [("vector", "text")]),
    240: (["int", "int"], ["text"]),
}
# Results other than 0: a server's own failure code, and the end of the movie batches.
RESULTS = {142: 0x80606004 - (1 << 32), 206: 1}

# Callbacks: id -> items.
CALLBACKS = {
    202: ["int", MOVIES], 204: ["int", MOVIES],
    206: ["int", "int", "int", "int", "int64", "int64", "uint", "int"],
    207: ["int", "int"], 208: ["int", ("enum", E_SERVER_STATUS)], 210: ["int", "int", "int", "int"],
    212: ["int"], 213: ["int"], 214: ["uchar"], 216: [PRIORITIES],
    218: ["int", "int", "uchar"], 219: ["int", "int", "int"], 221: ["int", "int"], 222: ["int", "int", "int"],
    223: ["int", "int"], 224: ["int", "int", "int", "int64", "uchar"], 225: ["int"], 226: ["int"],
    227: ["int", "int"], 228: ["int"], 229: ["int", "uchar", "uint"], 230: ["int", "int"], 231: ["text", "text"],
}


def clip_of_the_peer(clip_id):
    clip = dict(movie_of_the_peer()["clips"][0])
    clip["clipID"] = clip_id
    return clip


def server_of_form(form, n):
    server = server_of_the_peer(n, "")
    server["serverID"] = n
    server["strDrainName"] = "drain%d" % n
    server["metadataOutputMode"] = n
    if form == 1:
        login = server["PrimaryCredentials"]
        server.update(primaryUser=login["strUser"], primaryPass=login["strPass"], primaryHost=login["strHost"])
    return server


SERVER_FORMS = {SERVERS_1: 1, SERVERS_2: 2, SERVERS_3: 3, SERVERS_4: 4}


def reply_value(method, k, kind, args, version):
    """The fake's answer for item k of a reply: a value made from the request's
    id and the item's position, so that the other side can tell them apart."""
    if kind == "int":
        return version if method == 100 else method * 100 + k
    if kind == "bool":
        return True
    if kind == "text":
        return "r%d.%d \u00e9" % (method, k)
    if kind == "bytes":
        return b"b%d.%d" % (method, k)
    if kind == TEXTS:
        return ["l%da" % method, "l%db" % method]
    if kind == MOVIES:
        return [] if method in (114, 206) else [movie_of_the_peer(method * 100 + n) for n in (1, 2)]
    if kind == MOVIE:
        return movie_of_the_peer(method * 100 + k)
    if kind == CLIP:
        return clip_of_the_peer(method * 100 + k)
    if kind == URNS:
        return [dict(type=2, urn="urn:%d:a" % method), dict(type=3, urn="urn:%d:b" % method)]
    if kind in SERVER_FORMS:
        return [server_of_form(SERVER_FORMS[kind], method * 10 + n) for n in (1, 2)]
    if kind == ("vector", "text"):
        return ["\\\\store\\ref\\%d.mov" % movie for movie in args[0]]
    raise WireError("no reply value for %r" % (kind,))


def shown(value, brief=False):
    """A value as the peer prints it; brief, bytes past 4096 as "#<count>"."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (bytes, bytearray)):
        return "#%d" % len(value) if brief and len(value) > 4096 else value.hex()
    if isinstance(value, tuple):
        return "%s=%s" % (shown(value[0], brief), shown(value[1], brief))
    if isinstance(value, list):
        return "[%s]" % ",".join(shown(v, brief) for v in value)
    return str(value)


def callback_value(kind, token):
    """A callback item from its command token: numbers as they are, a movie
    list as its number of movies, a priority list as movie:rank:high
    triples joined by commas ("-" for none)."""
    if kind == "text":
        return token
    if kind == MOVIES:
        return [movie_of_the_peer(9000 + n) for n in range(1, int(token) + 1)]
    if kind == PRIORITIES:
        triples = [] if token == "-" else [t.split(":") for t in token.split(",")]
        return [dict(movieID=int(m), rank=int(r), highPriority=int(h)) for m, r, h in triples]
    return int(token)


class FakeControlServer:
    def __init__(self, first_instance):
        self.first_instance = first_instance
        self.observer, self.callback = listen_on_instance([OBSERVER_PORT, CALLBACK_PORT], first_instance)
        self.output = threading.Lock()
        self.changed = threading.Condition()
        self.callback_connection = None
        self.version = 0
        self.empty_replies = set()
        self.results = {}
        # The bytes the replies of a request carry (the "bytes" command).
        self.byte_replies = {}
        # Large bodies and bytes printed as their length (the "brief" command).
        self.brief = False
        self.tracing = False
        self.servers_online = False
        # The movies of the "movies" command: per volume, those not handed out yet.
        self.movie_pool = None
        self.pool_left = 0
        # Requests whose replies wait for "go" (the "hold" command).
        self.holding = set()

    def trace(self, line):
        if self.tracing:
            self.emit(line)

    def emit(self, line):
        with self.output:
            print(line, flush=True)

    def serve_observer(self):
        # Each client connection is served on its own, as the control server does.
        while True:
            connection, _ = self.observer.accept()
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.trace("ACCEPT observer")
            threading.Thread(target=self.serve_connection, args=(connection,), daemon=True).start()

    def serve_connection(self, connection):
        with connection:
            try:
                while self.answer_request(connection):
                    pass
            except (WireError, OSError) as error:
                self.emit("BAD %s" % error)

    def answer_request(self, connection):
        try:
            method, body = receive_message(connection, OBSERVER_INTERFACE)
        except (WireError, OSError):
            return False
        if method not in OBSERVER_REQUESTS:
            raise WireError("no request %d" % method)
        request, reply = OBSERVER_REQUESTS[method]
        reader = Reader(body)
        args = [read_value(reader, kind) for kind in request]
        reader.end()
        self.emit("REQ %d %s" % (method, "#%d" % len(body) if self.brief and len(body) > 4096 else body.hex()))
        self.emit("ARGS %d %s" % (method, "|".join(shown(arg, self.brief) for arg in args)))
        with self.changed:
            empty = method in self.empty_replies
            self.empty_replies.discard(method)
            result = self.results.pop(method, RESULTS.get(method, 0))
            version = self.version
            pooled = self.pooled_reply(method, args)
            if method in self.holding:
                self.emit("HELD %d" % method)
                self.changed.wait_for(lambda: method not in self.holding, 60)
        if pooled is not None:
            pooled, result = pooled
        writer = Writer()
        if not empty:
            for k, kind in enumerate(reply):
                value = reply_value(method, k, kind, args, version) if pooled is None else pooled
                if kind == "bytes" and method in self.byte_replies:
                    value = self.byte_replies[method]
                if kind in SERVER_FORMS and self.servers_online:
                    for server in value:
                        server["status"] = 0
                write_value(writer, kind, value)
            writer.int(result)
        send_message(connection, method + 1, bytes(writer.out), interface=OBSERVER_INTERFACE)
        return True

    def pooled_reply(self, method, args):
        """The reply value and result of a count or batch of the "movies"
        command; None for any other request."""
        if self.movie_pool is None:
            return None
        if method in (116, 118):
            self.pool_left = self.movie_pool
            return self.movie_pool, 0
        if method in (110, 112, 114, 202, 204, 206):
            maximum = args[-1]
            if method != 114 and method != 206:
                self.pool_left = self.movie_pool
            taken = max(0, min(maximum, self.pool_left))
            first = self.movie_pool - self.pool_left
            self.pool_left -= taken
            movies = [movie_of_the_peer(20000 + first + n) for n in range(taken)]
            return movies, 0 if taken > 0 else 1
        return None

    def accept_callbacks(self):
        while True:
            connection, _ = self.callback.accept()
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.trace("ACCEPT callback")
            with self.changed:
                self.callback_connection = connection
                self.changed.notify_all()

    def callback_channel(self):
        with self.changed:
            if not self.changed.wait_for(lambda: self.callback_connection is not None, 30):
                raise WireError("no callback connection")
            return self.callback_connection

    def send_callback(self, method, tokens):
        writer = Writer()
        if tokens is not None:
            kinds = CALLBACKS[method]
            if len(tokens) != len(kinds):
                raise WireError("callback %d takes %d values" % (method, len(kinds)))
            for kind, token in zip(kinds, tokens):
                write_value(writer, kind, callback_value(kind, token))
        send_message(self.callback_channel(), method, bytes(writer.out), interface=CALLBACK_INTERFACE)
        self.emit("SENT %d" % method)

    def ask_instance_id(self):
        channel = self.callback_channel()
        send_message(channel, 232, b"", interface=CALLBACK_INTERFACE)
        method, body = receive_message(channel, CALLBACK_INTERFACE)
        reader = Reader(body)
        text = reader.text()
        reader.end()
        self.emit("UUID %d %s" % (method, text))

    def start_sync(self, version, primary, locations):
        (listener,) = listen_on_instance([CLIENT_SYNC_PORT], self.first_instance)
        if primary == "control":
            primary = "127.0.0.1:%d" % port_of(self.observer)
        port = port_of(listener)
        trace = lambda method: self.trace("SYNC-REQ %d %d" % (port, method))
        threading.Thread(target=serve_sync, args=(listener, version, primary, locations, trace), daemon=True).start()
        self.emit("SYNC %d" % port)

    def run(self):
        self.emit("PORTS %d %d" % (port_of(self.observer), port_of(self.callback)))
        threading.Thread(target=self.serve_observer, daemon=True).start()
        threading.Thread(target=self.accept_callbacks, daemon=True).start()
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            command, values = words[0], words[1:]
            if command == "quit":
                break
            if command == "callback":
                self.send_callback(int(values[0]), values[1:])
            elif command == "raw":
                self.send_callback(int(values[0]), None)
            elif command == "uuid":
                self.ask_instance_id()
            elif command == "sync":
                self.start_sync(*values)
            else:
                with self.changed:
                    if command == "trace":
                        self.tracing = True
                    elif command == "brief":
                        self.brief = True
                    elif command == "version":
                        self.version = int(values[0])
                    elif command == "online":
                        self.servers_online = True
                    elif command == "empty":
                        self.empty_replies.add(int(values[0]))
                    elif command == "movies":
                        self.movie_pool = int(values[0])
                    elif command == "hold":
                        self.holding.add(int(values[0]))
                    elif command == "go":
                        self.holding.discard(int(values[0]))
                        self.changed.notify_all()
                    elif command == "bytes":
                        self.byte_replies[int(values[0])] = b"" if values[1] == "-" else bytes.fromhex(values[1])
                    elif command == "result":
                        code = int(values[1], 0)
                        self.results[int(values[0])] = code - (1 << 32) if code >= 1 << 31 else code
                    else:
                        raise WireError("unknown command %r" % line)
                self.emit("OK")


def serve_sync(listener, version, primary, locations, trace):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=answer_sync, args=(connection, version, primary, locations, trace),
                         daemon=True).start()


def answer_sync(connection, version, primary, locations, trace):
    """A sync service: version 122, primary host 104, sync server locations
    102 (and the address forms 118 and 124 with the same texts); any other
    request gets an empty reply. Version "close" closes the connection at the
    first request instead of answering."""
    answers = {122: lambda w: w.int(int(version)), 104: lambda w: w.text(primary),
               118: lambda w: w.text(primary), 102: lambda w: w.text(locations), 124: lambda w: w.text(locations)}
    with connection:
        while True:
            try:
                method, _ = receive_message(connection, CLIENT_SYNC_INTERFACE)
            except (WireError, OSError):
                return
            trace(method)
            if version == "close" or (method == 102 and locations == "close"):
                return
            writer = Writer()
            if method in answers:
                answers[method](writer)
                writer.int(0)
            send_message(connection, method + 1, bytes(writer.out), interface=CLIENT_SYNC_INTERFACE)


ENGINE_CB_INTERFACE = 0x4000
R_SERVER_HANDLES, R_MEDIA_OBJECT, R_MEDIA_OBJECTS = 0x9002, 0x9010, 0x9011
# The request bodies of the engine's callbacks, item kinds in order.
ENGINE_CALLBACKS = {
    400: ["int", "int", "text", "uint", "uint", "uint"],
    402: ["int", "int", "short", "short", "int64", "int64", "uint", "int"],
    404: ["int", "int", "text"],
    406: ["int", "text"],
    408: ["int", "text", "text"],
    412: ["int"],
    414: ["int", "int", "bool"],
    416: ["int"],
    418: ["int", "int", "uint", "int"],
    422: ["int", "int", "bool", "int", "int"],
    424: ["int"],
    426: ["int", "int", "text", "text", "uint", "text", "uint", "uint"],
    428: ["media"],
    430: ["int"],
    432: ["int", "int"],
    434: ["int", "int"],
    436: ["int", "text", "text", "uint", "uint"],
    438: ["int", "int"],
    440: ["int", "bool", "short"],
    444: ["int", "int", "int"],
    446: ["int", "text"],
}


def read_media_object(reader):
    reader.tag(R_MEDIA_OBJECT)
    return "%d:%d:%d:%s" % (reader.int(), reader.int(), reader.int(), reader.text())


def write_media_objects(writer, method):
    writer.tag(R_MEDIA_OBJECTS)
    writer.count(2)
    for n in (1, 2):
        writer.tag(R_MEDIA_OBJECT)
        writer.int(method * 10 + n)
        writer.int(n)
        writer.int(n + 2)
        writer.text("m%d.%d \u00e9.mxf" % (method, n))


def engine_reply(writer, method, handles):
    """The reply items before the result: numbers made from the reply's id and
    the item's position, so that the other side can tell them apart."""
    if method == 401:
        writer.int(4010)
    elif method == 417:
        writer.tag(R_SERVER_HANDLES)
        writer.ushort(handles[0])
        writer.ushort(handles[1])
    elif method == 427:
        writer.uint(4270)
        writer.uint(4271)
        writer.int(4272)
        write_media_objects(writer, method)
        writer.text("r427 \u00e9")
    elif method == 437:
        writer.int(4370)
        writer.uint(4371)
        writer.uint(4372)
        writer.uint(4373)
        write_media_objects(writer, method)
        writer.text("r437 \u00e9")


def engine_callbacks(port):
    connection = socket.create_connection(("127.0.0.1", port))
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    output = threading.Lock()
    state = threading.Lock()
    results, resets = {}, set()
    handles = [0, 0]

    def emit(line):
        with output:
            print(line, flush=True)

    def serve():
        while True:
            try:
                method, body = receive_message(connection, ENGINE_CB_INTERFACE)
                if method not in ENGINE_CALLBACKS:
                    raise WireError("no callback %d" % method)
                reader = Reader(body)
                values = [read_media_object(reader) if kind == "media" else getattr(reader, kind)()
                          for kind in ENGINE_CALLBACKS[method]]
                reader.end()
            except (WireError, OSError) as error:
                emit("BAD %s" % error)
                return
            emit("CB %d %s" % (method, "|".join(shown(value) for value in values)))
            with state:
                reset = method in resets
                resets.discard(method)
                result = results.pop(method, 0)
                answer = list(handles)
            if reset:
                # An abortive close: the engine's end sees the connection reset.
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                connection.close()
                return
            writer = Writer()
            engine_reply(writer, method + 1, answer)
            writer.int(result)
            send_message(connection, method + 1, bytes(writer.out), interface=ENGINE_CB_INTERFACE)

    emit("CONNECTED")
    threading.Thread(target=serve, daemon=True).start()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        with state:
            if words[0] == "result":
                code = int(words[2], 0)
                results[int(words[1])] = code - (1 << 32) if code >= 1 << 31 else code
            elif words[0] == "handles":
                handles[:] = [int(words[1]), int(words[2])]
            elif words[0] == "reset":
                resets.add(int(words[1]))
            else:
                raise WireError("unknown command %r" % line)
        emit("OK")



ENGINE_REQUEST_INTERFACE, ENGINE_REQUEST_PORT, ENGINE_CALLBACK_PORT = 0x3000, 60774, 60775
# The reply items of the callbacks that answer more than a result.
ENGINE_CALLBACK_REPLIES = {
    401: ["int"],
    417: ["handles"],
    427: ["uint", "uint", "int", "medias", "text"],
    437: ["int", "uint", "uint", "uint", "medias", "text"],
}


def write_engine_value(writer, kind, token, clip):
    if token == "@clip":
        token = str(clip)
    if kind == "media":
        clip_id, kind_id, track, mob = token.split(":", 3)
        writer.tag(R_MEDIA_OBJECT)
        writer.int(int(clip_id, 0))
        writer.int(int(kind_id, 0))
        writer.int(int(track, 0))
        writer.text(mob)
    elif kind == "text":
        writer.text(token)
    elif kind == "bool":
        writer.bool(token in ("1", "true"))
    else:
        getattr(writer, kind)(int(token, 0))


def read_engine_reply(reader, kind):
    if kind == "handles":
        reader.tag(R_SERVER_HANDLES)
        return "%d:%d" % (reader.ushort(), reader.ushort())
    if kind == "medias":
        reader.tag(R_MEDIA_OBJECTS)
        return "[%s]" % ",".join(read_media_object(reader) for _ in range(reader.count()))
    return getattr(reader, kind)()


class FakeEngine:
    """The engine's ends of both conversations, driven by commands."""

    def __init__(self, first_instance):
        self.requests, self.callbacks = listen_on_instance([ENGINE_REQUEST_PORT, ENGINE_CALLBACK_PORT],
                                                           first_instance)
        self.output = threading.Lock()
        self.state = threading.Lock()
        self.version = 62
        self.results, self.always = {}, {}
        self.script = []
        self.silent = False
        self.go = threading.Event()
        self.clip = 0

    def emit(self, line):
        with self.output:
            print(line, flush=True)

    def result_of(self, method):
        with self.state:
            return self.results.pop(method, self.always.get(method, 0))

    def run_callback(self, connection, method, tokens):
        writer = Writer()
        for kind, token in zip(ENGINE_CALLBACKS[method], tokens):
            write_engine_value(writer, kind, token, self.clip)
        send_message(connection, method, bytes(writer.out), interface=ENGINE_CB_INTERFACE)
        reply, body = receive_message(connection, ENGINE_CB_INTERFACE)
        if reply != method + 1:
            raise WireError("answer %d to callback %d" % (reply, method))
        reader = Reader(body)
        values = [read_engine_reply(reader, kind) for kind in ENGINE_CALLBACK_REPLIES.get(reply, [])]
        result = reader.int()
        reader.end()
        if reply == 401:
            self.clip = values[0]
        elif reply == 427:
            self.clip = values[2]
        values.append("0x%08x" % (result & 0xFFFFFFFF))
        self.emit("ANSWER %d %s" % (method, "|".join(shown(value) for value in values)))

    def transform(self, callback, reader):
        movie_type, source_movie, dest_movie = reader.enum(E_MOVIE_TYPE), reader.int(), reader.int()
        clip = reader.int()
        source, dest = read_record(reader, "srvrparam"), read_record(reader, "srvrparam")
        allow_mixed = reader.bool()
        reader.end()
        self.emit("REQ 302 %d|%d|%d|%d|%s|%s|%s" % (movie_type, source_movie, dest_movie, clip, source["file"],
                                                   dest["file"], shown(allow_mixed)))
        with self.state:
            script, self.script = self.script, []
            silent, self.silent = self.silent, False
        for step in script:
            if step[0] == "hold":
                self.emit("HELD")
                self.go.wait()
                self.go.clear()
            else:
                self.run_callback(callback, step[1], step[2])
        return not silent

    def answer(self, request, callback, method, body):
        reader = Reader(body)
        writer = Writer()
        if method == 306:
            reader.end()
            self.emit("REQ 306")
            with self.state:
                writer.int(self.version)
        elif method == 300:
            name, level = reader.text(), reader.uchar()
            reader.end()
            self.emit("REQ 300 %s|%d" % (name, level))
        elif method == 304:
            data = reader.bytes()
            reader.end()
            self.emit("REQ 304 %d" % len(data))
        elif method == 308:
            reader.end()
            self.emit("REQ 308")
            writer.tag(R_STRINGS)
            writer.count(0)
        elif method == 302:
            if not self.transform(callback, reader):
                return
        else:
            raise WireError("no request %d" % method)
        writer.int(self.result_of(method))
        send_message(request, method + 1, bytes(writer.out), interface=ENGINE_REQUEST_INTERFACE)

    def serve(self):
        while True:
            request, _ = self.requests.accept()
            self.callbacks.settimeout(10)
            try:
                callback, _ = self.callbacks.accept()
            except OSError:
                request.close()
                self.emit("CLOSED")
                continue
            for connection in (request, callback):
                connection.settimeout(None)
                connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.emit("ACCEPTED")
            try:
                while True:
                    method, body = receive_message(request, ENGINE_REQUEST_INTERFACE)
                    self.answer(request, callback, method, body)
            except (WireError, OSError) as error:
                if not isinstance(error, WireError) or "closed" not in str(error):
                    self.emit("BAD %s" % error)
            request.close()
            callback.close()
            self.emit("CLOSED")

    def run(self):
        self.emit("PORTS %d %d" % (port_of(self.requests), port_of(self.callbacks)))
        threading.Thread(target=self.serve, daemon=True).start()
        for words in commands():
            with self.state:
                if words[0] == "version":
                    self.version = int(words[1])
                elif words[0] in ("result", "always"):
                    code = int(words[2], 0)
                    code = code - (1 << 32) if code >= 1 << 31 else code
                    (self.results if words[0] == "result" else self.always)[int(words[1])] = code
                elif words[0] == "silent":
                    self.silent = True
                elif words[0] == "callback":
                    method = int(words[1])
                    if method not in ENGINE_CALLBACKS:
                        raise WireError("no callback %d" % method)
                    self.script.append(("callback", method, words[2:]))
                elif words[0] == "hold":
                    self.script.append(("hold",))
                elif words[0] == "go":
                    # Acknowledged first: the script's lines come after.
                    self.emit("OK")
                    self.go.set()
                    continue
                else:
                    raise WireError("unknown command %r" % " ".join(words))
            self.emit("OK")


# The control server's ends: its observer endpoint, its callback sender and
# its database-write client, each judged by the other end of the conversation.

DATABASE_INTERFACE, DATABASE_PORT = 0x6000, 60777


def request_value(kind, token):
    """A request item from its command token: numbers as they are, "true" or
    "false", bytes in hexadecimal, lists joined by commas ("-" for none), a
    publish item as name=hex."""
    if kind in ("int", "uint", "uchar", "short") or (isinstance(kind, tuple) and kind[0] == "enum"):
        return int(token, 0)
    if kind == "bool":
        return token == "true"
    if kind == "text":
        return token
    if kind == "bytes":
        return bytes.fromhex(token)
    items = [] if token == "-" else token.split(",")
    if kind == TEXTS:
        return items
    if kind == ("vector", "int"):
        return [int(item) for item in items]
    if kind == ("blobs",):
        return [(name, bytes.fromhex(content)) for name, content in (item.split("=") for item in items)]
    raise WireError("no request value for %r" % (kind,))


def brief_server(server):
    """A server as its id and name, then what only some forms carry."""
    text = "%d:%s" % (server["serverID"], server["strName"])
    for field in ("strDrainName", "m_serverAttributes", "metadataOutputMode"):
        if field in server:
            text += ":%s=%s" % (field, server[field])
    return text + ":volumes=%d" % len(server["volumeDeque"])


def brief(kind, value):
    """An item read from a reply or a callback, in one word."""
    if kind == MOVIE:
        return "movie:%d:%s:clips=%d" % (value["movieID"], value["name"], len(value["clips"]))
    if kind == CLIP:
        return "clip:%d:%d:%s" % (value["clipID"], value["movieID"], value["name"])
    if kind == MOVIES:
        return "[%s]" % ",".join(brief(MOVIE, movie) for movie in value)
    if kind == URNS:
        return "[%s]" % ",".join("%d:%s" % (urn["type"], urn["urn"]) for urn in value)
    if kind == PRIORITIES:
        return "[%s]" % ",".join("%d:%d:%d" % (p["movieID"], p["rank"], p["highPriority"]) for p in value)
    if kind in SERVER_FORMS:
        return "[%s]" % ",".join(brief_server(server) for server in value)
    if kind in (TEXTS, ("vector", "text")):
        return "[%s]" % ",".join(value)
    return shown(value)


def receive_or_closed(sock, interface):
    """The next message, or None when the other end closed the connection
    before sending one."""
    try:
        first = sock.recv(1)
    except ConnectionResetError:
        return None
    if not first:
        return None
    magic, got_interface, method, length = HEADER.unpack(first + receive_exactly(sock, HEADER.size - 1))
    if magic != MAGIC or got_interface != interface:
        raise WireError("header magic 0x%04x interface 0x%04x" % (magic, got_interface))
    return method, receive_exactly(sock, length)


def commands():
    """The words of each command on standard input (split as a shell splits
    them), until "quit" or the end of the input."""
    for line in sys.stdin:
        words = shlex.split(line)
        if not words:
            continue
        if words[0] == "quit":
            return
        yield words


def observer_exchange(sock, words):
    """One observer request from a command's words ("request ID TOKEN..." or
    "detail ID TOKEN...") sent on the connection; the line that shows its
    reply."""
    method = int(words[1])
    request, reply = OBSERVER_REQUESTS[method]
    if len(words) - 2 != len(request):
        raise WireError("request %d takes %d values" % (method, len(request)))
    writer = Writer()
    for kind, token in zip(request, words[2:]):
        write_value(writer, kind, request_value(kind, token))
    try:
        send_message(sock, method, bytes(writer.out), interface=OBSERVER_INTERFACE)
        answer = receive_or_closed(sock, OBSERVER_INTERFACE)
    except (BrokenPipeError, ConnectionResetError):
        answer = None
    if answer is None:
        return "CLOSED"
    got, body = answer
    if got != method + 1:
        raise WireError("reply %d to request %d" % (got, method))
    reader = Reader(body)
    values = [read_value(reader, kind) for kind in reply]
    result = "0x%08x" % (reader.int() & 0xFFFFFFFF)
    reader.end()
    if words[0] == "detail":
        lines = []
        for index, value in enumerate(values):
            flatten(str(index), value, lines)
        return "DETAIL %d %s|%s" % (got, ";".join(lines), result)
    items = [brief(kind, value) for kind, value in zip(reply, values)]
    items.append(result)
    return "REPLY %d %s" % (got, "|".join(items))


def observer_client(port):
    """A client of the observer endpoint: each "request ID TOKEN..." (tokens
    as request_value reads them, quoted like a shell's words) sends the request
    made from the table OBSERVER_REQUESTS and prints the reply read by the
    same table: "REPLY <id> <items in brief joined by |>|<result in hex>", or
    "CLOSED" when the endpoint closed the connection instead. "detail ID
    TOKEN..." prints every field of the reply instead: "DETAIL <id> <item
    index>.<field>=<value> joined by ;|<result in hex>"."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    print("CONNECTED", flush=True)
    fetched = None
    for words in commands():
        if words[0] not in ("request", "detail"):
            raise WireError("unknown command %r" % " ".join(words))
        print(observer_exchange(sock, words), flush=True)
    sock.close()


class CallbackReader:
    """A client's callback end on a connected socket: a thread reads every
    callback by the table CALLBACKS and emits "CB <id> <body in hex> <items in
    brief joined by |>" for it. Message 232 must be empty; it is emitted as
    "ASK 232" and answered by 233 with the oldest answer queued (None: not
    answered). "ENDED" when the other end closes the connection; "BAD ..."
    when what came does not read."""

    def __init__(self, sock, emit, answers=()):
        self.sock = sock
        self.emit = emit
        self.state = threading.Condition()
        self.answers = list(answers)
        self.received = []
        self.closing = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def start(self):
        self.thread.start()

    def queue_answer(self, text):
        with self.state:
            self.answers.append(text)

    def serve(self):
        while True:
            try:
                message = receive_or_closed(self.sock, CALLBACK_INTERFACE)
                if message is None:
                    if not self.closing.is_set():
                        self.emit("ENDED")
                    return
                method, body = message
                if method == 232:
                    self.answer_instance_id(body)
                    continue
                if method not in CALLBACKS:
                    raise WireError("no callback %d" % method)
                reader = Reader(body)
                items = [brief(kind, read_value(reader, kind)) for kind in CALLBACKS[method]]
                reader.end()
                self.emit("CB %d %s %s" % (method, body.hex(), "|".join(items)))
                with self.state:
                    self.received.append(method)
                    self.state.notify_all()
            except (WireError, OSError) as error:
                self.emit("BAD %s" % error)
                return

    def answer_instance_id(self, body):
        if body:
            raise WireError("232 with a body of %d bytes" % len(body))
        self.emit("ASK 232")
        with self.state:
            answer = self.answers.pop(0) if self.answers else None
        if answer is not None:
            writer = Writer()
            writer.text(answer)
            send_message(self.sock, 233, bytes(writer.out), interface=CALLBACK_INTERFACE)

    def await_callback(self, method, seconds):
        """Waits for a callback of the id that no earlier wait took; True
        when it came in time."""
        with self.state:
            if not self.state.wait_for(lambda: method in self.received, seconds):
                return False
            self.received.remove(method)
            return True

    def close(self):
        # The reading thread sees the shutdown as the end of the connection
        # (closing the socket under it would make it report a bad descriptor
        # instead), one this end asked for.
        self.closing.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join()
        self.sock.close()


def printer():
    """A print to standard output that whole lines from several threads
    share."""
    output = threading.Lock()

    def emit(line):
        with output:
            print(line, flush=True)

    return emit


def callback_client(port, first_answers=()):
    """A client's callback end: connects, prints "CONNECTED" and reads every
    callback as CallbackReader does, answering 232 with the oldest of the
    first answers, then with the text of the oldest "answer TEXT" command, or
    not at all when none is left or after "silent". Commands, each answered
    by one line:
      answer TEXT   the next 232 is answered with TEXT ('' for none) -> OK
      silent        the next 232 gets no answer                      -> OK
      close         closes the connection                            -> CLOSED
      quit"""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    emit = printer()
    reader = CallbackReader(sock, emit, first_answers)
    emit("CONNECTED")
    reader.start()
    for words in commands():
        if words[0] == "close":
            reader.close()
            emit("CLOSED")
            continue
        if words[0] == "answer":
            reader.queue_answer(words[1])
        elif words[0] == "silent":
            reader.queue_answer(None)
        else:
            raise WireError("unknown command %r" % " ".join(words))
        emit("OK")


CLIENT_SYNC_VERSION = 53


def client_sync_text(sock, method):
    """The text of a client-sync reply (103, 105 and the like); WireError
    when the request fails."""
    reply = sync_request(sock, CLIENT_SYNC_INTERFACE, method, [])
    if reply is None:
        raise WireError("the sync service closed the connection at %d" % method)
    got, body = reply
    reader = Reader(body)
    if got != method + 1:
        raise WireError("reply %d to request %d" % (got, method))
    value = reader.int() if method == 122 else reader.text()
    result = reader.int()
    reader.end()
    if result != 0:
        raise WireError("request %d answered 0x%08x" % (method, result & 0xFFFFFFFF))
    return value


def host_and_port(text, default_port):
    host, _, port = text.rpartition(":")
    return (host, int(port)) if host and port.isdigit() else (text, default_port)


def observer_session(sync_port, workstation):
    """A desktop client's session, its start-up as the client makes it: the
    sync service asked for its version, the primary control server and the
    sync servers, both connections to the control server, registration
    under a new instance id; then commands (see the module's text)."""
    emit = printer()
    instance = (sync_port - CLIENT_SYNC_PORT) // 16
    with socket.create_connection(("127.0.0.1", sync_port)) as sync:
        version = client_sync_text(sync, 122)
        if version != CLIENT_SYNC_VERSION:
            raise WireError("sync interface version %d, not %d" % (version, CLIENT_SYNC_VERSION))
        primary = client_sync_text(sync, 104)
        emit("PRIMARY %s" % primary)
        emit("SYNC-SERVERS %s" % client_sync_text(sync, 102))
    host, port = host_and_port(primary, OBSERVER_PORT + 16 * instance)
    requests = socket.create_connection((host, port))
    requests.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    callbacks = socket.create_connection((host, port + 1))
    callbacks.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    instance_id = "{%s}" % uuid.uuid1()
    reader = CallbackReader(callbacks, emit, [instance_id])
    reader.start()
    emit("CONNECTED %s:%d %s" % (host, port, instance_id))
    emit(observer_exchange(requests, ["request", "196", workstation, instance_id]))
    for words in commands():
        if words[0] in ("request", "detail"):
            emit(observer_exchange(requests, words))
        elif words[0] == "await":
            method = int(words[1])
            came = reader.await_callback(method, float(words[2]) if len(words) > 2 else 60)
            emit("%s %d" % ("AWAITED" if came else "TIMEOUT", method))
        else:
            raise WireError("unknown command %r" % " ".join(words))
    requests.close()
    reader.close()


def sync_database(first_instance):
    """The sync service's database-write endpoint: listens on 127.0.0.1 at
    the port of base 60777 of the first free instance from FIRST_INSTANCE
    on, prints "PORT <n>", and serves one connection after another. Each
    request is printed as "REQ <id> <body in hex>", then 100 as "SQL <result
    item> <length> <statement>" and 132 as "BATCH <result item> <count>
    <statements joined by |>", and answered with id + 1 and a result, 0
    unless a command says otherwise. Commands, each answered by "OK":
      result ID CODE      the next reply to ID carries this result (and what
                          it carried is not applied)
      reply-as ID OTHER   the next reply to ID goes out under id OTHER
      delay ID MS         the next request ID is run and answered MS
                          milliseconds after it came, as a slow service would
      apply FILE          from now on each statement is also run on the
                          SQLite file FILE, a batch in one transaction, as the
                          sync service does: a statement or batch that fails
                          there is answered 0x80806010 and leaves nothing
      quit"""
    (listener,) = listen_on_instance([DATABASE_PORT], first_instance)
    output = threading.Lock()
    state = threading.Lock()
    results, reply_ids, delays = {}, {}, {}
    applying = {}

    def apply(statements):
        database = applying.get("db")
        if database is None:
            return 0
        try:
            database.execute("BEGIN")
            for statement in statements:
                database.execute(statement)
            database.execute("COMMIT")
            return 0
        except sqlite3.Error as error:
            emit("APPLY-FAILED %s" % error)
            if database.in_transaction:
                database.execute("ROLLBACK")
            return 0x80806010 - (1 << 32)

    def emit(line):
        with output:
            print(line, flush=True)

    def serve():
        while True:
            connection, _ = listener.accept()
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with connection:
                while True:
                    try:
                        message = receive_or_closed(connection, DATABASE_INTERFACE)
                        if message is None:
                            break
                        method, body = message
                        emit("REQ %d %s" % (method, body.hex()))
                        reader = Reader(body)
                        if method == 100:
                            statement = reader.text()
                            emit("SQL %d %d %s" % (reader.int(), len(statement), statement))
                            statements = [statement]
                        elif method == 132:
                            batch = [reader.text() for _ in range(reader.int())]
                            emit("BATCH %d %d %s" % (reader.int(), len(batch), "|".join(batch)))
                            statements = batch
                        else:
                            raise WireError("no request %d" % method)
                        reader.end()
                    except (WireError, OSError) as error:
                        emit("BAD %s" % error)
                        break
                    with state:
                        delay = delays.pop(method, 0)
                    time.sleep(delay / 1000)
                    with state:
                        result = results.pop(method, None)
                        reply_id = reply_ids.pop(method, method + 1)
                        if result is None:
                            result = apply(statements)
                    writer = Writer()
                    writer.int(result)
                    send_message(connection, reply_id, bytes(writer.out), interface=DATABASE_INTERFACE)

    emit("PORT %d" % port_of(listener))
    threading.Thread(target=serve, daemon=True).start()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        with state:
            if words[0] == "result":
                code = int(words[2], 0)
                results[int(words[1])] = code - (1 << 32) if code >= 1 << 31 else code
            elif words[0] == "reply-as":
                reply_ids[int(words[1])] = int(words[2])
            elif words[0] == "delay":
                delays[int(words[1])] = int(words[2])
            elif words[0] == "apply":
                applying["db"] = sqlite3.connect(line.split(None, 1)[1].strip(), timeout=5,
                                                 isolation_level=None, check_same_thread=False)
            else:
                raise WireError("unknown command %r" % line)
        emit("OK")


SYNC_PEERS_INTERFACE, SYNC_PEERS_PORT = 0x7000, 60778
ROLE_SECONDARY = 2
# The request bodies of the sync service's conversations, item kinds in order
# ("list": an int count, then that many texts), by interface and id.
SYNC_REQUESTS = {
    DATABASE_INTERFACE: {100: ["text", "int"], 132: ["list", "int"]},
    SYNC_PEERS_INTERFACE: {100: ["text", "int"], 108: [], 110: ["uint64", "int"], 112: [], 114: [], 116: [],
                           122: [], 127: ["text", "int"], 132: ["list", "int"]},
    CLIENT_SYNC_INTERFACE: {102: [], 104: [], 118: [], 120: [], 122: [], 124: [], 126: []},
}
SYNC_REPLIES = {
    DATABASE_INTERFACE: {101: ["int"], 133: ["int"]},
    SYNC_PEERS_INTERFACE: {101: ["int"], 109: ["int"], 111: ["uint64", "int", "int"], 113: ["int"],
                           115: ["bytes", "int"], 117: ["int"], 123: ["int", "int"], 128: [], 133: ["int"]},
    CLIENT_SYNC_INTERFACE: {103: ["text", "int"], 105: ["text", "int"], 119: ["text", "int"],
                            121: ["text", "int"], 123: ["int", "int"], 125: ["text", "int"]},
}


def signed(code):
    code = int(code, 0)
    return code - (1 << 32) if code >= 1 << 31 else code


def write_items(writer, kinds, args):
    """The items of a request body from its arguments: a list takes every
    argument before the last one (the trailing result)."""
    args = list(args)
    for kind in kinds:
        if kind == "list":
            items, args = args[:-1], args[-1:]
            writer.int(len(items))
            for item in items:
                writer.text(item)
        elif kind == "text":
            writer.text(args.pop(0))
        elif kind == "int":
            writer.int(signed(args.pop(0)))
        elif kind == "uint64":
            writer.uint64(int(args.pop(0), 0))
        else:
            raise WireError("no kind %r" % kind)
    if args:
        raise WireError("arguments left over: %r" % args)


def read_items(reader, kinds):
    values = []
    for kind in kinds:
        if kind == "text":
            # One line a reply: a line end inside a text is shown as \n.
            values.append(reader.text().replace("\n", "\\n"))
        elif kind == "int":
            values.append(str(reader.int()))
        elif kind == "uint64":
            values.append(str(reader.uint64()))
        elif kind == "bytes":
            values.append("%dB" % len(reader.bytes()))
        elif kind == "list":
            values.append("|".join(reader.text() for _ in range(reader.int())))
        else:
            raise WireError("no kind %r" % kind)
    reader.end()
    return values


def sync_request(sock, interface, method, args):
    """Sends one request; the reply's id and body, or None when the
    connection ended first."""
    writer = Writer()
    # An id outside the table goes with an empty body.
    write_items(writer, SYNC_REQUESTS[interface].get(method, []), args)
    try:
        send_message(sock, method, bytes(writer.out), interface=interface)
    except (BrokenPipeError, ConnectionResetError):
        # Closed by the other end before the request could go.
        return None
    return receive_or_closed(sock, interface)


def sync_client(interface, port, source):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if source:
        sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    print("CONNECTED", flush=True)
    fetched = None
    for words in commands():
        try:
            if words[0] == "request":
                method = int(words[1])
                reply = sync_request(sock, interface, method, words[2:])
                if reply is None:
                    print("CLOSED", flush=True)
                    continue
                reply_id, body = reply
                print("REPLY %d %s" % (reply_id, body.hex()), flush=True)
                kinds = SYNC_REPLIES[interface].get(reply_id)
                values = "|".join(read_items(Reader(body), kinds)) if kinds is not None else "?"
                print("VALUES %d %s" % (reply_id, values), flush=True)
            elif words[0] == "fetch":
                fetch_database(sock, words[1])
            elif words[0] == "fetch-begin":
                fetched = fetch_database(sock, words[1], first_chunk_only=True)
            elif words[0] == "fetch-end":
                fetch_database(sock, None, resume=fetched)
            elif words[0] == "stream":
                rate, batch = (float(words[3]), int(words[4])) if len(words) == 5 else (0, 1)
                stream_writes(sock, interface, int(words[1]), words[2], rate, batch)
            else:
                raise WireError("unknown command %r" % " ".join(words))
        except (WireError, OSError) as error:
            print("BAD %s" % error, flush=True)
    sock.close()


def stream_writes(sock, interface, count, text, rate=0, batch=1):
    """Numbered writes one after another, as a control server makes them:
    single statements, and with a batch above 1 every fourth request a
    transaction of that many; at most rate requests a second (0: no limit)."""
    n, request = 1, 0
    start = time.monotonic()
    while n <= count:
        numbers = list(range(n, min(n + (batch if request % 4 == 3 else 1), count + 1)))
        statements = [text.replace("{n}", str(k)) for k in numbers]
        if rate > 0:
            time.sleep(max(0.0, start + request / rate - time.monotonic()))
        try:
            if len(statements) == 1:
                reply = sync_request(sock, interface, 100, [statements[0], "0"])
            else:
                reply = sync_request(sock, interface, 132, statements + ["0"])
        except OSError:
            reply = None
        if reply is None:
            print("CLOSED %d" % n, flush=True)
            return
        result = read_items(Reader(reply[1]), ["int"])[0]
        for k in numbers:
            print("ACK %d %s" % (k, result), flush=True)
        n += len(numbers)
        request += 1
    print("DONE", flush=True)


def fetch_database(sock, path, first_chunk_only=False, resume=None):
    """A backup's copy of the primary's database file; with first_chunk_only
    it stops after the first chunk and returns the open file, which resume
    takes to go on with the copy."""
    def result_of(method):
        reply = sync_request(sock, SYNC_PEERS_INTERFACE, method, [])
        if reply is None:
            raise WireError("connection closed at %d" % method)
        return reply

    out = resume
    if out is None:
        _, body = result_of(112)
        print("START %d" % Reader(body).int(), flush=True)
        out = open(path, "wb")
    while True:
        _, body = result_of(114)
        reader = Reader(body)
        chunk = reader.bytes()
        result = reader.int()
        print("CHUNK %d %d" % (len(chunk), result), flush=True)
        if result not in (0, 38):
            break
        out.write(chunk)
        if result == 38:
            break
        if first_chunk_only:
            return out
    out.close()
    _, body = result_of(116)
    print("END %d" % Reader(body).int(), flush=True)
    return None


E_PENDING = 0x8000000A - (1 << 32)
COPY_CHUNK = 8192


def sync_backup(first_instance):
    (listener,) = listen_on_instance([SYNC_PEERS_PORT], first_instance)
    output = threading.Lock()
    state = threading.Lock()
    settings = {"role": ROLE_SECONDARY, "time": 0, "file": None, "pending": 0, "at_end": None}
    results = {}
    link = {"sock": None}

    def emit(line):
        with output:
            print(line, flush=True)

    def answer(connection):
        copy = {"file": None}
        with connection:
            while True:
                try:
                    message = receive_or_closed(connection, SYNC_PEERS_INTERFACE)
                    if message is None:
                        break
                    method, body = message
                    emit("REQ %d %s" % (method, body.hex()))
                    reader = Reader(body)
                    writer = Writer()
                    with state:
                        result = results.pop(method, 0)
                        role, time_ = settings["role"], settings["time"]
                    if method == 127:
                        emit("RECIPROCAL %s" % reader.text())
                        reader.int()
                    elif method == 110:
                        emit("NEGOTIATE %d %d" % (reader.uint64(), reader.int()))
                        writer.uint64(time_)
                        writer.int(role)
                    elif method == 100:
                        emit("SQL %s" % reader.text())
                        reader.int()
                    elif method == 132:
                        batch = [reader.text() for _ in range(reader.int())]
                        reader.int()
                        emit("BATCH %d %s" % (len(batch), "|".join(batch)))
                    elif method == 112 and result == 0:
                        with state:
                            pending = settings["pending"] > 0
                            settings["pending"] -= 1 if pending else 0
                            path = settings["file"]
                        if pending:
                            result = E_PENDING
                        elif path is not None:
                            copy["file"] = open(path, "rb")
                    elif method == 114:
                        chunk = copy["file"].read(COPY_CHUNK) if copy["file"] else b""
                        if copy["file"] and result == 0 and len(chunk) < COPY_CHUNK:
                            result = 38
                        writer.bytes(chunk)
                        if copy["file"]:
                            emit("COPY %d %d" % (len(chunk), result))
                    elif method == 116 and copy["file"]:
                        copy["file"].close()
                        copy["file"] = None
                        with state:
                            held, settings["at_end"] = settings["at_end"], None
                        if held is not None:
                            forward(held)
                    elif method == 122:
                        writer.int(55)
                    reader.end()
                    if method != 127:
                        writer.int(result)
                    send_message(connection, method + 1, bytes(writer.out), interface=SYNC_PEERS_INTERFACE)
                except (WireError, OSError) as error:
                    emit("BAD %s" % error)
                    break
        emit("CLOSED")

    def serve():
        while True:
            connection, _ = listener.accept()
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            emit("ACCEPTED")
            threading.Thread(target=answer, args=(connection,), daemon=True).start()

    def on_link(method, args, kinds):
        """One request on the link and the values of its reply, or None when
        the link is closed."""
        reply = sync_request(link["sock"], SYNC_PEERS_INTERFACE, method, args) if link["sock"] else None
        return read_items(Reader(reply[1]), kinds) if reply else None

    def forward(statement):
        values = on_link(100, [statement, "0"], ["int"])
        emit("FORWARDED %s" % (values[0] if values else "CLOSED"))

    def negotiate():
        with state:
            role, time_ = settings["role"], settings["time"]
        values = on_link(110, [str(time_), str(role)], ["uint64", "int", "int"])
        emit("LINKED %s" % (" ".join(values) if values else "CLOSED"))

    fetched = {"out": None}

    def fetch_chunk():
        """One 114 on the link into the copy; its result, or None."""
        reply = sync_request(link["sock"], SYNC_PEERS_INTERFACE, 114, []) if link["sock"] else None
        if reply is None:
            emit("CHUNK CLOSED")
            return None
        reader = Reader(reply[1])
        chunk = reader.bytes()
        result = reader.int()
        emit("CHUNK %d %d" % (len(chunk), result))
        if result in (0, 38):
            fetched["out"].write(chunk)
        return result

    emit("PORT %d" % port_of(listener))
    threading.Thread(target=serve, daemon=True).start()
    for words in commands():
        if words[0] == "link":
            if link["sock"]:
                link["sock"].close()
            link["sock"] = socket.create_connection(("127.0.0.1", int(words[1])))
            link["sock"].setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            on_link(127, [words[2], "0"], [])
            negotiate()
            continue
        if words[0] == "negotiate":
            negotiate()
            continue
        if words[0] == "forward":
            forward(" ".join(words[1:]))
            continue
        if words[0] == "copy-begin":
            fetched["out"] = open(words[1], "wb")
            values = on_link(112, [], ["int"])
            emit("START %s" % (values[0] if values else "CLOSED"))
            fetch_chunk()
            continue
        if words[0] == "copy-finish":
            while fetch_chunk() == 0:
                pass
            fetched["out"].close()
            values = on_link(116, [], ["int"])
            emit("END %s" % (values[0] if values else "CLOSED"))
            continue
        with state:
            if words[0] == "role":
                settings["role"] = int(words[1])
            elif words[0] == "time":
                settings["time"] = int(words[1])
            elif words[0] == "result":
                results[int(words[1])] = signed(words[2])
            elif words[0] == "file":
                settings["file"] = words[1]
            elif words[0] == "pending":
                settings["pending"] = int(words[1])
            elif words[0] == "forward-at-end":
                settings["at_end"] = " ".join(words[1:])
            else:
                raise WireError("unknown command %r" % " ".join(words))
        emit("OK")


PARTIAL_LARGE_BODY = 200 << 20


def partial_message(part):
    """The start of message 500 that a peer sends before it stops."""
    if part == "header":
        return HEADER.pack(MAGIC, INTERFACE, 500, 100)[:6]
    if part == "body":
        return HEADER.pack(MAGIC, INTERFACE, 500, 100) + bytes(range(40))
    if part == "large":
        return HEADER.pack(MAGIC, INTERFACE, 500, PARTIAL_LARGE_BODY) + bytes(64 << 10)
    raise WireError("no part %r" % part)


def wait_closed(sock):
    """Reads (and drops) until the other end closes the connection."""
    while True:
        try:
            if not sock.recv(4096):
                return
        except ConnectionResetError:
            return


def partial(port, part, end):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(partial_message(part))
    print("SENT", flush=True)
    if end == "close":
        sock.close()
        return
    wait_closed(sock)
    print("CLOSED", flush=True)
    sock.close()


def trickle(port, gap_ms):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    body = bytes(range(10))
    for byte in HEADER.pack(MAGIC, INTERFACE, 500, len(body)) + body:
        sock.sendall(bytes([byte]))
        time.sleep(gap_ms / 1000.0)
    method, reply = receive_message(sock)
    print("REPLY %d %s" % (method, reply.hex()), flush=True)
    sock.close()


def connect_all(port, count, limit=10.0):
    """COUNT connections to 127.0.0.1:PORT begun at once, so that a listener
    that takes one at a time shows it; the connected sockets (blocking again)
    and how many failed or took longer than LIMIT seconds."""
    pending = {}
    failed = 0
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        if sock.connect_ex(("127.0.0.1", port)) in (0, errno.EINPROGRESS):
            pending[sock.fileno()] = sock
        else:
            sock.close()
            failed += 1
    poller = select.poll()
    for fd in pending:
        poller.register(fd, select.POLLOUT)
    connected = []
    deadline = time.monotonic() + limit
    while pending and time.monotonic() < deadline:
        for fd, _ in poller.poll(max(1, int((deadline - time.monotonic()) * 1000))):
            poller.unregister(fd)
            sock = pending.pop(fd)
            if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                sock.setblocking(True)
                connected.append(sock)
            else:
                sock.close()
                failed += 1
    for sock in pending.values():
        sock.close()
    return connected, failed + len(pending)


def hold(port, interface, count, send, body):
    message = HEADER.pack(MAGIC, interface, 500, body)
    message = (message + bytes(max(0, send - len(message))))[:send]
    soft, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 64 if most == resource.RLIM_INFINITY else min(most, count + 64)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), most))
    connections, failed = connect_all(port, count)
    cut = [failed]
    lock = threading.Lock()

    def push(sock):
        try:
            sock.sendall(message)
        except OSError:
            with lock:
                cut[0] += 1

    threads = []
    for sock in connections:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if not message:
            continue
        if send > 64 << 10:
            threads.append(threading.Thread(target=push, args=(sock,), daemon=True))
            threads[-1].start()
        else:
            push(sock)
    for thread in threads:
        thread.join()
    print("HELD %d %d" % (len(connections), cut[0]), flush=True)
    for _ in commands():
        pass
    for sock in connections:
        sock.close()


def main(args):
    if len(args) == 3 and args[0] == "serve":
        serve(int(args[1]), int(args[2]))
    elif len(args) == 4 and args[0] == "partial" and args[3] in ("silent", "close"):
        partial(int(args[1]), args[2], args[3])
    elif len(args) == 6 and args[0] == "hold":
        hold(int(args[1]), int(args[2], 0), int(args[3]), int(args[4]), int(args[5]))
    elif len(args) == 3 and args[0] == "trickle":
        trickle(int(args[1]), int(args[2]))
    elif len(args) == 2 and args[0] == "engine-callbacks":
        engine_callbacks(int(args[1]))
    elif len(args) == 2 and args[0] == "engine":
        FakeEngine(int(args[1])).run()
    elif len(args) == 2 and args[0] == "observer-client":
        observer_client(int(args[1]))
    elif len(args) == 3 and args[0] == "observer-session":
        observer_session(int(args[1]), args[2])
    elif len(args) >= 2 and args[0] == "callback-client":
        callback_client(int(args[1]), args[2:])
    elif len(args) == 2 and args[0] == "sync-database":
        sync_database(int(args[1]))
    elif len(args) in (3, 4) and args[0] == "sync-client":
        sync_client(int(args[1], 0), int(args[2]), args[3] if len(args) == 4 else None)
    elif len(args) == 2 and args[0] == "sync-backup":
        sync_backup(int(args[1]))
    elif len(args) == 2 and args[0] == "control":
        FakeControlServer(int(args[1])).run()
    elif len(args) == 4 and args[0] == "client":
        with open(args[2], encoding="utf-8", newline="") as f:
            vslist = f.read()
        with open(args[3], encoding="utf-8", newline="") as f:
            attributes = f.read()
        client(int(args[1]), vslist, attributes)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
