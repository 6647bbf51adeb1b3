/*
 * Opens an AAF container and presents its stored objects as graph objects that answer according to
 * their kind. Opening makes a shared Context around the compound file, then the constructor
 * follows the root's header reference; from there each getter reads a property and turns the
 * references it meets into further objects through Context::objectAt. The Context also works out
 * kinds and property definitions, reading the file's meta-dictionary once, when first needed.
 * Objects and enumerators share ownership of the Context, so they stay usable after the file
 * object is closed. Errors travel as exceptions inside and become result codes at the graph
 * methods.
 */
#include "tnAAFFile.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "tnAAFCompoundFile.h"
#include "tnAAFStoredObject.h"
#include "tnException.h"

namespace aaf {

namespace {

// Class ancestry or a private property's class walk goes through at most this
// many classes; a longer walk is a loop in the meta-dictionary.
constexpr int kMostClassSteps = 64;

// A property as the meta-dictionary defines it: callers ask by id, stored objects hold the value
// under the 16-bit pid, and type goes out with the value so that its bytes can be interpreted.
struct PropertyDef {
    AUID id;
    std::uint16_t pid = 0;
    AUID type;
};

// A class as the meta-dictionary defines it. The parent means something only when hasParent is
// set, and properties holds the class's own definitions, not inherited ones.
struct ClassDef {
    bool hasParent = false;
    AUID parent;
    std::vector<PropertyDef> properties;
};

// The byte order must be that of the object holding the reference, since the key is decoded as
// that object stored it. The length is checked first, so a key of another size is reported as
// damage.
AUID auidOf(const std::vector<std::uint8_t>& key, bool bigEndian) {
    if (key.size() != 16) damagedObject(L"A reference's key is not an AUID");
    ValueReader reader(key, bigEndian);
    return reader.auid();
}

// Runs one operation of an object: what the layer raises becomes its code;
// anything else (memory exhausted) passes.
template <typename F>
tnResult guarded(F&& operation) {
    try {
        operation();
        return TN_S_OK;
    } catch (const tnException& e) {
        // An exception whose code is no failure must not come out as success, because the caller
        // would then use an output that was not filled in.
        return tnFailed(e.code()) ? e.code() : TN_E_AAF_DAMAGED_OBJECT;
    }
}

// Declared ahead because the Context caches these objects, while their own code needs the complete
// Context.
class FileObject;

}  // namespace

}  // namespace aaf

// The state shared by the objects of one open file. It must be owned by a shared_ptr before
// objectAt is called, as each new object takes a share of it through shared_from_this.
struct tnAAFFile::Context : std::enable_shared_from_this<tnAAFFile::Context> {
    // Objects and cache entries refer to storages inside this container, so it has to live as long
    // as they do.
    std::unique_ptr<aaf::CompoundFile> file;
    // Keyed by the storage's address, so two references to one storage meet in the same live
    // object. The pointers are weak because objects own the Context: strong ones would form a
    // cycle and keep the file open for good.
    std::map<const aaf::CompoundFile::Storage*, std::weak_ptr<aaf::FileObject>> objects;
    // Set after a complete read, also when the file has no meta-dictionary, so an empty class map
    // is not read again.
    bool metaRead = false;
    std::map<aaf::AUID, aaf::ClassDef> classes;

    std::shared_ptr<aaf::FileObject> objectAt(const aaf::CompoundFile::Storage& storage);
    aaf::ObjectKind kindOf(const aaf::AUID& classId);
    // The pointer leads into classes, which is filled once and not changed afterwards, so it holds
    // as long as the Context does. Null means that neither the class nor its ancestors define the
    // property.
    const aaf::PropertyDef* findProperty(const aaf::AUID& classId, const aaf::AUID& property);

private:
    void readMetaDictionary();
};

