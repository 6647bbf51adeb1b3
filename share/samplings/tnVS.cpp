/*
 * Builds, compares and archives video samplings and lists of them. Patterns are ordinary samplings
 * with wildcard values, so recognising a configuration and searching a list both rest on the
 * attribute base's comparisons. Each archive constructor reads under the same item name its toXml
 * writes. A list copies what it is given, so later changes to the caller's sampling do not reach
 * it.
 */
#include "tnVS.h"

#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnXmlArchive.h"

namespace keys = tnAttributeKeys;
using boost::serialization::make_nvp;

tnVS::tnVS(const wchar_t* family, const wchar_t* codec) {
    set(keys::kFamily, family);
    set(keys::kCodec, codec);
}

tnVS tnVS::wildcard() {
    tnVS vs;
    for (const auto* key : {&keys::kFamily, &keys::kCodec, &keys::kScan}) vs.set(*key, kWildcardText);
    for (const auto* key :
         {&keys::kStoredWidth, &keys::kStoredHeight, &keys::kDisplayWidth, &keys::kDisplayHeight, &keys::kBitDepth}) {
        vs.set(*key, kWildcardInt);
    }
    return vs;
}

tnVS tnVS::configWildcard() {
    tnVS vs;
    for (const auto* key : {&keys::kConfigName, &keys::kFamily, &keys::kCodec, &keys::kScan}) {
        vs.set(*key, kWildcardText);
    }
    vs.set(keys::kStoredWidth, kWildcardInt);
    return vs;
}

// The pattern must be the side asked: its keys have to be in the sampling, which may hold more.
// Asked the other way round, a sampling with an extra key such as a bit rate would be refused.
bool tnVS::isNamedConfig() const { return configWildcard().matches(*this); }

// A sampling with only a family and a bit rate gives that family, seven wildcards and no bit rate.
tnVS tnVS::projectBasicKeys(const tnVS& sampling) { return wildcard().withWildcardsFrom(sampling); }

bool tnVS::isSameCodec(const tnVS& other) const {
    // The codecs are read only when the families are equal, so a missing codec goes unnoticed
    // between different families.
    return get(keys::kFamily).asString() == other.get(keys::kFamily).asString() &&
           get(keys::kCodec).asString() == other.get(keys::kCodec).asString();
}

std::wstring tnVS::toXmlText() const { return xmlTextWithRoot(L"tnVS"); }

// The sampling passes the archive as its attribute base does: no item of its own.
std::wstring tnVS::toXml() const { return tnXmlArchive::write(tnXmlArchive::kVsItem, *this); }

tnVS::tnVS(const std::wstring& archiveText) { tnXmlArchive::read(archiveText, tnXmlArchive::kVsItem, *this); }

std::int32_t tnVS::intValue(const std::wstring& key) const { return get(key).asInt(); }

const std::wstring& tnVS::stringValue(const std::wstring& key) const { return get(key).asString(); }

// The presence test comes first because intValue throws on a missing key.
bool tnVS::isConfigDefault() const { return hasAttribute(keys::kConfigDefault) && intValue(keys::kConfigDefault) != 0; }

bool tnVS::matchesValue(const std::wstring& key, const tnAttributes::Value& value) const {
    return hasAttribute(key) && get(key).matches(value);
}

tnVSList::tnVSList(const tnVSList& other) { *this = other; }

tnVSList& tnVSList::operator=(const tnVSList& other) {
    if (this == &other) return *this;
    Entries copies;
    // Copies the samplings, not the pointers; shared entries would let a change through one list
    // show in the other. The swap comes last, so a failed allocation leaves this list as it was.
    for (const auto& entry : other.m_List) copies.push_back(std::make_shared<tnVS>(*entry));
    m_List.swap(copies);
    return *this;
}

tnVSList::tnVSList(const std::wstring& archiveText) {
    tnXmlArchive::read(archiveText, tnXmlArchive::kVsListItem, *this);
}

std::wstring tnVSList::toXml() const { return tnXmlArchive::write(tnXmlArchive::kVsListItem, *this); }

template <class Archive>
void tnVSList::serialize(Archive& archive, unsigned int /*version*/) {
    // Must be decided at compile time, since a saving archive has no >> and a loading one no <<.
    // Both branches have to keep the same order of items, count first.
    if constexpr (Archive::is_saving::value) {
        const auto count = static_cast<std::int32_t>(m_List.size());
        archive << make_nvp(tnXmlArchive::kCountItem.c_str(), count);
        for (const auto& entry : m_List) {
            const tnVS& sampling = *entry;
            archive << make_nvp(tnXmlArchive::kVsItem.c_str(), sampling);
        }
    } else {
        std::int32_t count = 0;
        archive >> make_nvp(tnXmlArchive::kCountItem.c_str(), count);
        for (std::int32_t i = 0; i < count; ++i) {
            tnVS sampling;
            archive >> make_nvp(tnXmlArchive::kVsItem.c_str(), sampling);
            // Appends, so entries already in the list would stay in front of those read.
            add(sampling);
        }
    }
}

// The template's body is visible only in this source file, so another archive type needs its own
// line here.
template void tnVSList::serialize(boost::archive::xml_oarchive&, unsigned int);
template void tnVSList::serialize(boost::archive::xml_iarchive&, unsigned int);

tnVSList tnVSList::configDefaults(const tnVSList& list) {
    tnVSList defaults;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list.at(i)->isConfigDefault()) defaults.add(*list.at(i));
    }
    return defaults;
}

void tnVSList::add(const tnVS& sampling) { m_List.push_back(std::make_shared<tnVS>(sampling)); }

const std::shared_ptr<tnVS>& tnVSList::at(std::size_t index) const {
    // An empty list throws for every index, and a negative one converted to size_t is caught as
    // too large.
    if (index >= m_List.size()) {
        TN_THROW(tnException, L"deque subscript out of range", TN_E_FAIL);
    }
    return m_List[index];
}

std::shared_ptr<tnVS>& tnVSList::at(std::size_t index) {
    // Casting const away is sound because this list is itself not const; the range check stays in
    // one place. Do not put a null pointer through the reference: the loops here dereference
    // entries unchecked.
    return const_cast<std::shared_ptr<tnVS>&>(static_cast<const tnVSList&>(*this).at(index));
}

// The list keeps ownership, so the result is good only while the entry lives.
tnVS* tnVSList::findMatching(const tnVS& pattern) const {
    for (const auto& entry : m_List) {
        if (entry->matches(pattern)) return entry.get();
    }
    return nullptr;
}

tnVS* tnVSList::findCovering(const tnVS& pattern) const {
    for (const auto& entry : m_List) {
        // An entry with family, codec and bit rate can cover a pattern of family and codec alone,
        // whereas findMatching passes it over for its extra key.
        if (entry->covers(pattern)) return entry.get();
    }
    return nullptr;
}
