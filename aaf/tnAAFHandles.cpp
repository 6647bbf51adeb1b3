/*
 * Turns the result codes of the AAF object layer into exceptions, so that reading code can use an
 * answer without testing it first. The operations of a handle reach their object through
 * checked(), which refuses an empty handle, and then pass the code to checkResult, present or
 * presentEnumerator. Most of them differ only in the call and its wording, so macros generate
 * them. The functions at the end turn the raw bytes of a property into numbers or text once the
 * stored type and size agree. throwFailure and throwText write a debug line before they raise.
 */
#include "tnAAFHandles.h"

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAAFStoredObject.h"
#include "tnLogModule.h"

using aaf::GraphObjectSP;

namespace aaf {

namespace {
// Runs before the exception is raised, so the debug log keeps a line with the file and line of the
// site even when a caller catches the exception and carries on.
void logThrow(const tn::ThrowSite& site) {
    const std::wstring module = tnLogModule();
    TL_WriteDebugLog(7, module.c_str(), tnUtils::Strings::ToWide(site.file()).c_str(), site.line(),
                     L"Throwing an exception");
}
}  // namespace

// The raised AxExHResult carries the result code, which lets a handler tell one failure from
// another, as readDescriptorProperty does when it logs failedCode().
void throwFailure(tnResult code, const std::wstring& what, tn::ThrowSite site) {
    logThrow(site);
    TN_THROW_FROM(site, AxExHResult, what, code);
}

// For failures that have no result code of their own: the exception is an AxEx with TN_E_FAIL, so
// a handler for AxExHResult alone does not see it.
void throwText(const std::wstring& what, tn::ThrowSite site) {
    logThrow(site);
    TN_THROW_FROM(site, AxEx, what, TN_E_FAIL);
}

}  // namespace aaf

namespace {

// An object answer that must be there: a null object with a success code is
// the layer's own fault, reported as a failed call.
tnAAFHandle present(tnResult code, GraphObjectSP object, const wchar_t* what) {
    // The code is checked before the pointer, so a failing call is reported with its own code and
    // TN_E_FAIL is left for a null object that came with success.
    aaf::checkResult(code, what);
    if (!object) aaf::throwFailure(TN_E_FAIL, what);
    return tnAAFHandle(std::move(object));
}

// The same rule as present(), for enumerators. It is what lets nextOne() use its enumerator
// without a null test.
tnAAFHandleEnumerator presentEnumerator(tnResult code, aaf::GraphEnumeratorSP enumerator, const wchar_t* what) {
    aaf::checkResult(code, what);
    if (!enumerator) aaf::throwFailure(TN_E_FAIL, what);
    return tnAAFHandleEnumerator(std::move(enumerator));
}

}  // namespace

// Takes the pointer over without a test; presentEnumerator() has ruled out null before it gets
// here.
tnAAFHandleEnumerator::tnAAFHandleEnumerator(aaf::GraphEnumeratorSP enumerator) : m_enumerator(std::move(enumerator)) {}

// Advances by one object. At the end of the enumeration out keeps the handle it had, so a loop
// must go by the return value and not by whether out is empty.
bool tnAAFHandleEnumerator::nextOne(tnAAFHandle& out) {
    GraphObjectSP next;
    const tnResult code = m_enumerator->nextOne(next);
    // Has to come before present(), which would raise this code like any other failure instead of
    // ending the loop.
    if (code == TN_E_AAF_NO_MORE_OBJECTS) return false;
    out = present(code, std::move(next), L"Getting the next object of an enumeration");
    return true;
}

// A null object is accepted and gives an empty handle. It tests false, and the first operation on
// it raises in checked().
tnAAFHandle::tnAAFHandle(GraphObjectSP object) : m_object(std::move(object)) {}

// The one way from a handle to its object for the operations below. An empty handle raises AxEx
// here instead of dereferencing null, so a handle that may be empty is tested with operator bool
// first.
const aaf::GraphObject& tnAAFHandle::checked() const {
    if (!m_object) aaf::throwText(L"An empty object handle was used");
    return *m_object;
}

bool tnAAFHandle::isA(aaf::ObjectKind kind) const {
    const tnResult code = checked().queryInterface(kind);
    // TN_E_NOINTERFACE is an ordinary "no" here. It is taken out before the failure test so that
    // callers can try one kind after another without exceptions.
    if (code == TN_E_NOINTERFACE) return false;
    if (tnFailed(code)) aaf::throwFailure(code, std::wstring(L"Asking an object for ") + aaf::kindName(kind));
    return true;
}