namespace aaf {

namespace {

using Context = tnAAFFile::Context;

// Walks a copy of a collection's elements and opens each object when it is reached, so a damaged
// element shows up at its turn and not when the enumerator is made. Without a filter it hands out
// every element.
class ElementEnumerator : public GraphEnumerator {
public:
    using Filter = std::function<bool(const GraphObjectSP&)>;
    ElementEnumerator(std::shared_ptr<Context> context, std::vector<StoredObject::Element> elements, Filter filter = {})
        : m_context(std::move(context)), m_elements(std::move(elements)), m_filter(std::move(filter)) {}

    tnResult nextOne(GraphObjectSP& out) override;

private:
    // Keeps the container open for the elements still to come, even if the file and the object
    // that made the enumerator are gone.
    std::shared_ptr<Context> m_context;
    std::vector<StoredObject::Element> m_elements;
    Filter m_filter;
    std::size_t m_next = 0;
};

// A data definition, known by the AUID a component's weak reference holds.
class DataDefObject : public GraphObject {
public:
    explicit DataDefObject(const AUID& id) : m_id(id) {}
    tnResult queryInterface(ObjectKind kind) const override {
        return kindIsA(ObjectKind::DataDefinition, kind) ? TN_S_OK : TN_E_NOINTERFACE;
    }
    tnResult isPictureKind(bool& out) const override {
        // Two ids count as picture, the current one and the legacy one. Any other id answers false
        // with a success code, and isSoundKind works the same way.
        out = m_id == kDataDefPicture || m_id == kDataDefLegacyPicture;
        return TN_S_OK;
    }
    tnResult isSoundKind(bool& out) const override {
        out = m_id == kDataDefSound || m_id == kDataDefLegacySound;
        return TN_S_OK;
    }

private:
    AUID m_id;
};

// One stored object seen through its kind, which is settled at construction from its class id.
// Typed getters go through as(), which refuses a wrong kind before anything is read, and the
// private helpers below do the reading and may throw. A new getter should follow the same path so
// that no layer exception leaves it.
class FileObject : public GraphObject {
public:
    FileObject(std::shared_ptr<Context> context, const CompoundFile::Storage& storage)
        : m_context(std::move(context)),
          m_stored(*m_context->file, storage),
          m_kind(m_context->kindOf(m_stored.classId())) {}

    const StoredObject& stored() const { return m_stored; }
    ObjectKind kind() const { return m_kind; }

    tnResult queryInterface(ObjectKind kind) const override {
        return kindIsA(m_kind, kind) ? TN_S_OK : TN_E_NOINTERFACE;
    }
    // The storage's address stays the same even if the cached wrapper has expired and a new one
    // was built, so it tells stored objects apart better than the wrapper's own address.
    const void* identity() const override { return &m_stored.storage(); }

    tnResult getPropertyValue(const AUID& property, PropertyValue& out) const override {
        return guarded([&] {
            // The lookup has two steps: the class's definitions turn the AUID into a pid, then the
            // object is searched for that pid. The two failures have separate codes, so a caller
            // can tell an undefined property from one that is merely absent.
            const PropertyDef* def = m_context->findProperty(m_stored.classId(), property);
            if (!def) TN_THROW(tnException, L"No definition of the property", TN_E_AAF_PROPERTY_DEF_NOT_FOUND);
            const StoredObject::Property* value = m_stored.find(def->pid);
            if (!value) TN_THROW(tnException, L"The property is not present", TN_E_AAF_PROPERTY_NOT_PRESENT);
            // The object's byte order goes out with the type because data bytes are handed over as
            // stored, undecoded.
            out = PropertyValue{def->type, m_stored.bigEndian(), {}, {}};
            switch (value->form) {
                case form::kData:
                    out.bytes.assign(value->value.begin(), value->value.end());
                    break;
                case form::kStrongReference:
                    out.objects.push_back(m_context->objectAt(m_stored.strongReference(def->pid)));
                    break;
                case form::kStrongReferenceVector:
                case form::kStrongReferenceSet:
                    // Vectors and sets come out alike, as a list of objects in collection order;
                    // the key of a set element is not passed on.
                    for (const auto& element : m_stored.collection(def->pid))
                        out.objects.push_back(m_context->objectAt(*element.storage));
                    break;
                case form::kWeakReference:
                    // A weak reference gives the key of its target and not the object, so the
                    // caller has to look the target up itself.
                    out.bytes = m_stored.weakReference(def->pid).key;
                    break;
                default:
                    damagedObject(L"A property of an unknown stored form");
            }
        });
    }

