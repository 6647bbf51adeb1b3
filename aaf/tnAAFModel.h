#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The identifiers of AAF's object model that the reader knows: AUIDs of the
// classes, types, data definitions and usage codes, the local property ids of
// the stored properties it reads, and the kinds of object it tells apart.
namespace aaf {

// An AAF identifier: Data1-Data2-Data3-Data4, stored with the first three
// fields in the file's byte order.
struct AUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend constexpr bool operator==(const AUID&, const AUID&) = default;
    friend constexpr auto operator<=>(const AUID&, const AUID&) = default;
    // "{0D010101-0101-0F00-060E-2B3402060101}", hexadecimal digits upper-case.
    std::wstring text() const;
};

// A mob id: the 32 bytes of a UMID, compared as they are stored.
using MobID = std::array<std::uint8_t, 32>;

// The classes the reader tells apart. A class of the file that is none of these
// (a private subclass) is known by its nearest known ancestor in the file's
// meta-dictionary.
enum class ObjectKind : std::uint8_t {
    InterchangeObject,
    Component,
    Segment,
    Transition,
    Sequence,
    Filler,
    SourceReference,
    SourceClip,
    Selector,
    NestedScope,
    ScopeReference,
    OperationGroup,
    EssenceGroup,
    Pulldown,
    Timecode,
    EdgeCode,
    Event,
    CommentMarker,
    DescriptiveMarker,
    Mob,
    CompositionMob,
    MasterMob,
    SourceMob,
    MobSlot,
    TimelineMobSlot,
    EventMobSlot,
    StaticMobSlot,
    EssenceDescriptor,
    FileDescriptor,
    DigitalImageDescriptor,
    CDCIDescriptor,
    RGBADescriptor,
    SoundDescriptor,
    WAVEDescriptor,
    AIFCDescriptor,
    TapeDescriptor,
    Locator,
    NetworkLocator,
    TextLocator,
    TaggedValue,
    DefinitionObject,
    DataDefinition,
    Header,
    ContentStorage,
    Dictionary,
};

// The kind a class AUID names, when it is one the reader knows.
std::optional<ObjectKind> kindOfClass(const AUID& classId);
// The class AUID of a kind.
AUID classOfKind(ObjectKind kind);
// Whether an object of kind `kind` is also one of kind `base` (a kind is its own base).
bool kindIsA(ObjectKind kind, ObjectKind base);
// The kind of the class's parent; none for InterchangeObject.
std::optional<ObjectKind> parentKind(ObjectKind kind);
// The kind's name for texts ("Sequence").
const wchar_t* kindName(ObjectKind kind);

// Data definitions, the current and the legacy identifiers.
constexpr AUID kDataDefPicture{0x01030202, 0x0100, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01}};
constexpr AUID kDataDefSound{0x01030202, 0x0200, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01}};
constexpr AUID kDataDefTimecode{0x01030201, 0x0100, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01}};
constexpr AUID kDataDefLegacyPicture{0x6F3C8CE1, 0x6CEF, 0x11D2, {0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F}};
constexpr AUID kDataDefLegacySound{0x78E1EBE1, 0x6CEF, 0x11D2, {0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F}};

// Composition usage codes.
constexpr AUID kUsageTopLevel{0x0D010102, 0x0101, 0x0700, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01}};
constexpr AUID kUsageSubClip{0x0D010102, 0x0101, 0x0500, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01}};

// Types whose values the property reads check.
constexpr AUID kTypeUInt16{0x01010200, 0x0000, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}};
constexpr AUID kTypeUInt32{0x01010300, 0x0000, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}};
constexpr AUID kTypeInt32{0x01010700, 0x0000, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}};
constexpr AUID kTypeString{0x01100200, 0x0000, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}};
constexpr AUID kTypeTaggedValueVector{0x05060800, 0x0000, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}};

// Local ids of the stored properties read.
namespace pid {
// The root object and the meta-dictionary.
constexpr std::uint16_t kRootMetaDictionary = 0x0001;
constexpr std::uint16_t kRootHeader = 0x0002;
constexpr std::uint16_t kMetaClassDefinitions = 0x0003;
constexpr std::uint16_t kMetaIdentification = 0x0005;
constexpr std::uint16_t kMetaName = 0x0006;
constexpr std::uint16_t kClassParent = 0x0008;
constexpr std::uint16_t kClassProperties = 0x0009;
constexpr std::uint16_t kPropertyType = 0x000B;
constexpr std::uint16_t kPropertyLocalId = 0x000D;
// Components and segments.
constexpr std::uint16_t kComponentDataDefinition = 0x0201;
constexpr std::uint16_t kComponentLength = 0x0202;
constexpr std::uint16_t kEssenceGroupChoices = 0x0501;
constexpr std::uint16_t kEventPosition = 0x0601;
constexpr std::uint16_t kEventComment = 0x0602;
constexpr std::uint16_t kOperationGroupInputs = 0x0B02;
constexpr std::uint16_t kNestedScopeSlots = 0x0C01;
constexpr std::uint16_t kPulldownInput = 0x0D01;
constexpr std::uint16_t kSelectorSelected = 0x0F01;
constexpr std::uint16_t kSelectorAlternates = 0x0F02;
constexpr std::uint16_t kSequenceComponents = 0x1001;
constexpr std::uint16_t kSourceReferenceSourceID = 0x1101;
constexpr std::uint16_t kSourceReferenceSlotID = 0x1102;
constexpr std::uint16_t kSourceClipStartTime = 0x1201;
constexpr std::uint16_t kTimecodeStart = 0x1501;
constexpr std::uint16_t kTimecodeFPS = 0x1502;
constexpr std::uint16_t kTimecodeDrop = 0x1503;
constexpr std::uint16_t kTransitionOperationGroup = 0x1801;
// Storage, definitions, descriptors and locators.
constexpr std::uint16_t kContentMobs = 0x1901;
constexpr std::uint16_t kDefinitionIdentification = 0x1B01;
constexpr std::uint16_t kDescriptorLocators = 0x2F01;
constexpr std::uint16_t kImageCompression = 0x3201;
constexpr std::uint16_t kImageFrameLayout = 0x320C;
constexpr std::uint16_t kHeaderContent = 0x3B03;
constexpr std::uint16_t kHeaderDictionary = 0x3B04;
constexpr std::uint16_t kNetworkLocatorURL = 0x4001;
constexpr std::uint16_t kTextLocatorName = 0x4101;
// Mobs and slots.
constexpr std::uint16_t kMobID = 0x4401;
constexpr std::uint16_t kMobName = 0x4402;
constexpr std::uint16_t kMobSlots = 0x4403;
constexpr std::uint16_t kMobCreationTime = 0x4405;
constexpr std::uint16_t kMobUserComments = 0x4406;
constexpr std::uint16_t kMobUsageCode = 0x4408;
constexpr std::uint16_t kSourceMobDescriptor = 0x4701;
constexpr std::uint16_t kSlotID = 0x4801;
constexpr std::uint16_t kSlotName = 0x4802;
constexpr std::uint16_t kSlotSegment = 0x4803;
constexpr std::uint16_t kEventSlotEditRate = 0x4901;
constexpr std::uint16_t kTimelineSlotEditRate = 0x4B01;
constexpr std::uint16_t kTaggedValueName = 0x5001;
constexpr std::uint16_t kTaggedValueValue = 0x5003;
}  // namespace pid

}  // namespace aaf
