#!/usr/bin/env python3
"""Writes the small AAF files the AAF reader's tests open (python3's standard
library only): a compound file of 512- or 4096-byte sectors (FAT, mini FAT and
mini stream, a balanced directory tree) holding AAF's stored objects (a
storage per object with its class id and "properties" stream, strong
references as sub-storages, vectors and sets as index streams, weak
references by key, private properties defined in the meta-dictionary).

    python3 aaf_writer.py KIND OUTPUT

KIND: composition (a sequence with timecode, picture, sound, marker and
"Segmentation" tracks, its master and file mobs with network locators),
composition4k (the same in 4096-byte sectors), master (a master mob and its
file mobs only), plain (a compound file that holds no AAF objects), deep (a
picture track of sequences nested 400 deep), or one of the reader's
scenarios (see scenario(): frame rates, sound and picture tracks, markers,
sub-clips, mob selection, master mobs, timecode searches, descriptors and
locators).
"""
import struct
import sys

# --- identifiers -----------------------------------------------------------


def auid(text):
    """An AUID's stored bytes (little-endian fields) from "{8-4-4-4-12}"."""
    digits = text.strip("{}").replace("-", "")
    d1, d2, d3 = int(digits[0:8], 16), int(digits[8:12], 16), int(digits[12:16], 16)
    return struct.pack("<IHH", d1, d2, d3) + bytes.fromhex(digits[16:32])


def class_id(number):
    return auid("{0D010101-0101-%02X00-060E-2B3402060101}" % number)


CLASS = {name: class_id(number) for name, number in {
    "Component": 0x02, "Segment": 0x03, "EssenceGroup": 0x05, "CommentMarker": 0x08, "Filler": 0x09,
    "OperationGroup": 0x0A, "NestedScope": 0x0B, "Pulldown": 0x0C, "ScopeReference": 0x0D, "Selector": 0x0E,
    "Sequence": 0x0F, "SourceClip": 0x11, "Timecode": 0x14, "Transition": 0x17, "ContentStorage": 0x18,
    "DataDefinition": 0x1B, "Dictionary": 0x22, "CDCIDescriptor": 0x28, "DigitalImageDescriptor": 0x27,
    "WAVEDescriptor": 0x2C, "TapeDescriptor": 0x2E, "Header": 0x2F, "NetworkLocator": 0x32, "TextLocator": 0x33,
    "Mob": 0x34, "CompositionMob": 0x35, "MasterMob": 0x36, "SourceMob": 0x37, "EventMobSlot": 0x39,
    "TimelineMobSlot": 0x3B, "TaggedValue": 0x3F}.items()}
META_CLASS_DEF = auid("{0D010101-0201-0000-060E-2B3402060101}")
META_PROPERTY_DEF = auid("{0D010101-0202-0000-060E-2B3402060101}")
META_DICTIONARY = auid("{0D010101-0225-0000-060E-2B3402060101}")

DATA_PICTURE = auid("{01030202-0100-0000-060E-2B3404010101}")
DATA_SOUND = auid("{01030202-0200-0000-060E-2B3404010101}")
DATA_TIMECODE = auid("{01030201-0100-0000-060E-2B3404010101}")
DATA_DESCRIPTIVE = auid("{01030201-1000-0000-060E-2B3404010101}")
USAGE_TOP_LEVEL = auid("{0D010102-0101-0700-060E-2B3404010101}")
TYPE_INT32 = auid("{01010700-0000-0000-060E-2B3401040101}")
TYPE_STRING = auid("{01100200-0000-0000-060E-2B3401040101}")
TYPE_TAGGED_VECTOR = auid("{05060800-0000-0000-060E-2B3401040101}")
TYPE_UINT32 = auid("{01010300-0000-0000-060E-2B3401040101}")
# Private properties and the private class of a clip.
FRAME_SIZE = auid("{CE2ACA50-51AB-11D3-A024-006094EB75CB}")
RESOLUTION_ID = auid("{CE2ACA4D-51AB-11D3-A024-006094EB75CB}")
MOB_ATTRIBUTES = auid("{60958183-47B1-11D4-A01C-0004AC969F50}")
MARKER_USER = auid("{C4C45D9A-0967-11D4-A08A-006094EB75CB}")
MARKER_COLOUR = auid("{E96E6D44-C383-11D3-A069-006094EB75CB}")
RGB_COLOUR = auid("{E96E6D43-C383-11D3-A069-006094EB75CB}")
PRIVATE_CLIP = auid("{A1B2C3D4-0001-0002-0304-05060708090A}")
VC3_LABEL = auid("{04010202-7126-0000-060E-2B340401010D}")