aaf::PropertyValue tnAAFHandle::getPropertyValue(const aaf::AUID& property) const {
    aaf::PropertyValue value;
    // The joined text is a temporary that lives until the end of this statement, so the pointer
    // from c_str() is good for the whole checkResult call. It names the property by its AUID in
    // the message.
    aaf::checkResult(checked().getPropertyValue(property, value), (L"Getting property " + property.text()).c_str());
    return value;
}

// The operations of one answer: the object's call, what it does in words.
#define HANDLE_VALUE(Type, method, call, what)         \
    Type tnAAFHandle::method() const {                 \
        Type value{};                                  \
        aaf::checkResult(checked().call(value), what); \
        return value;                                  \
    }
// The call is a statement of its own because the order in which function arguments are evaluated
// is not fixed: written inside present(...), the move of value could happen before the call has
// filled it.
#define HANDLE_OBJECT(method, call, what)             \
    tnAAFHandle tnAAFHandle::method() const {         \
        GraphObjectSP value;                          \
        const tnResult code = checked().call(value);  \
        return present(code, std::move(value), what); \
    }
#define HANDLE_INDEXED(method, call, what)                       \
    tnAAFHandle tnAAFHandle::method(std::uint32_t index) const { \
        GraphObjectSP value;                                     \
        const tnResult code = checked().call(index, value);      \
        return present(code, std::move(value), what);            \
    }
// As HANDLE_OBJECT, but the answer goes through presentEnumerator, so a caller gets an enumerator
// it can loop over at once.
#define HANDLE_ENUMERATOR(method, call, what)                   \
    tnAAFHandleEnumerator tnAAFHandle::method() const {         \
        aaf::GraphEnumeratorSP value;                           \
        const tnResult code = checked().call(value);            \
        return presentEnumerator(code, std::move(value), what); \
    }

// Each line defines one method: this one becomes std::int64_t tnAAFHandle::getLength() const,
// which calls getLength on the object and raises with the given words if that fails. A new
// operation needs its line here and its declaration in the class.
HANDLE_VALUE(std::int64_t, getLength, getLength, L"Getting the length of a component")
HANDLE_OBJECT(getDataDef, getDataDef, L"Getting the data definition of a component")
HANDLE_VALUE(bool, isPictureKind, isPictureKind, L"Asking a data definition for picture")
HANDLE_VALUE(bool, isSoundKind, isSoundKind, L"Asking a data definition for sound")
HANDLE_ENUMERATOR(getComponents, getComponents, L"Enumerating the components of a sequence")
HANDLE_VALUE(std::uint32_t, countComponents, countComponents, L"Counting the components of a sequence")
HANDLE_INDEXED(getComponentAt, getComponentAt, L"Getting a component of a sequence")
HANDLE_OBJECT(getOperationGroup, getOperationGroup, L"Getting the effect of a transition")
HANDLE_OBJECT(getSelectedSegment, getSelectedSegment, L"Getting the selected segment of a selector")
HANDLE_ENUMERATOR(enumAlternateSegments, enumAlternateSegments, L"Enumerating the alternates of a selector")
HANDLE_VALUE(std::uint32_t, countSegments, countSegments, L"Counting the segments of a nested scope")
HANDLE_INDEXED(getSegmentAt, getSegmentAt, L"Getting a segment of a nested scope")
HANDLE_VALUE(std::uint32_t, countSourceSegments, countSourceSegments, L"Counting the inputs of an operation group")
HANDLE_INDEXED(getInputSegmentAt, getInputSegmentAt, L"Getting an input of an operation group")
HANDLE_VALUE(std::uint32_t, countChoices, countChoices, L"Counting the choices of an essence group")
HANDLE_INDEXED(getChoiceAt, getChoiceAt, L"Getting a choice of an essence group")
HANDLE_OBJECT(getInputSegment, getInputSegment, L"Getting the input of a pulldown")
HANDLE_VALUE(aaf::SourceRef, getSourceReference, getSourceReference, L"Getting a source reference")
HANDLE_VALUE(aaf::TimecodeValue, getTimecode, getTimecode, L"Getting a timecode")
HANDLE_VALUE(std::int64_t, getPosition, getPosition, L"Getting the position of an event")
HANDLE_VALUE(std::wstring, getComment, getComment, L"Getting the comment of an event")
HANDLE_VALUE(std::wstring, getName, getName, L"Getting a name")
HANDLE_VALUE(aaf::MobID, getMobID, getMobID, L"Getting a mob id")
HANDLE_VALUE(aaf::TimeStamp, getCreateTime, getCreateTime, L"Getting the creation time of a mob")
HANDLE_VALUE(aaf::AUID, getUsageCode, getUsageCode, L"Getting the usage code of a mob")
HANDLE_ENUMERATOR(getSlots, getSlots, L"Enumerating the slots of a mob")
HANDLE_VALUE(std::uint32_t, countSlots, countSlots, L"Counting the slots of a mob")
HANDLE_INDEXED(lookupSlot, lookupSlot, L"Looking up a slot of a mob")
HANDLE_ENUMERATOR(getComments, getComments, L"Enumerating the comments of a mob")
HANDLE_VALUE(std::uint32_t, getSlotID, getSlotID, L"Getting the id of a slot")
HANDLE_OBJECT(getSegment, getSegment, L"Getting the segment of a slot")
HANDLE_VALUE(aaf::Rational, getEditRate, getEditRate, L"Getting the edit rate of a slot")
HANDLE_OBJECT(getEssenceDescriptor, getEssenceDescriptor, L"Getting the essence descriptor of a source mob")
HANDLE_VALUE(std::uint32_t, countLocators, countLocators, L"Counting the locators of a descriptor")
HANDLE_INDEXED(getLocatorAt, getLocatorAt, L"Getting a locator of a descriptor")
HANDLE_VALUE(std::wstring, getPath, getPath, L"Getting the path of a locator")
HANDLE_VALUE(aaf::AUID, getCompression, getCompression, L"Getting the compression of a picture descriptor")
HANDLE_VALUE(std::uint32_t, getFrameLayout, getFrameLayout, L"Getting the frame layout of a picture descriptor")
HANDLE_OBJECT(getDictionary, getDictionary, L"Getting the dictionary of the header")

