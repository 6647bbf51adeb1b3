#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnAAFModel.h"
#include "tnErrorStringTable.h"
#include "tnResult.h"

// The AAF object operations the reader uses, as result codes: an object of
// the file (or of a test's fake graph) answers each operation its kind has
// and TN_E_NOINTERFACE for the others. The handles (tnAAFHandles.h) turn a
// failing answer into AxExHResult.
namespace aaf {

class GraphObject;
class GraphEnumerator;
using GraphObjectSP = std::shared_ptr<GraphObject>;
using GraphEnumeratorSP = std::unique_ptr<GraphEnumerator>;

struct Rational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;
};

// A mob's creation time: fractions in hundredths of a second.
struct TimeStamp {
    std::int16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t hundredths = 0;
};

struct SourceRef {
    MobID sourceID{};
    std::uint32_t slotID = 0;
    std::int64_t startTime = 0;
};

struct TimecodeValue {
    std::int64_t startFrame = 0;
    std::uint32_t drop = 0;  // 0 non-drop
    std::uint16_t fps = 0;
};

// Which of the header's mobs a search yields, in the order they are stored.
struct MobCriteria {
    enum class By : std::uint8_t { All, Kind, UsageCode };
    // Kind: CompositionMob, MasterMob or SourceMob; with fileMobs, only source
    // mobs whose descriptor is a file descriptor.
    By by = By::All;
    ObjectKind kind = ObjectKind::Mob;
    bool fileMobs = false;
    AUID usageCode{};

    static MobCriteria ofKind(ObjectKind kind) { return {By::Kind, kind, false, {}}; }
    static MobCriteria fileMob() { return {By::Kind, ObjectKind::SourceMob, true, {}}; }
    static MobCriteria ofUsage(const AUID& usage) { return {By::UsageCode, ObjectKind::CompositionMob, false, usage}; }
};

// A property read by its AUID: the type its definition names, the stored
// bytes of a data value (in the file's byte order), and the objects of a
// strong reference or a collection of them.
struct PropertyValue {
    AUID type{};
    bool bigEndian = false;
    std::vector<std::uint8_t> bytes;
    std::vector<GraphObjectSP> objects;
};

class GraphEnumerator {
public:
    virtual ~GraphEnumerator() = default;
    // TN_S_OK with the next object, TN_E_AAF_NO_MORE_OBJECTS after the last.
    virtual tnResult nextOne(GraphObjectSP& out) = 0;
};

class GraphObject {
public:
    virtual ~GraphObject() = default;

    // TN_S_OK when the object is of the kind (or derives from it),
    // TN_E_NOINTERFACE when not; another failure when it cannot tell.
    virtual tnResult queryInterface(ObjectKind kind) const = 0;
    // The same for every handle of one stored object.
    virtual const void* identity() const { return this; }

    // Any object: a property by its AUID, through the file's meta-dictionary.
    virtual tnResult getPropertyValue(const AUID&, PropertyValue&) const { return TN_E_NOINTERFACE; }

    // Components.
    virtual tnResult getLength(std::int64_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getDataDef(GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    // Data definitions.
    virtual tnResult isPictureKind(bool&) const { return TN_E_NOINTERFACE; }
    virtual tnResult isSoundKind(bool&) const { return TN_E_NOINTERFACE; }
    // Sequences.
    virtual tnResult getComponents(GraphEnumeratorSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult countComponents(std::uint32_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getComponentAt(std::uint32_t, GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    // Transitions, selectors, nested scopes, effects, essence groups, pulldowns.
    virtual tnResult getOperationGroup(GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getSelectedSegment(GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult enumAlternateSegments(GraphEnumeratorSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult countSegments(std::uint32_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getSegmentAt(std::uint32_t, GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult countSourceSegments(std::uint32_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getInputSegmentAt(std::uint32_t, GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult countChoices(std::uint32_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getChoiceAt(std::uint32_t, GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getInputSegment(GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    // Source references, timecode, events.
    virtual tnResult getSourceReference(SourceRef&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getTimecode(TimecodeValue&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getPosition(std::int64_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getComment(std::wstring&) const { return TN_E_NOINTERFACE; }

    // Mobs, slots and tagged values (a mob's, a slot's or a tagged value's name).
    virtual tnResult getName(std::wstring&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getMobID(MobID&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getCreateTime(TimeStamp&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getUsageCode(AUID&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getSlots(GraphEnumeratorSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult countSlots(std::uint32_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult lookupSlot(std::uint32_t, GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getComments(GraphEnumeratorSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getSlotID(std::uint32_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getSegment(GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getEditRate(Rational&) const { return TN_E_NOINTERFACE; }
    // A tagged value's value: its type and its bytes.
    virtual tnResult getValue(AUID&, std::vector<std::uint8_t>&) const { return TN_E_NOINTERFACE; }

    // Source mobs, descriptors and locators.
    virtual tnResult getEssenceDescriptor(GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult countLocators(std::uint32_t&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getLocatorAt(std::uint32_t, GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getPath(std::wstring&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getCompression(AUID&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getFrameLayout(std::uint32_t&) const { return TN_E_NOINTERFACE; }

    // The header.
    virtual tnResult getMobs(const MobCriteria&, GraphEnumeratorSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult lookupMob(const MobID&, GraphObjectSP&) const { return TN_E_NOINTERFACE; }
    virtual tnResult getDictionary(GraphObjectSP&) const { return TN_E_NOINTERFACE; }
};

}  // namespace aaf