def mob_id(n):
    """A UMID: the SMPTE label, length 0x13, instance 0, material number n."""
    return bytes.fromhex("060A2B340101010101010F00") + bytes([0x13, 0, 0, 0]) + struct.pack("<IHH", n, 0, 0) + bytes(8)


# --- stored values ---------------------------------------------------------

DATA, STRONG, VECTOR, SET, WEAK = 0x82, 0x22, 0x32, 0x3A, 0x02


def text(value):
    return value.encode("utf-16-le") + b"\0\0"


def i64(v):
    return struct.pack("<q", v)


def u32(v):
    return struct.pack("<I", v)


def u16(v):
    return struct.pack("<H", v)


def rational(n, d):
    return struct.pack("<ii", n, d)


def timestamp(year, month, day, hour, minute, second, hundredths):
    return struct.pack("<hBBBBBB", year, month, day, hour, minute, second, hundredths)


def weak(key_pid, key):
    return struct.pack("<HHB", 0, key_pid, len(key)) + key


def indirect(type_id, value):
    return b"\x4c" + type_id + value


class Obj:
    """A stored object: its class and (pid, form, value) properties; a
    strong reference's value is an Obj, a vector's a list of Obj, a set's a
    list of (key, Obj)."""

    def __init__(self, cls, *props):
        self.cls = cls
        self.props = list(props)

    def add(self, *props):
        self.props.extend(props)
        return self


class Storage:
    def __init__(self, name, clsid=bytes(16)):
        self.name, self.clsid, self.children = name, clsid, []


class Stream:
    def __init__(self, name, data):
        self.name, self.data = name, data


def mangled(name, pid):
    return "%s-%x" % (name[:31 - 1 - len("%x" % pid) - 8], pid)


def store(obj, storage):
    """The object's properties stream and its referenced objects' storages."""
    entries, values = [], []
    for pid, form, name, value in obj.props:
        if form == DATA or form == WEAK:
            data = value
        elif form == STRONG:
            child = Storage(mangled(name, pid), value.cls)
            store(value, child)
            storage.children.append(child)
            data = text(child.name)
        else:
            collection = mangled(name, pid)
            elements = value if form == SET else list(enumerate(value))
            index = u32(len(elements)) + u32(len(elements)) + u32(0xFFFFFFFF)
            if form == SET:
                # The key is the value of one of the elements' properties.
                first_key, first = elements[0] if elements else (bytes(16), Obj(None))
                key_pid = next((p for p, f, _, v in first.props if f == DATA and v == first_key), 0x0005)
                index += u16(key_pid) + bytes([len(first_key)])
            for local, (key, element) in enumerate(elements):
                child = Storage("%s{%x}" % (collection, local), element.cls)
                store(element, child)
                storage.children.append(child)
                index += u32(local) + (u32(1) + key if form == SET else b"")
            storage.children.append(Stream(collection + " index", index))
            data = text(collection)
        entries.append(struct.pack("<HHH", pid, form, len(data)))
        values.append(data)
    storage.children.append(Stream("properties", b"\x4c\x20" + u16(len(entries)) + b"".join(entries) + b"".join(values)))


# --- the compound file -----------------------------------------------------

FREE, END, FATSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF
MINI_CUTOFF = 4096


def cfb_key(name):
    return (len(name), name.upper())


