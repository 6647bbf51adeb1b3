#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AxEx.h"
#include "tnAAFObject.h"

// The object layer the reader is written against: handles over the AAF
// objects whose operations raise AxExHResult on a failing answer (after the
// debug line "Throwing an exception"), and enumerators that end quietly at
// TN_E_AAF_NO_MORE_OBJECTS. The handles named after a kind (AxSequence...)
// say what the holder expects; asking a handle for an operation its object's
// kind lacks raises AxExHResult with TN_E_NOINTERFACE.
class tnAAFHandle;

class tnAAFHandleEnumerator {
public:
    explicit tnAAFHandleEnumerator(aaf::GraphEnumeratorSP enumerator);
    // False after the last object; any other failing answer raises.
    bool nextOne(tnAAFHandle& out);

private:
    aaf::GraphEnumeratorSP m_enumerator;
};

class tnAAFHandle {
public:
    tnAAFHandle() = default;
    explicit tnAAFHandle(aaf::GraphObjectSP object);

    const aaf::GraphObjectSP& object() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // True when the object is of the kind, false when the answer is
    // TN_E_NOINTERFACE; any other answer raises.
    bool isA(aaf::ObjectKind kind) const;

    aaf::PropertyValue getPropertyValue(const aaf::AUID& property) const;

    std::int64_t getLength() const;
    tnAAFHandle getDataDef() const;
    bool isPictureKind() const;
    bool isSoundKind() const;

    tnAAFHandleEnumerator getComponents() const;
    std::uint32_t countComponents() const;
    tnAAFHandle getComponentAt(std::uint32_t index) const;
    tnAAFHandle getOperationGroup() const;
    tnAAFHandle getSelectedSegment() const;
    tnAAFHandleEnumerator enumAlternateSegments() const;
    std::uint32_t countSegments() const;
    tnAAFHandle getSegmentAt(std::uint32_t index) const;
    std::uint32_t countSourceSegments() const;
    tnAAFHandle getInputSegmentAt(std::uint32_t index) const;
    std::uint32_t countChoices() const;
    tnAAFHandle getChoiceAt(std::uint32_t index) const;
    tnAAFHandle getInputSegment() const;
    aaf::SourceRef getSourceReference() const;
    aaf::TimecodeValue getTimecode() const;
    std::int64_t getPosition() const;
    std::wstring getComment() const;

    std::wstring getName() const;
    aaf::MobID getMobID() const;
    aaf::TimeStamp getCreateTime() const;
    aaf::AUID getUsageCode() const;
    tnAAFHandleEnumerator getSlots() const;
    std::uint32_t countSlots() const;
    tnAAFHandle lookupSlot(std::uint32_t slotID) const;
    tnAAFHandleEnumerator getComments() const;
    std::uint32_t getSlotID() const;
    tnAAFHandle getSegment() const;
    aaf::Rational getEditRate() const;
    // A tagged value's value bytes, with its type when asked for.
    std::vector<std::uint8_t> getValue(aaf::AUID* type = nullptr) const;

    tnAAFHandle getEssenceDescriptor() const;
    std::uint32_t countLocators() const;
    tnAAFHandle getLocatorAt(std::uint32_t index) const;
    std::wstring getPath() const;
    aaf::AUID getCompression() const;
    std::uint32_t getFrameLayout() const;

    tnAAFHandleEnumerator getMobs(const aaf::MobCriteria& criteria) const;
    tnAAFHandle lookupMob(const aaf::MobID& mobID) const;
    tnAAFHandle getDictionary() const;

private:
    const aaf::GraphObject& checked() const;

    aaf::GraphObjectSP m_object;
};

// A property value read as its type: a 32-bit integer (Int32 or UInt32), a
// text (String), or the 16-bit members of a record of the given type. Another
// type, or bytes of another size, raise AxExHResult with TN_E_AAF_WRONG_TYPE.
std::int32_t propertyInt32(const aaf::PropertyValue& value);
std::wstring propertyText(const aaf::PropertyValue& value);
std::vector<std::uint16_t> propertyRecord16(const aaf::PropertyValue& value, const aaf::AUID& recordType,
                                            std::size_t members);

// A handle that names the kind its holder expects of the object.
template <aaf::ObjectKind Kind>
class tnAAFKindHandle : public tnAAFHandle {
public:
    static constexpr aaf::ObjectKind kKind = Kind;
    tnAAFKindHandle() = default;
    explicit tnAAFKindHandle(aaf::GraphObjectSP object) : tnAAFHandle(std::move(object)) {}
    explicit tnAAFKindHandle(const tnAAFHandle& object) : tnAAFHandle(object.object()) {}
};

using AxComponent = tnAAFKindHandle<aaf::ObjectKind::Component>;
using AxSegment = tnAAFKindHandle<aaf::ObjectKind::Segment>;
using AxSequence = tnAAFKindHandle<aaf::ObjectKind::Sequence>;
using AxTransition = tnAAFKindHandle<aaf::ObjectKind::Transition>;
using AxSelector = tnAAFKindHandle<aaf::ObjectKind::Selector>;
using AxNestedScope = tnAAFKindHandle<aaf::ObjectKind::NestedScope>;
using AxOperationGroup = tnAAFKindHandle<aaf::ObjectKind::OperationGroup>;
using AxEssenceGroup = tnAAFKindHandle<aaf::ObjectKind::EssenceGroup>;
using AxPulldown = tnAAFKindHandle<aaf::ObjectKind::Pulldown>;
using AxSourceClip = tnAAFKindHandle<aaf::ObjectKind::SourceClip>;
using tnAAFHeaderHandle = tnAAFKindHandle<aaf::ObjectKind::Header>;
using tnAAFMobHandle = tnAAFKindHandle<aaf::ObjectKind::Mob>;
using tnAAFMobSlotHandle = tnAAFKindHandle<aaf::ObjectKind::MobSlot>;