    tnResult getLength(std::int64_t& out) const override {
        return as(ObjectKind::Component, [&] { out = int64(pid::kComponentLength); });
    }
    tnResult getDataDef(GraphObjectSP& out) const override {
        return as(ObjectKind::Component, [&] {
            // The key of the weak reference is itself the AUID of the data definition, so the
            // answer needs no visit to the dictionary.
            const auto reference = m_stored.weakReference(pid::kComponentDataDefinition);
            out = std::make_shared<DataDefObject>(auidOf(reference.key, m_stored.bigEndian()));
        });
    }

    tnResult getComponents(GraphEnumeratorSP& out) const override {
        return as(ObjectKind::Sequence, [&] { out = enumerate(pid::kSequenceComponents); });
    }
    tnResult countComponents(std::uint32_t& out) const override {
        return as(ObjectKind::Sequence, [&] { out = count(pid::kSequenceComponents); });
    }
    tnResult getComponentAt(std::uint32_t index, GraphObjectSP& out) const override {
        return as(ObjectKind::Sequence, [&] { out = at(pid::kSequenceComponents, index); });
    }
    tnResult getOperationGroup(GraphObjectSP& out) const override {
        return as(ObjectKind::Transition, [&] { out = strong(pid::kTransitionOperationGroup); });
    }
    tnResult getSelectedSegment(GraphObjectSP& out) const override {
        return as(ObjectKind::Selector, [&] { out = strong(pid::kSelectorSelected); });
    }
    tnResult enumAlternateSegments(GraphEnumeratorSP& out) const override {
        return as(ObjectKind::Selector, [&] { out = enumerate(pid::kSelectorAlternates); });
    }
    tnResult countSegments(std::uint32_t& out) const override {
        return as(ObjectKind::NestedScope, [&] { out = count(pid::kNestedScopeSlots); });
    }
    tnResult getSegmentAt(std::uint32_t index, GraphObjectSP& out) const override {
        return as(ObjectKind::NestedScope, [&] { out = at(pid::kNestedScopeSlots, index); });
    }
    tnResult countSourceSegments(std::uint32_t& out) const override {
        return as(ObjectKind::OperationGroup, [&] { out = count(pid::kOperationGroupInputs); });
    }
    tnResult getInputSegmentAt(std::uint32_t index, GraphObjectSP& out) const override {
        return as(ObjectKind::OperationGroup, [&] { out = at(pid::kOperationGroupInputs, index); });
    }
    tnResult countChoices(std::uint32_t& out) const override {
        return as(ObjectKind::EssenceGroup, [&] { out = count(pid::kEssenceGroupChoices); });
    }
    tnResult getChoiceAt(std::uint32_t index, GraphObjectSP& out) const override {
        return as(ObjectKind::EssenceGroup, [&] { out = at(pid::kEssenceGroupChoices, index); });
    }
    tnResult getInputSegment(GraphObjectSP& out) const override {
        return as(ObjectKind::Pulldown, [&] { out = strong(pid::kPulldownInput); });
    }

    tnResult getSourceReference(SourceRef& out) const override {
        return as(ObjectKind::SourceReference, [&] {
            // Cleared first, so that a start time left from an earlier call does not survive in a
            // reference that has none.
            out = SourceRef{};
            out.sourceID = mobID(pid::kSourceReferenceSourceID);
            out.slotID = uint32(pid::kSourceReferenceSlotID);
            // Source references that are not source clips have no start time property, and reading
            // it would fail them; they keep the default.
            if (kindIsA(m_kind, ObjectKind::SourceClip)) out.startTime = int64(pid::kSourceClipStartTime);
        });
    }
    tnResult getTimecode(TimecodeValue& out) const override {
        return as(ObjectKind::Timecode, [&] {
            out.startFrame = int64(pid::kTimecodeStart);
            auto fps = m_stored.data(pid::kTimecodeFPS);
            out.fps = fps.u16();
            fps.end();
            auto drop = m_stored.data(pid::kTimecodeDrop);
            out.drop = drop.u8();
            drop.end();
        });
    }
    tnResult getPosition(std::int64_t& out) const override {
        return as(ObjectKind::Event, [&] { out = int64(pid::kEventPosition); });
    }
    tnResult getComment(std::wstring& out) const override {
        return as(ObjectKind::Event, [&] { out = m_stored.text(pid::kEventComment); });
    }