def compound_file(root, shift):
    size = 1 << shift
    entries = []  # [node, left, right, child]

    def add(node):
        entries.append([node, NOSTREAM, NOSTREAM, NOSTREAM])
        return len(entries) - 1

    def tree(children):
        """Balanced binary tree of the children in directory order; its root's id."""
        if not children:
            return NOSTREAM
        ordered = sorted(children, key=lambda c: cfb_key(c.name))
        ids = [add(c) for c in ordered]

        def build(lo, hi):
            if lo >= hi:
                return NOSTREAM
            mid = (lo + hi) // 2
            entries[ids[mid]][1] = build(lo, mid)
            entries[ids[mid]][2] = build(mid + 1, hi)
            return ids[mid]

        top = build(0, len(ids))
        for c, i in zip(ordered, ids):
            if isinstance(c, Storage):
                entries[i][3] = tree(c.children)
        return top

    add(root)
    entries[0][3] = tree(root.children)

    mini, big = bytearray(), []
    starts = {}
    mini_fat = []
    for i, (node, _, _, _) in enumerate(entries):
        if isinstance(node, Stream) and node.data:
            if len(node.data) < MINI_CUTOFF:
                first = len(mini) // 64
                count = (len(node.data) + 63) // 64
                mini_fat.extend(list(range(first + 1, first + count)) + [END])
                mini.extend(node.data + bytes(count * 64 - len(node.data)))
                starts[i] = first
            else:
                big.append((i, node.data))

    def sectors(n):
        return (n + size - 1) // size

    dir_bytes = len(entries) * 128
    dir_sectors = sectors(dir_bytes)
    mini_fat_sectors = sectors(len(mini_fat) * 4)
    mini_sectors = sectors(len(mini))
    big_sectors = sum(sectors(len(d)) for _, d in big)
    fat_sectors = 1
    while (fat_sectors + dir_sectors + mini_fat_sectors + mini_sectors + big_sectors) > fat_sectors * size // 4:
        fat_sectors += 1
    assert fat_sectors <= 109
    fat = [FATSECT] * fat_sectors
    body = bytearray()

    def chain(data):
        first = len(fat)
        count = sectors(len(data))
        fat.extend(list(range(first + 1, first + count)) + [END])
        body.extend(data + bytes(count * size - len(data)))
        return first

    dir_start_at = len(fat)
    body.extend(bytes(dir_sectors * size))
    fat.extend(list(range(dir_start_at + 1, dir_start_at + dir_sectors)) + [END])
    mini_fat_start = chain(b"".join(u32(v) for v in mini_fat)) if mini_fat else END
    mini_start = chain(bytes(mini)) if mini else END
    for i, data in big:
        starts[i] = chain(data)
    fat.extend([FREE] * (fat_sectors * size // 4 - len(fat)))

    directory = bytearray()
    for i, (node, left, right, child) in enumerate(entries):
        name = node.name.encode("utf-16-le")
        assert len(node.name) <= 31, node.name
        kind = 5 if i == 0 else (1 if isinstance(node, Storage) else 2)
        clsid = node.clsid if isinstance(node, Storage) else bytes(16)
        if i == 0:
            start, length = mini_start, len(mini)
        elif isinstance(node, Stream):
            start, length = starts.get(i, END), len(node.data)
        else:
            start, length = 0, 0
        directory += (name + bytes(64 - len(name)) + u16(len(name) + 2) + bytes([kind, 1]) +
                      u32(left) + u32(right) + u32(child) + clsid + u32(0) + bytes(16) + u32(start) +
                      struct.pack("<Q", length))
    empty = bytes(64) + u16(0) + bytes([0, 0]) + u32(NOSTREAM) * 3 + bytes(16 + 4 + 16) + u32(0) + bytes(8)
    while len(directory) % size:
        directory += empty
    body[0:len(directory)] = directory

    fat_bytes = b"".join(u32(v) for v in fat)
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) + u16(0x3E) + u16(3 if shift == 9 else 4) +
              u16(0xFFFE) + u16(shift) + u16(6) + bytes(6) + u32(dir_sectors if shift == 12 else 0) +
              u32(fat_sectors) + u32(dir_start_at) + u32(0) + u32(MINI_CUTOFF) + u32(mini_fat_start) +
              u32(mini_fat_sectors) + u32(END) + u32(0) +
              b"".join(u32(n) for n in range(fat_sectors)) + u32(FREE) * (109 - fat_sectors))
    header += bytes(size - len(header))
    return bytes(header) + fat_bytes + bytes(body)


def aaf_file(header, meta_classes, shift=9):
    root = Storage("Root Entry")
    meta = Obj(META_DICTIONARY, (0x0003, SET, "ClassDefinitions", meta_classes))
    store(Obj(None, (0x0001, STRONG, "MetaDictionary", meta), (0x0002, STRONG, "Header", header)), root)
    root.clsid = bytes(16)
    return compound_file(root, shift)


# --- the objects -------------------------------------------------------------


def component(cls, data_def, length, *props):
    return Obj(CLASS[cls], (0x0201, WEAK, "DataDefinition", weak(0x1B01, data_def)),
               (0x0202, DATA, "Length", i64(length)), *props)


def filler(data_def, length):
    return component("Filler", data_def, length)


def clip(data_def, length, mob, slot, start=0, cls=None):
    made = component("SourceClip", data_def, length, (0x1101, DATA, "SourceID", mob_id(mob)),
                     (0x1102, DATA, "SourceMobSlotID", u32(slot)), (0x1201, DATA, "StartTime", i64(start)))
    if cls:
        made.cls = cls
    return made


def length_of(obj):
    for pid, _, _, value in obj.props:
        if pid == 0x0202:
            return struct.unpack("<q", value)[0]
    return 0


def sequence(data_def, items):
    return component("Sequence", data_def, sum(length_of(c) for c in items), (0x1001, VECTOR, "Components", items))


