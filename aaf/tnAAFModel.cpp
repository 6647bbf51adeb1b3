/*
 * Holds the built-in AAF class tree as one constant table and answers questions about it: which
 * kind a class AUID stands for, which AUID and name a kind has, and whether one kind descends from
 * another. The AUIDs are not stored but built from a one-byte number by classAuid, so lookups in
 * both directions rest on the same entry. Every lookup is a linear scan in which the first match
 * wins, so a kind or number must not be listed twice. Kinds and classes outside the table get a
 * neutral answer, not an exception.
 */
#include "tnAAFModel.h"

#include <cstdio>

namespace aaf {

namespace {

// A built-in class: {0D010101-0101-NN00-060E-2B3402060101}, its kind and the
// kind of its parent class.
struct ClassEntry {
    // The key that entryOf() looks for.
    ObjectKind kind;
    // One step up the tree. A kind that names itself as parent is the root, and kindIsA() and
    // parentKind() stop there.
    ObjectKind parent;
    // The only part of the class AUID that differs between entries.
    std::uint8_t number;
    const wchar_t* name;
};

// InterchangeObject is its own parent and so ends each walk upwards. A new class needs a parent
// that is listed too, or the walk breaks off at that parent.
constexpr ClassEntry kClasses[] = {
    {ObjectKind::InterchangeObject, ObjectKind::InterchangeObject, 0x01, L"InterchangeObject"},
    {ObjectKind::Component, ObjectKind::InterchangeObject, 0x02, L"Component"},
    {ObjectKind::Segment, ObjectKind::Component, 0x03, L"Segment"},
    {ObjectKind::EdgeCode, ObjectKind::Segment, 0x04, L"EdgeCode"},
    {ObjectKind::EssenceGroup, ObjectKind::Segment, 0x05, L"EssenceGroup"},
    {ObjectKind::Event, ObjectKind::Segment, 0x06, L"Event"},
    {ObjectKind::CommentMarker, ObjectKind::Event, 0x08, L"CommentMarker"},
    {ObjectKind::Filler, ObjectKind::Segment, 0x09, L"Filler"},
    {ObjectKind::OperationGroup, ObjectKind::Segment, 0x0A, L"OperationGroup"},
    {ObjectKind::NestedScope, ObjectKind::Segment, 0x0B, L"NestedScope"},
    {ObjectKind::Pulldown, ObjectKind::Segment, 0x0C, L"Pulldown"},
    {ObjectKind::ScopeReference, ObjectKind::Segment, 0x0D, L"ScopeReference"},
    {ObjectKind::Selector, ObjectKind::Segment, 0x0E, L"Selector"},
    {ObjectKind::Sequence, ObjectKind::Segment, 0x0F, L"Sequence"},
    {ObjectKind::SourceReference, ObjectKind::Segment, 0x10, L"SourceReference"},
    {ObjectKind::SourceClip, ObjectKind::SourceReference, 0x11, L"SourceClip"},
    {ObjectKind::Timecode, ObjectKind::Segment, 0x14, L"Timecode"},
    {ObjectKind::Transition, ObjectKind::Component, 0x17, L"Transition"},
    {ObjectKind::ContentStorage, ObjectKind::InterchangeObject, 0x18, L"ContentStorage"},
    {ObjectKind::DefinitionObject, ObjectKind::InterchangeObject, 0x1A, L"DefinitionObject"},
    {ObjectKind::DataDefinition, ObjectKind::DefinitionObject, 0x1B, L"DataDefinition"},
    {ObjectKind::Dictionary, ObjectKind::InterchangeObject, 0x22, L"Dictionary"},
    {ObjectKind::EssenceDescriptor, ObjectKind::InterchangeObject, 0x24, L"EssenceDescriptor"},
    {ObjectKind::FileDescriptor, ObjectKind::EssenceDescriptor, 0x25, L"FileDescriptor"},
    {ObjectKind::AIFCDescriptor, ObjectKind::FileDescriptor, 0x26, L"AIFCDescriptor"},
    {ObjectKind::DigitalImageDescriptor, ObjectKind::FileDescriptor, 0x27, L"DigitalImageDescriptor"},
    {ObjectKind::CDCIDescriptor, ObjectKind::DigitalImageDescriptor, 0x28, L"CDCIDescriptor"},
    {ObjectKind::RGBADescriptor, ObjectKind::DigitalImageDescriptor, 0x29, L"RGBADescriptor"},
    {ObjectKind::WAVEDescriptor, ObjectKind::FileDescriptor, 0x2C, L"WAVEDescriptor"},
    {ObjectKind::TapeDescriptor, ObjectKind::EssenceDescriptor, 0x2E, L"TapeDescriptor"},
    {ObjectKind::Header, ObjectKind::InterchangeObject, 0x2F, L"Header"},
    {ObjectKind::Locator, ObjectKind::InterchangeObject, 0x31, L"Locator"},
    {ObjectKind::NetworkLocator, ObjectKind::Locator, 0x32, L"NetworkLocator"},
    {ObjectKind::TextLocator, ObjectKind::Locator, 0x33, L"TextLocator"},
    {ObjectKind::Mob, ObjectKind::InterchangeObject, 0x34, L"Mob"},
    {ObjectKind::CompositionMob, ObjectKind::Mob, 0x35, L"CompositionMob"},
    {ObjectKind::MasterMob, ObjectKind::Mob, 0x36, L"MasterMob"},
    {ObjectKind::SourceMob, ObjectKind::Mob, 0x37, L"SourceMob"},
    {ObjectKind::MobSlot, ObjectKind::InterchangeObject, 0x38, L"MobSlot"},
    {ObjectKind::EventMobSlot, ObjectKind::MobSlot, 0x39, L"EventMobSlot"},
    {ObjectKind::StaticMobSlot, ObjectKind::MobSlot, 0x3A, L"StaticMobSlot"},
    {ObjectKind::TimelineMobSlot, ObjectKind::MobSlot, 0x3B, L"TimelineMobSlot"},
    {ObjectKind::TaggedValue, ObjectKind::InterchangeObject, 0x3F, L"TaggedValue"},
    {ObjectKind::DescriptiveMarker, ObjectKind::CommentMarker, 0x41, L"DescriptiveMarker"},
    {ObjectKind::SoundDescriptor, ObjectKind::FileDescriptor, 0x42, L"SoundDescriptor"},
};

// The number becomes the high byte of data3: 0x11 for SourceClip gives 0x1100, and the text form
// is {0D010101-0101-1100-060E-2B3402060101}.
constexpr AUID classAuid(std::uint8_t number) {
    return AUID{
        0x0D010101, 0x0101, static_cast<std::uint16_t>(number << 8), {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x06, 0x01, 0x01}};
}

// The pointer refers to the constant table, so it stays good. It is null for a kind that is not
// listed, which each caller has to handle.
const ClassEntry* entryOf(ObjectKind kind) {
    for (const auto& entry : kClasses) {
        if (entry.kind == kind) return &entry;
    }
    return nullptr;
}

}  // namespace

std::wstring AUID::text() const {
    wchar_t buffer[40];
    // The text is 38 characters long, 32 hex digits, 4 dashes and 2 braces, so with its terminator
    // it fits the 40 places.
    std::swprintf(buffer, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3, data4[0],
                  data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return buffer;
}

// An empty answer means the class is not a built-in one.
std::optional<ObjectKind> kindOfClass(const AUID& classId) {
    for (const auto& entry : kClasses) {
        if (classAuid(entry.number) == classId) return entry.kind;
    }
    return std::nullopt;
}

AUID classOfKind(ObjectKind kind) {
    const ClassEntry* entry = entryOf(kind);
    // An unlisted kind gives a default AUID, so the result cannot be told from a class AUID
    // without comparing.
    return entry ? classAuid(entry->number) : AUID{};
}

bool kindIsA(ObjectKind kind, ObjectKind base) {
    // The table's depth is below ten; the bound only guards the table itself.
    for (int step = 0; step < 16; ++step) {
        // Compared before the table is asked, so a kind counts as itself. SourceClip against
        // Component passes SourceReference and Segment and is true at the fourth comparison;
        // against Mob it climbs to the root and is false.
        if (kind == base) return true;
        const ClassEntry* entry = entryOf(kind);
        if (!entry || entry->parent == kind) return false;
        kind = entry->parent;
    }
    return false;
}

std::optional<ObjectKind> parentKind(ObjectKind kind) {
    const ClassEntry* entry = entryOf(kind);
    // The root and an unlisted kind both give an empty answer, so a caller climbing the tree can
    // stop on it.
    if (!entry || entry->parent == kind) return std::nullopt;
    return entry->parent;
}

const wchar_t* kindName(ObjectKind kind) {
    const ClassEntry* entry = entryOf(kind);
    // Never null, so the result can be joined straight into a message, as tnAAFHandle::isA does.
    return entry ? entry->name : L"object";
}

}  // namespace aaf