#undef HANDLE_VALUE
#undef HANDLE_OBJECT
#undef HANDLE_INDEXED
#undef HANDLE_ENUMERATOR

std::vector<std::uint8_t> tnAAFHandle::getValue(aaf::AUID* type) const {
    // The type is read into a local first, so the caller's variable changes only when the call
    // succeeded. A null type means the caller wants just the bytes.
    aaf::AUID valueType;
    std::vector<std::uint8_t> bytes;
    aaf::checkResult(checked().getValue(valueType, bytes), L"Getting the value of a tagged value");
    if (type) *type = valueType;
    return bytes;
}

// Written out by hand because it takes criteria, which none of the macros pass on.
tnAAFHandleEnumerator tnAAFHandle::getMobs(const aaf::MobCriteria& criteria) const {
    aaf::GraphEnumeratorSP mobs;
    const tnResult code = checked().getMobs(criteria, mobs);
    return presentEnumerator(code, std::move(mobs), L"Searching the mobs of the header");
}

// Raises when the mob cannot be had, so a caller never receives an empty handle and can go
// straight on to lookupSlot or isA.
tnAAFHandle tnAAFHandle::lookupMob(const aaf::MobID& mobID) const {
    GraphObjectSP mob;
    const tnResult code = checked().lookupMob(mobID, mob);
    return present(code, std::move(mob), L"Looking up a mob");
}

// Type and size are both checked before the reader touches the bytes. An unsigned value above
// 2147483647 comes back negative: the stored UInt32 0xFFFFFFFF is returned as -1.
std::int32_t propertyInt32(const aaf::PropertyValue& value) {
    if ((value.type != aaf::kTypeInt32 && value.type != aaf::kTypeUInt32) || value.bytes.size() != 4)
        aaf::throwFailure(TN_E_AAF_WRONG_TYPE, L"Reading a property as a 32-bit integer");
    return static_cast<std::int32_t>(aaf::ValueReader(value.bytes, value.bigEndian).u32());
}

// Text is stored in 16-bit units, so an odd number of bytes is refused. No bytes at all pass the
// test.
std::wstring propertyText(const aaf::PropertyValue& value) {
    if (value.type != aaf::kTypeString || value.bytes.size() % 2 != 0)
        aaf::throwFailure(TN_E_AAF_WRONG_TYPE, L"Reading a property as a text");
    return aaf::storedText(value.bytes, value.bigEndian);
}

// The members are taken as packed 16-bit values in stored order: for three members the value must
// hold exactly 6 bytes. The exact size test is what keeps the loop from reading past the end.
std::vector<std::uint16_t> propertyRecord16(const aaf::PropertyValue& value, const aaf::AUID& recordType,
                                            std::size_t members) {
    if (value.type != recordType || value.bytes.size() != members * 2)
        aaf::throwFailure(TN_E_AAF_WRONG_TYPE, L"Reading a property as a record of " + recordType.text());
    aaf::ValueReader reader(value.bytes, value.bigEndian);
    std::vector<std::uint16_t> out(members);
    for (auto& member : out) member = reader.u16();
    return out;
}