    // Mobs, slots and tagged values each keep their name under a different property. An object of
    // none of these kinds ends in the last line and gets TN_E_NOINTERFACE.
    tnResult getName(std::wstring& out) const override {
        if (kindIsA(m_kind, ObjectKind::Mob)) return guarded([&] { out = m_stored.text(pid::kMobName); });
        if (kindIsA(m_kind, ObjectKind::MobSlot)) return guarded([&] { out = m_stored.text(pid::kSlotName); });
        return as(ObjectKind::TaggedValue, [&] { out = m_stored.text(pid::kTaggedValueName); });
    }
    tnResult getMobID(MobID& out) const override {
        return as(ObjectKind::Mob, [&] { out = mobID(pid::kMobID); });
    }
    tnResult getCreateTime(TimeStamp& out) const override {
        return as(ObjectKind::Mob, [&] {
            auto value = m_stored.data(pid::kMobCreationTime);
            // The fields are read in stored order, two bytes of year and then six single bytes,
            // eight in all. The year is signed, so 0xFFFF reads as -1.
            out.year = static_cast<std::int16_t>(value.u16());
            out.month = value.u8();
            out.day = value.u8();
            out.hour = value.u8();
            out.minute = value.u8();
            out.second = value.u8();
            out.hundredths = value.u8();
            value.end();
        });
    }
    tnResult getUsageCode(AUID& out) const override {
        return as(ObjectKind::Mob, [&] { out = auid(pid::kMobUsageCode); });
    }
    tnResult getSlots(GraphEnumeratorSP& out) const override {
        return as(ObjectKind::Mob, [&] { out = enumerate(pid::kMobSlots); });
    }
    tnResult countSlots(std::uint32_t& out) const override {
        return as(ObjectKind::Mob, [&] { out = count(pid::kMobSlots); });
    }
    tnResult lookupSlot(std::uint32_t slotID, GraphObjectSP& out) const override {
        return as(ObjectKind::Mob, [&] {
            for (const auto& element : m_stored.collection(pid::kMobSlots)) {
                auto slot = m_context->objectAt(*element.storage);
                std::uint32_t id = 0;
                const tnResult code = slot->getSlotID(id);
                // A slot whose id cannot be read ends the search with its code, since it might be
                // the one wanted. Of slots sharing an id, the first in the collection wins.
                if (tnFailed(code)) TN_THROW(tnException, L"Reading the id of a slot", code);
                if (id == slotID) {
                    out = std::move(slot);
                    return;
                }
            }
            TN_THROW(tnException, L"No slot of that id", TN_E_AAF_OBJECT_NOT_FOUND);
        });
    }
    tnResult getComments(GraphEnumeratorSP& out) const override {
        return as(ObjectKind::Mob, [&] { out = enumerate(pid::kMobUserComments); });
    }
    tnResult getSlotID(std::uint32_t& out) const override {
        return as(ObjectKind::MobSlot, [&] { out = uint32(pid::kSlotID); });
    }
    tnResult getSegment(GraphObjectSP& out) const override {
        return as(ObjectKind::MobSlot, [&] { out = strong(pid::kSlotSegment); });
    }
    tnResult getEditRate(Rational& out) const override {
        // Timeline and event slots store the rate under different pids, so the kind chooses both
        // the check and the property. A slot of neither kind fails the EventMobSlot check.
        const bool timeline = kindIsA(m_kind, ObjectKind::TimelineMobSlot);
        return as(timeline ? ObjectKind::TimelineMobSlot : ObjectKind::EventMobSlot, [&] {
            auto value = m_stored.data(timeline ? pid::kTimelineSlotEditRate : pid::kEventSlotEditRate);
            // Numerator and denominator are stored one after the other as 32-bit values, so 25 and
            // 1 mean 25 units a second. A zero denominator is passed on unchanged, and callers
            // must check before dividing.
            out.numerator = static_cast<std::int32_t>(value.u32());
            out.denominator = static_cast<std::int32_t>(value.u32());
            value.end();
        });
    }
    // An indirect value: its own byte order, its type, then the bytes.
    tnResult getValue(AUID& type, std::vector<std::uint8_t>& out) const override {
        return as(ObjectKind::TaggedValue, [&] {
            auto value = m_stored.data(pid::kTaggedValueValue);
            const std::uint8_t order = value.u8();
            if (order != 0x4C && order != 0x42) damagedObject(L"An indirect value of no known byte order");
            const auto rest = value.bytes(value.remaining());
            // The inner reader follows the value's own order byte, 0x42 for big-endian, which may
            // differ from the object's order. For a value of 21 bytes, one is the order, 16 are
            // the type and the last four go out undecoded.
            ValueReader inner(rest, order == 0x42);
            type = inner.auid();
            const auto bytes = inner.bytes(inner.remaining());
            out.assign(bytes.begin(), bytes.end());
        });
    }