def slot(cls, slot_id, name, segment, rate=(25, 1)):
    rate_pid = 0x4B01 if cls == "TimelineMobSlot" else 0x4901
    return Obj(CLASS[cls], (0x4801, DATA, "SlotID", u32(slot_id)), (0x4802, DATA, "SlotName", text(name)),
               (0x4803, STRONG, "Segment", segment), (rate_pid, DATA, "EditRate", rational(*rate)))


def tagged(name, type_id, value):
    return Obj(CLASS["TaggedValue"], (0x5001, DATA, "Name", text(name)), (0x5003, DATA, "Value", indirect(type_id, value)))


def mob(cls, number, name, slots, *props):
    return Obj(CLASS[cls], (0x4401, DATA, "MobID", mob_id(number)), (0x4402, DATA, "Name", text(name)),
               (0x4403, VECTOR, "Slots", slots), (0x4405, DATA, "CreationTime", timestamp(2024, 3, 9, 14, 30, 5, 50)),
               *props)


def network_locator(url):
    return Obj(CLASS["NetworkLocator"], (0x4001, DATA, "URLString", text(url)))


def marker(position, comment, user, colour, length=None):
    made = Obj(CLASS["CommentMarker"], (0x0201, WEAK, "DataDefinition", weak(0x1B01, DATA_DESCRIPTIVE)),
               (0x0601, DATA, "Position", i64(position)), (0x0602, DATA, "Comment", text(comment)),
               (0xFFF3, DATA, "User", text(user)), (0xFFF4, DATA, "Colour", struct.pack("<HHH", *colour)))
    if length is not None:
        made.add((0x0202, DATA, "Length", i64(length)))
    return made


def property_def(identification, local, type_id, name):
    return (identification, Obj(META_PROPERTY_DEF, (0x0005, DATA, "Identification", identification),
                                (0x0006, DATA, "Name", text(name)), (0x000B, WEAK, "Type", weak(0x0005, type_id)),
                                (0x000D, DATA, "LocalIdentification", u16(local))))


def class_def(identification, parent, name, properties):
    return (identification, Obj(META_CLASS_DEF, (0x0005, DATA, "Identification", identification),
                                (0x0006, DATA, "Name", text(name)), (0x0008, WEAK, "ParentClass", weak(0x0005, parent)),
                                (0x0009, SET, "Properties", properties)))


META_CLASSES = [
    class_def(CLASS["DigitalImageDescriptor"], CLASS["DigitalImageDescriptor"], "DigitalImageDescriptor", [
        property_def(FRAME_SIZE, 0xFFF0, TYPE_INT32, "FrameSampleSize"),
        property_def(RESOLUTION_ID, 0xFFF1, TYPE_INT32, "ResolutionID")]),
    class_def(CLASS["Mob"], CLASS["Mob"], "Mob", [
        property_def(MOB_ATTRIBUTES, 0xFFF2, TYPE_TAGGED_VECTOR, "MobAttributeList")]),
    class_def(CLASS["CommentMarker"], CLASS["CommentMarker"], "CommentMarker", [
        property_def(MARKER_USER, 0xFFF3, TYPE_STRING, "CommentMarkerUser"),
        property_def(MARKER_COLOUR, 0xFFF4, RGB_COLOUR, "CommentMarkerColor")]),
    class_def(PRIVATE_CLIP, CLASS["SourceClip"], "PrivateClip", []),
]


def file_mobs():
    picture = Obj(CLASS["CDCIDescriptor"], (0x2F01, VECTOR, "Locator", [
        network_locator("file:///D:/Media%20Files/clip.mxf"), network_locator("file:///D:/Media/second.mxf")]),
        (0x3201, DATA, "Compression", VC3_LABEL), (0x320C, DATA, "FrameLayout", bytes([1])),
        (0xFFF0, DATA, "FrameSampleSize", u32(288000)), (0xFFF1, DATA, "ResolutionID", u32(1237)))
    sound = Obj(CLASS["WAVEDescriptor"], (0x2F01, VECTOR, "Locator", [network_locator("file://server/share/a%20b.mxf")]))
    tape = Obj(CLASS["TapeDescriptor"])
    return [
        mob("SourceMob", 3, "clip.mxf", [slot("TimelineMobSlot", 1, "V1", clip(DATA_PICTURE, 250, 5, 1, 90000))],
            (0x4701, STRONG, "EssenceDescription", picture)),
        mob("SourceMob", 4, "a b.mxf", [slot("TimelineMobSlot", 1, "A1", clip(DATA_SOUND, 250, 5, 2, 90000))],
            (0x4701, STRONG, "EssenceDescription", sound)),
        mob("SourceMob", 5, "TAPE 1", [
            slot("TimelineMobSlot", 1, "V1", filler(DATA_PICTURE, 1000000)),
            slot("TimelineMobSlot", 3, "TC1", component("Timecode", DATA_TIMECODE, 1000000,
                                                        (0x1501, DATA, "Start", i64(90000)),
                                                        (0x1502, DATA, "FPS", u16(25)),
                                                        (0x1503, DATA, "Drop", bytes([0]))))],
            (0x4701, STRONG, "EssenceDescription", tape)),
    ]


