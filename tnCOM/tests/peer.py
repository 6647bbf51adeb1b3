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
"""
import socket
import struct
import sys
import time

MAGIC = 0x6E74
INTERFACE = 0x3000
HEADER = struct.Struct("<HHHI")

T_BOOL, T_USHORT, T_ULONG, T_ULONGLONG = 0x0001, 0x0012, 0x0013, 0x0014
T_INT, T_LONGLONG, T_STRING = 0x0016, 0x0017, 0x0020
E_MOVIE_TYPE, E_TRANSFER_STATUS, E_TIMECODE_STD = 0x8001, 0x8002, 0x8003
E_SERVER_TYPE, E_SERVER_STATUS, E_OUTPUT_TYPE, E_AUTO_TRANSFER = 0x8004, 0x8005, 0x8006, 0x8007
E_TRANSPORT, E_URN_TYPE, E_VALIDATION = 0x8009, 0x800A, 0x800D
E_ARCHIVE_SOURCE, E_ARCHIVE_TYPE = 0x800F, 0x8010
R_SRVRPARAM, R_CLIP, R_CLIPS, R_MOVIE = 0x9001, 0x9004, 0x9005, 0x9006
R_VOLUMES, R_VSLIST, R_LOGIN, R_PLUGIN, R_PLUGINS = 0x9009, 0x9012, 0x9014, 0x9015, 0x9016
R_ATTRIBUTES, R_SERVERS, R_SERVER, R_VOLUME = 0x9017, 0x9018, 0x9019, 0x9020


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

    def ushort(self, value):
        self._item(T_USHORT, "<H", value)

    def uint(self, value):
        self._item(T_ULONG, "<I", value)

    def uint64(self, value):
        self._item(T_ULONGLONG, "<Q", value)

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

    def ushort(self):
        return self._item(T_USHORT, "<H")

    def uint(self):
        return self._item(T_ULONG, "<I")

    def uint64(self):
        return self._item(T_ULONGLONG, "<Q")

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


def receive_message(sock):
    magic, interface, method, length = HEADER.unpack(receive_exactly(sock, HEADER.size))
    if magic != MAGIC or interface != INTERFACE:
        raise WireError("header magic 0x%04x interface 0x%04x" % (magic, interface))
    return method, receive_exactly(sock, length)


def send_message(sock, method, body, bytewise_header=False):
    header = HEADER.pack(MAGIC, INTERFACE, method, len(body))
    if bytewise_header:
        # Each byte its own segment: the receiver must put the header together.
        for byte in header:
            sock.sendall(bytes([byte]))
            time.sleep(0.002)
    else:
        sock.sendall(header)
    sock.sendall(body)


def serve(base_port, first_instance):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    for instance in range(first_instance, (65535 - base_port) // 16 + 1):
        port = base_port + 16 * instance
        try:
            listener.bind(("127.0.0.1", port))
            break
        except OSError:
            continue
    else:
        raise WireError("no free port")
    listener.listen(1)
    print("PORT %d" % port, flush=True)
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


def movie_of_the_peer():
    clips = [dict(clipID=7000 + n, movieID=7001, volumeID=12, name="Clip %d \u00e9" % n, internalID="c%d" % n,
                  videoTypeName="DNxHD 120", created=1700000000000 + n, duration=750 * n, bytesPerFrame=606208,
                  status=n, errorCode=-n, relocatable=n == 2, relocatedWorkstationID=4, last=False)
             for n in (1, 2)]
    return dict(kind=2, movieID=7001, volumeID=12, name="Peer movie \U0001F3AC", internalID="int-7001",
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


def main(args):
    if len(args) == 3 and args[0] == "serve":
        serve(int(args[1]), int(args[2]))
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