    tnResult getEssenceDescriptor(GraphObjectSP& out) const override {
        return as(ObjectKind::SourceMob, [&] { out = strong(pid::kSourceMobDescriptor); });
    }
    tnResult countLocators(std::uint32_t& out) const override {
        return as(ObjectKind::EssenceDescriptor, [&] { out = count(pid::kDescriptorLocators); });
    }
    tnResult getLocatorAt(std::uint32_t index, GraphObjectSP& out) const override {
        return as(ObjectKind::EssenceDescriptor, [&] { out = at(pid::kDescriptorLocators, index); });
    }
    tnResult getPath(std::wstring& out) const override {
        // Text locators give their name and network locators their URL, so the result is not a URL
        // in every case. Callers that need one check the kind first, as getEssenceFilePath does.
        if (kindIsA(m_kind, ObjectKind::TextLocator))
            return guarded([&] { out = m_stored.text(pid::kTextLocatorName); });
        return as(ObjectKind::NetworkLocator, [&] { out = m_stored.text(pid::kNetworkLocatorURL); });
    }
    tnResult getCompression(AUID& out) const override {
        return as(ObjectKind::DigitalImageDescriptor, [&] { out = auid(pid::kImageCompression); });
    }
    tnResult getFrameLayout(std::uint32_t& out) const override {
        return as(ObjectKind::DigitalImageDescriptor, [&] {
            auto value = m_stored.data(pid::kImageFrameLayout);
            out = value.u8();
            value.end();
        });
    }

    tnResult getMobs(const MobCriteria& criteria, GraphEnumeratorSP& out) const override {
        return as(ObjectKind::Header, [&] {
            // The mob list is fetched here, so a damaged content storage fails this call, while
            // errors in single mobs appear from nextOne. The criteria are captured by value
            // because the enumerator outlives the caller's argument.
            out = std::make_unique<ElementEnumerator>(
                m_context, mobElements(), [criteria](const GraphObjectSP& mob) { return matches(*mob, criteria); });
        });
    }
    tnResult lookupMob(const MobID& wanted, GraphObjectSP& out) const override {
        return as(ObjectKind::Header, [&] {
            for (const auto& element : mobElements()) {
                // The element's key rules out other mobs without opening them. An element with an
                // empty key cannot be judged this way and is opened.
                if (!element.key.empty() &&
                    !std::equal(element.key.begin(), element.key.end(), wanted.begin(), wanted.end()))
                    continue;
                auto mob = m_context->objectAt(*element.storage);
                MobID id{};
                // The mob's own id decides, even when the key matched. A mob whose id cannot be
                // read is passed over, unlike a slot in lookupSlot.
                if (tnSucceeded(mob->getMobID(id)) && id == wanted) {
                    out = std::move(mob);
                    return;
                }
            }
            TN_THROW(tnException, L"No mob of that id", TN_E_AAF_OBJECT_NOT_FOUND);
        });
    }
    tnResult getDictionary(GraphObjectSP& out) const override {
        return as(ObjectKind::Header, [&] { out = strong(pid::kHeaderDictionary); });
    }

private:
    template <typename F>
    tnResult as(ObjectKind need, F&& operation) const {
        // Tested outside guarded, so a call on the wrong kind costs no reading and gets
        // TN_E_NOINTERFACE rather than a damage code.
        if (!kindIsA(m_kind, need)) return TN_E_NOINTERFACE;
        return guarded(std::forward<F>(operation));
    }