def master_mob():
    return mob("MasterMob", 2, "Clip A", [
        slot("TimelineMobSlot", 1, "V1", clip(DATA_PICTURE, 250, 3, 1)),
        slot("TimelineMobSlot", 2, "A1", clip(DATA_SOUND, 250, 4, 1))],
        (0x4406, VECTOR, "UserComments", [tagged("TapeID", TYPE_STRING, text("TAPE 1"))]))


def header_of(mobs):
    defs = [Obj(CLASS["DataDefinition"], (0x1B01, DATA, "Identification", d), (0x1B02, DATA, "Name", text(n)))
            for d, n in ((DATA_PICTURE, "Picture"), (DATA_SOUND, "Sound"), (DATA_TIMECODE, "Timecode"))]
    dictionary = Obj(CLASS["Dictionary"], (0x2605, SET, "DataDefinitions",
                                           [(d.props[0][3], d) for d in defs]))
    content = Obj(CLASS["ContentStorage"], (0x1901, SET, "Mobs", [(m.props[0][3], m) for m in mobs]))
    return Obj(CLASS["Header"], (0x3B01, DATA, "ByteOrder", u16(0x4949)),
               (0x3B03, STRONG, "Content", content), (0x3B04, STRONG, "Dictionary", dictionary),
               (0x3B05, DATA, "Version", bytes([1, 1])))


def composition_mob(picture_segment=None):
    def sound(items):
        return sequence(DATA_SOUND, items)

    picture = picture_segment or sequence(DATA_PICTURE, [
        filler(DATA_PICTURE, 10),
        clip(DATA_PICTURE, 50, 2, 1, 0),
        component("Transition", DATA_PICTURE, 10, (0x1801, STRONG, "OperationGroup",
                                                    component("OperationGroup", DATA_PICTURE, 10))),
        clip(DATA_PICTURE, 60, 2, 1, 50, cls=PRIVATE_CLIP),
        filler(DATA_PICTURE, 20)])
    markers = sequence(DATA_DESCRIPTIVE, [marker(12, "Check colour", "editor", (0x1000, 0x2000, 0x3000)),
                                          marker(40, "Second look", "assistant", (0, 0xFFFF, 0))])
    segmentation = sequence(DATA_DESCRIPTIVE, [filler(DATA_DESCRIPTIVE, 100),
                                               marker(0, "Scene 1", "editor", (1, 2, 3), length=50),
                                               filler(DATA_DESCRIPTIVE, 10),
                                               marker(0, "Scene 2", "editor", (4, 5, 6), length=5)])
    return mob("CompositionMob", 1, "Sequence 1", [
        slot("TimelineMobSlot", 1, "TC1", component("Timecode", DATA_TIMECODE, 250, (0x1501, DATA, "Start", i64(90000)),
                                                    (0x1502, DATA, "FPS", u16(25)), (0x1503, DATA, "Drop", bytes([0])))),
        slot("TimelineMobSlot", 2, "V1", picture),
        slot("TimelineMobSlot", 3, "A1", sound([filler(DATA_SOUND, 10), clip(DATA_SOUND, 240, 2, 2)])),
        slot("TimelineMobSlot", 4, "A2", sound([filler(DATA_SOUND, 250)])),
        slot("EventMobSlot", 5, "Markers", markers),
        slot("TimelineMobSlot", 6, "Segmentation", segmentation)],
        (0x4406, VECTOR, "UserComments", [tagged("TapeID", TYPE_STRING, text("TAPE 1")),
                                          tagged("Comment", TYPE_STRING, text("first cut"))]),
        (0x4408, DATA, "UsageCode", USAGE_TOP_LEVEL),
        (0xFFF2, VECTOR, "MobAttributeList", [tagged("_START", TYPE_UINT32, u32(25))]))


def deep_picture(levels):
    segment = clip(DATA_PICTURE, 1, 2, 1)
    for _ in range(levels):
        segment = sequence(DATA_PICTURE, [segment])
    return segment