    std::int64_t int64(std::uint16_t property) const {
        auto value = m_stored.data(property);
        const auto out = static_cast<std::int64_t>(value.u64());
        value.end();
        return out;
    }
    std::uint32_t uint32(std::uint16_t property) const {
        auto value = m_stored.data(property);
        const auto out = value.u32();
        value.end();
        return out;
    }
    AUID auid(std::uint16_t property) const {
        auto value = m_stored.data(property);
        const auto out = value.auid();
        value.end();
        return out;
    }
    MobID mobID(std::uint16_t property) const {
        auto value = m_stored.data(property);
        MobID out{};
        const auto bytes = value.bytes(out.size());
        value.end();
        // The id is kept byte for byte as stored, with no swapping, which is why lookupMob can
        // compare it directly with an element's key.
        std::copy(bytes.begin(), bytes.end(), out.begin());
        return out;
    }
    GraphObjectSP strong(std::uint16_t property) const {
        return m_context->objectAt(m_stored.strongReference(property));
    }
    GraphEnumeratorSP enumerate(std::uint16_t property) const {
        return std::make_unique<ElementEnumerator>(m_context, m_stored.collection(property));
    }
    std::uint32_t count(std::uint16_t property) const {
        return static_cast<std::uint32_t>(m_stored.collection(property).size());
    }
    GraphObjectSP at(std::uint16_t property, std::uint32_t index) const {
        const auto& elements = m_stored.collection(property);
        // Indices start at zero: with three elements, 0 to 2 are valid and 3 gives
        // TN_E_AAF_INDEX_RANGE. An empty collection refuses every index.
        if (index >= elements.size()) TN_THROW(tnException, L"Index past the collection", TN_E_AAF_INDEX_RANGE);
        return m_context->objectAt(*elements[index].storage);
    }
    // The mobs hang under the header's content object, not under the header. The list is returned
    // by value because that object may be released as soon as this method returns.
    std::vector<StoredObject::Element> mobElements() const {
        const auto content = m_context->objectAt(m_stored.strongReference(pid::kHeaderContent));
        return content->stored().collection(pid::kContentMobs);
    }

    static bool matches(const GraphObject& mob, const MobCriteria& criteria) {
        if (criteria.by == MobCriteria::By::All) return true;
        if (criteria.by == MobCriteria::By::UsageCode) {
            AUID usage;
            // A composition mob whose usage code cannot be read simply does not match; this is not
            // treated as an error.
            return mob.queryInterface(ObjectKind::CompositionMob) == TN_S_OK && tnSucceeded(mob.getUsageCode(usage)) &&
                   usage == criteria.usageCode;
        }
        if (mob.queryInterface(criteria.kind) != TN_S_OK) return false;
        // The kind alone settles the match unless file mobs are wanted, which also need a
        // descriptor that is a file descriptor.
        if (!criteria.fileMobs) return true;
        GraphObjectSP descriptor;
        const tnResult code = mob.getEssenceDescriptor(descriptor);
        // Raised rather than answered with false, so that a mob with an unreadable descriptor is
        // not silently missing from the list; nextOne turns it into its result code.
        if (tnFailed(code)) TN_THROW(tnException, L"Reading the descriptor of a source mob", code);
        return descriptor->queryInterface(ObjectKind::FileDescriptor) == TN_S_OK;
    }