# --- the reader's scenarios ------------------------------------------------
# Each a small file that puts one of the reader's choices to the test.

USAGE_SUB_CLIP = auid("{0D010102-0101-0500-060E-2B3404010101}")
OTHER_LABEL = auid("{0E040201-0101-0101-060E-2B3404010101}")


def timecode(start, fps, drop, length=250):
    return component("Timecode", DATA_TIMECODE, length, (0x1501, DATA, "Start", i64(start)),
                     (0x1502, DATA, "FPS", u16(fps)), (0x1503, DATA, "Drop", bytes([drop])))


def picture_descriptor(frame_size=288000, resolution=1237, compression=VC3_LABEL, layout=1, locators=None,
                       cls="CDCIDescriptor"):
    props = []
    if locators is not None:
        props.append((0x2F01, VECTOR, "Locator", locators))
    if compression is not None:
        props.append((0x3201, DATA, "Compression", compression))
    if layout is not None:
        props.append((0x320C, DATA, "FrameLayout", bytes([layout])))
    if frame_size is not None:
        props.append((0xFFF0, DATA, "FrameSampleSize", u32(frame_size)))
    if resolution is not None:
        props.append((0xFFF1, DATA, "ResolutionID", u32(resolution)))
    return Obj(CLASS[cls], *props)


def source_mob(number, name, slots, descriptor):
    return mob("SourceMob", number, name, slots, (0x4701, STRONG, "EssenceDescription", descriptor))


def picture_file_mob(number=3, descriptor=None, rate=(25, 1), tape=5, tape_start=90000, segment=None):
    segment = segment or clip(DATA_PICTURE, 250, tape, 1, tape_start)
    return source_mob(number, "clip.mxf", [slot("TimelineMobSlot", 1, "V1", segment, rate)],
                      descriptor or picture_descriptor())


def tape_mob(number=5, tc=(90000, 25, 0), rate=(25, 1)):
    slots = [slot("TimelineMobSlot", 1, "V1", filler(DATA_PICTURE, 1000000), rate)]
    if tc:
        slots.append(slot("TimelineMobSlot", 3, "TC1", timecode(*tc, length=1000000), rate))
    return source_mob(number, "TAPE 1", slots, Obj(CLASS["TapeDescriptor"]))


def master(number=2, name="Clip A", rate=(25, 1), start=0, sound_first=False, file_mob=3, extra_slots=()):
    picture = slot("TimelineMobSlot", 1, "V1", clip(DATA_PICTURE, 250, file_mob, 1, start), rate)
    sound = slot("TimelineMobSlot", 2, "A1", filler(DATA_SOUND, 250), rate)
    slots = [sound, picture] if sound_first else [picture, sound]
    return mob("MasterMob", number, name, slots + list(extra_slots))


def composition(number, name, tc=None, rate=(25, 1), usage=None, pictures=None, sounds=(), comments=(),
                attributes=None, extra=()):
    """A composition mob: a timecode track when tc is (start, fps, drop),
    picture tracks (segments; one clip of the master by default), sound
    tracks (segments), then any extra slots."""
    slots = []
    if tc:
        slots.append(slot("TimelineMobSlot", 1, "TC1", timecode(*tc), rate))
    if pictures is None:
        pictures = [sequence(DATA_PICTURE, [clip(DATA_PICTURE, 50, 2, 1, 0)])]
    for i, segment in enumerate(pictures):
        slots.append(slot("TimelineMobSlot", 10 + i, "V%d" % (i + 1), segment, rate))
    for i, segment in enumerate(sounds):
        slots.append(slot("TimelineMobSlot", 20 + i, "A%d" % (i + 1), segment, rate))
    slots.extend(extra)
    props = []
    if comments:
        props.append((0x4406, VECTOR, "UserComments", [tagged(n, TYPE_STRING, text(v)) for n, v in comments]))
    if usage:
        props.append((0x4408, DATA, "UsageCode", usage))
    if attributes is not None:
        props.append((0xFFF2, VECTOR, "MobAttributeList", attributes))
    return mob("CompositionMob", number, name, slots, *props)


def without(obj, pid):
    obj.props = [p for p in obj.props if p[0] != pid]
    return obj


def sound_track(with_clip):
    if with_clip:
        return sequence(DATA_SOUND, [filler(DATA_SOUND, 10), clip(DATA_SOUND, 240, 2, 2)])
    return sequence(DATA_SOUND, [filler(DATA_SOUND, 250)])


def media():
    """The master and the file and tape mobs behind it."""
    return [master(), picture_file_mob(), tape_mob()]