    // Keep these three in this order: members are initialised as declared, the stored object needs
    // the context's file, and the kind needs both.
    std::shared_ptr<Context> m_context;
    StoredObject m_stored;
    ObjectKind m_kind;
};

tnResult ElementEnumerator::nextOne(GraphObjectSP& out) {
    bool found = false;
    const tnResult code = guarded([&] {
        while (!found && m_next < m_elements.size()) {
            // The position moves on before the object is opened, so after a failed call the next
            // one continues with the following element and does not meet the same error again.
            GraphObjectSP object = m_context->objectAt(*m_elements[m_next++].storage);
            if (!m_filter || m_filter(object)) {
                out = std::move(object);
                found = true;
            }
        }
    });
    if (tnFailed(code)) return code;
    // At the end, out is left as it was and further calls give the same code.
    return found ? TN_S_OK : TN_E_AAF_NO_MORE_OBJECTS;
}

}  // namespace

}  // namespace aaf

std::shared_ptr<aaf::FileObject> tnAAFFile::Context::objectAt(const aaf::CompoundFile::Storage& storage) {
    // Makes an empty entry for a storage seen for the first time. An empty or expired entry fails
    // to lock, so the object is built anew, also after an earlier attempt that threw.
    auto& cached = objects[&storage];
    if (auto object = cached.lock()) return object;
    auto object = std::make_shared<aaf::FileObject>(shared_from_this(), storage);
    cached = object;
    return object;
}

aaf::ObjectKind tnAAFFile::Context::kindOf(const aaf::AUID& classId) {
    aaf::AUID at = classId;
    for (int step = 0; step < aaf::kMostClassSteps; ++step) {
        // Built-in classes are answered at once, so the meta-dictionary is read only for a class
        // the reader does not know. Such a class takes the kind of its nearest built-in ancestor:
        // one derived from a known class gets its kind on the second step.
        if (const auto known = aaf::kindOfClass(at)) return *known;
        readMetaDictionary();
        const auto def = classes.find(at);
        // A class neither built in nor defined: an object of no kind the reader uses.
        if (def == classes.end() || !def->second.hasParent) return aaf::ObjectKind::InterchangeObject;
        at = def->second.parent;
    }
    aaf::damagedObject(L"A class's ancestry in the meta-dictionary loops");
}

const aaf::PropertyDef* tnAAFFile::Context::findProperty(const aaf::AUID& classId, const aaf::AUID& property) {
    // Needed even for built-in classes, because property definitions come from the file alone.
    readMetaDictionary();
    aaf::AUID at = classId;
    for (int step = 0; step < aaf::kMostClassSteps; ++step) {
        const auto def = classes.find(at);
        if (def != classes.end()) {
            // The search starts at the object's own class and climbs, so a definition there is
            // found before one with the same id in an ancestor.
            for (const auto& candidate : def->second.properties) {
                if (candidate.id == property) return &candidate;
            }
            if (def->second.hasParent) {
                at = def->second.parent;
                continue;
            }
        }
        // Where the file defines no class or gives it no parent, the climb goes on through the
        // built-in hierarchy. It ends with null at a class that is unknown there too or has no
        // parent.
        const auto known = aaf::kindOfClass(at);
        const auto parent = known ? aaf::parentKind(*known) : std::nullopt;
        if (!parent) return nullptr;
        at = aaf::classOfKind(*parent);
    }
    aaf::damagedObject(L"A class's ancestry in the meta-dictionary loops");
}

void tnAAFFile::Context::readMetaDictionary() {
    if (metaRead) return;
    using aaf::StoredObject;
    const StoredObject root(*file, file->root());
    // Filled aside and moved into place at the end, so a read that throws halfway leaves no
    // partial class map and the next call starts over.
    std::map<aaf::AUID, aaf::ClassDef> read;
    if (root.has(aaf::pid::kRootMetaDictionary)) {
        const StoredObject meta(*file, root.strongReference(aaf::pid::kRootMetaDictionary));
        for (const auto& element : meta.collection(aaf::pid::kMetaClassDefinitions)) {
            // Definitions are read as plain stored objects and not through objectAt, which would
            // ask kindOf for their kind and, for a class not built in, come back into this
            // unfinished read.
            const StoredObject classDef(*file, *element.storage);
            auto id = classDef.data(aaf::pid::kMetaIdentification);
            aaf::ClassDef def;
            const aaf::AUID classId = id.auid();
            if (classDef.has(aaf::pid::kClassParent)) {
                def.parent = aaf::auidOf(classDef.weakReference(aaf::pid::kClassParent).key, classDef.bigEndian());
                // A class that names itself as parent is the top of its tree. Taken as a real
                // parent, it would keep the walks circling until the step limit reported damage.
                def.hasParent = def.parent != classId;
            }
            for (const auto& propertyElement : classDef.collection(aaf::pid::kClassProperties)) {
                const StoredObject propertyDef(*file, *propertyElement.storage);
                aaf::PropertyDef property;
                property.id = propertyDef.data(aaf::pid::kMetaIdentification).auid();
                property.pid = propertyDef.data(aaf::pid::kPropertyLocalId).u16();
                property.type =
                    aaf::auidOf(propertyDef.weakReference(aaf::pid::kPropertyType).key, propertyDef.bigEndian());
                def.properties.push_back(property);
            }
            // If two definitions share a class id, the later one replaces the earlier, properties
            // included.
            read[classId] = std::move(def);
        }
    }
    classes = std::move(read);
    metaRead = true;
}

tnAAFFile::tnAAFFile(std::shared_ptr<Context> context) : m_context(std::move(context)) {
    try {
        const aaf::StoredObject root(*m_context->file, m_context->file->root());
        auto header = m_context->objectAt(root.strongReference(aaf::pid::kRootHeader));
        // A sound compound file may still hold something else, so the object behind the header
        // reference must really be of the header kind.
        if (header->kind() != aaf::ObjectKind::Header)
            TN_THROW(tnException, L"The root's header is no header", TN_E_AAF_NOT_AAF);
        m_header = tnAAFHeaderHandle(std::move(header));
    } catch (const tnException&) {
        // Whatever layer exception occurs while reaching the header, the caller learns that this
        // is no AAF file. Container errors are raised earlier, in the open functions, and keep
        // their own codes.
        aaf::throwFailure(TN_E_AAF_NOT_AAF, L"Opening an AAF file");
    }
}

tnAAFFile::~tnAAFFile() = default;

std::unique_ptr<tnAAFFile> tnAAFFile::openExistingRead(const std::string& nativePath) {
    // The Context must be in a shared_ptr by now, since the constructor already calls objectAt. If
    // the container cannot be opened, the exception leaves before any file object exists.
    auto context = std::make_shared<Context>();
    context->file = aaf::CompoundFile::fromPath(nativePath);
    return std::unique_ptr<tnAAFFile>(new tnAAFFile(std::move(context)));
}

std::unique_ptr<tnAAFFile> tnAAFFile::openBuffer(std::vector<std::uint8_t> bytes) {
    auto context = std::make_shared<Context>();
    context->file = aaf::CompoundFile::fromBytes(std::move(bytes));
    return std::unique_ptr<tnAAFFile>(new tnAAFFile(std::move(context)));
}

tnAAFHeaderHandle tnAAFFile::getHeader() const {
    // After close there is no context, and asking for the header raises an error instead of
    // returning an empty handle.
    if (!m_context) aaf::throwText(L"An empty object handle was used");
    return m_header;
}

void tnAAFFile::close() {
    // Gives up this object's shares only. The container is released when the last object or
    // enumerator taken from the file is gone; calling close twice does no harm.
    m_header = tnAAFHeaderHandle();
    m_context.reset();
}

// Answers 0 once the file is closed, where getHeader raises.
unsigned tnAAFFile::sectorSize() const { return m_context ? m_context->file->sectorSize() : 0; }