def scenario(kind):
    tc25 = (90000, 25, 0)
    if kind.startswith("rate-"):
        rate, tc = {"rate-2997-df": ((30000, 1001), (107892, 30, 1)),
                    "rate-2997-ndf": ((30000, 1001), (108000, 30, 0)),
                    "rate-23976": ((24000, 1001), (86400, 24, 0))}[kind]
        return [composition(1, "Rated", tc=tc, rate=rate, usage=USAGE_TOP_LEVEL)] + media()
    if kind == "audio-four":
        return [composition(1, "Four", tc=tc25, usage=USAGE_TOP_LEVEL,
                            sounds=[sound_track(True), sound_track(False), sound_track(True), sound_track(False)])
                ] + media()
    if kind == "two-pictures":
        return [composition(1, "Two", tc=tc25, usage=USAGE_TOP_LEVEL,
                            pictures=[sequence(DATA_PICTURE, [filler(DATA_PICTURE, 50)]),
                                      sequence(DATA_PICTURE, [filler(DATA_PICTURE, 5),
                                                              clip(DATA_PICTURE, 45, 2, 1, 0)])])] + media()
    if kind == "markers":
        markers = sequence(DATA_DESCRIPTIVE, [marker(1, "one", "ed", (1, 1, 1)),
                                              without(marker(2, "two", "ed", (2, 2, 2)), 0xFFF4),
                                              marker(3, "three", "ed", (3, 3, 3))])
        spanned = sequence(DATA_DESCRIPTIVE, [marker(0, "lower", "ed", (4, 4, 4), length=9)])
        return [composition(1, "Marked", tc=tc25, usage=USAGE_TOP_LEVEL,
                            comments=[("TapeID", "TAPE 1"), ("tapeid", "+B")],
                            extra=[slot("EventMobSlot", 30, "Markers", markers),
                                   slot("TimelineMobSlot", 31, "segmentation", spanned)])] + media()
    if kind == "subclip":
        attributes = [tagged("_START", TYPE_UINT32, u16(3)), tagged("_start", TYPE_UINT32, u32(9)),
                      tagged("_END", TYPE_UINT32, u32(77))]
        between = composition(7, "Between", pictures=[clip(DATA_PICTURE, 100, 2, 1, 1000)])
        return [composition(6, "Sub", usage=USAGE_SUB_CLIP, attributes=attributes,
                            pictures=[clip(DATA_PICTURE, 40, 7, 10, 7)]),
                between, master(start=13), picture_file_mob(), tape_mob()]
    if kind == "skip-clip":
        # The first clip's referenced slot holds only fill: the second clip is tried.
        return [composition(1, "Skip", tc=tc25, usage=USAGE_TOP_LEVEL, pictures=[sequence(DATA_PICTURE, [
            clip(DATA_PICTURE, 10, 5, 1, 0), clip(DATA_PICTURE, 50, 2, 1, 0)])])] + media()
    if kind == "subclip-tc":
        return [composition(6, "Sub", tc=tc25, usage=USAGE_SUB_CLIP, pictures=[clip(DATA_PICTURE, 40, 2, 1, 7)])
                ] + media()
    if kind == "single-notc":
        return [composition(1, "Single", pictures=[clip(DATA_PICTURE, 50, 2, 1, 4)])] + media()
    if kind == "three-comps":
        inside = composition(6, "Second", extra=[slot("TimelineMobSlot", 2, "TC1", sequence(
            DATA_TIMECODE, [timecode(0, 25, 0)]))])
        return [composition(1, "First"), inside, composition(7, "Third", tc=tc25)] + media()
    if kind == "two-comps-tc":
        return [composition(1, "First", tc=tc25), composition(6, "Second", tc=tc25)] + media()
    if kind == "two-comps-notc":
        return [composition(1, "First"), composition(6, "Second")] + media()
    if kind == "toplevel-subclips":
        return [composition(6, "Sub 1", usage=USAGE_SUB_CLIP), composition(1, "Top", tc=tc25, usage=USAGE_TOP_LEVEL),
                composition(7, "Sub 2", usage=USAGE_SUB_CLIP)] + media()
    if kind == "two-masters":
        return [master(), master(8, "Clip B"), picture_file_mob(), tape_mob()]
    if kind == "master-sound-first":
        return [master(sound_first=True), picture_file_mob(), tape_mob()]
    if kind == "master-50i":
        return [master(rate=(50, 1)), picture_file_mob(rate=(50, 1)), tape_mob(tc=(180000, 25, 0), rate=(50, 1))]
    if kind == "master-5994-df":
        rate = (60000, 1001)
        return [master(rate=rate), picture_file_mob(rate=rate), tape_mob(tc=(107892, 30, 1), rate=rate)]
    if kind == "master-no-framesize":
        return [master(), picture_file_mob(descriptor=picture_descriptor(frame_size=None)), tape_mob()]
    if kind == "master-no-tc":
        return [master(), picture_file_mob(), tape_mob(tc=None)]
    if kind == "master-fill-then-picture":
        second = slot("TimelineMobSlot", 3, "V2", clip(DATA_PICTURE, 120, 3, 1, 0))
        first = mob("MasterMob", 2, "Clip A", [slot("TimelineMobSlot", 1, "V1", filler(DATA_PICTURE, 99)), second])
        return [first, picture_file_mob(segment=sequence(DATA_PICTURE, [filler(DATA_PICTURE, 3),
                                                                       clip(DATA_PICTURE, 250, 5, 1, 500)])),
                tape_mob()]
    if kind == "timecodes":
        return [
            source_mob(11, "first in sequence", [
                slot("TimelineMobSlot", 1, "TC1", sequence(DATA_TIMECODE, [timecode(107892, 30, 1),
                                                                          filler(DATA_TIMECODE, 10)])),
                slot("TimelineMobSlot", 2, "TC2", timecode(5, 25, 0))], Obj(CLASS["TapeDescriptor"])),
            source_mob(12, "filler first", [
                slot("TimelineMobSlot", 1, "TC1", sequence(DATA_TIMECODE, [filler(DATA_TIMECODE, 10),
                                                                          timecode(1, 25, 0)])),
                slot("TimelineMobSlot", 2, "TC2", timecode(222, 25, 0))], Obj(CLASS["TapeDescriptor"])),
            source_mob(13, "event timecode", [slot("EventMobSlot", 1, "TC1", timecode(333, 25, 0))],
                       Obj(CLASS["TapeDescriptor"])),
            master(),
            composition(1, "Clips", pictures=[clip(DATA_PICTURE, 1, n, 1) for n in (11, 12, 13, 2, 99)]),
        ]
    if kind == "descriptors":
        return [
            source_mob(21, "both", [], picture_descriptor(frame_size=917504, resolution=1237)),
            source_mob(22, "label", [], picture_descriptor(frame_size=100, resolution=None)),
            source_mob(23, "neither", [], picture_descriptor(frame_size=None, resolution=None)),
            source_mob(24, "size only", [], picture_descriptor(resolution=None, compression=OTHER_LABEL)),
            source_mob(25, "sound", [], Obj(CLASS["WAVEDescriptor"])),
        ]
    if kind in ("files", "files-text"):
        third = text_locator("notes") if kind == "files-text" else network_locator("file://server/share/three.mxf")
        tape = source_mob(5, "TAPE", [], Obj(CLASS["TapeDescriptor"], (0x2F01, VECTOR, "Locator", [
            network_locator("file:///T:/tape.mxf")])))
        return [composition(1, "Files", tc=tc25), master(),
                source_mob(31, "one", [], picture_descriptor(locators=[network_locator("file:///D:/one.mxf"),
                                                                       network_locator("file:///D:/other.mxf")])),
                source_mob(32, "none", [], picture_descriptor()), tape,
                source_mob(33, "three", [], picture_descriptor(locators=[third])),
                source_mob(34, "four", [], picture_descriptor(locators=[network_locator("file:///D:/four.mxf")]))]
    if kind == "empty":
        return []
    return None


def text_locator(name):
    return Obj(CLASS["TextLocator"], (0x4101, DATA, "Name", text(name)))


def build(kind):
    if kind in ("composition", "composition4k"):
        mobs = [composition_mob(), master_mob()] + file_mobs()
        return aaf_file(header_of(mobs), META_CLASSES, 12 if kind == "composition4k" else 9)
    if kind == "master":
        return aaf_file(header_of([master_mob()] + file_mobs()), META_CLASSES)
    if kind == "deep":
        return aaf_file(header_of([composition_mob(deep_picture(400)), master_mob()]), META_CLASSES)
    if kind == "plain":
        root = Storage("Root Entry")
        folder = Storage("Pictures")
        folder.children.append(Stream("Thumbnail", bytes(range(256)) * 20))
        root.children += [Stream("Contents", b"not an AAF file"), folder]
        return compound_file(root, 9)
    mobs = scenario(kind)
    if mobs is not None:
        return aaf_file(header_of(mobs), META_CLASSES)
    raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    sys.setrecursionlimit(20000)
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[2], "wb") as out:
        out.write(build(sys.argv[1]))
