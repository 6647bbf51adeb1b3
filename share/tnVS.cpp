/*
 * Fills attribute sets that describe a sampling, compares them, and keeps them in a list that owns
 * its own copy of each one added or assigned.
 */
#include "tnVS.h"

#include "tnAttributeKeys.h"
#include "tnException.h"

namespace keys = tnAttributeKeys;

tnVS::tnVS(const wchar_t* family, const wchar_t* codec) {
    set(keys::kFamily, family);
    set(keys::kCodec, codec);
}

tnVS tnVS::wildcard() {
    tnVS vs;
    // The text attributes take the text wildcard and the numeric ones below take the integer
    // wildcard, so a key added here must go into the loop of its own type.
    for (const auto* key : {&keys::kFamily, &keys::kCodec, &keys::kScan}) vs.set(*key, kWildcardText);
    for (const auto* key : {&keys::kStoredWidth, &keys::kStoredHeight, &keys::kDisplayWidth, &keys::kDisplayHeight,
                            &keys::kBitDepth}) {
        vs.set(*key, kWildcardInt);
    }
    return vs;
}

bool tnVS::isSameCodec(const tnVS& other) const {
    return get(keys::kFamily).asString() == other.get(keys::kFamily).asString() &&
           get(keys::kCodec).asString() == other.get(keys::kCodec).asString();
}

std::wstring tnVS::toXmlText() const { return xmlTextWithRoot(L"tnVS"); }

tnVSList::tnVSList(const tnVSList& other) { *this = other; }

tnVSList& tnVSList::operator=(const tnVSList& other) {
    if (this == &other) return *this;
    // The copies are built aside and swapped in last, so an exception while copying leaves the old
    // list whole. Copying the pointers alone would let a change in one list show in the other.
    Entries copies;
    for (const auto& entry : other.m_List) copies.push_back(std::make_shared<tnVS>(*entry));
    m_List.swap(copies);
    return *this;
}

void tnVSList::add(const tnVS& sampling) { m_List.push_back(std::make_shared<tnVS>(sampling)); }

const std::shared_ptr<tnVS>& tnVSList::at(std::size_t index) const {
    if (index >= m_List.size()) {
        throw tnException(L"core/tnVideoSampling2", __LINE__, L"deque subscript out of range", 0x80004005);
    }
    return m_List[index];
}

std::shared_ptr<tnVS>& tnVSList::at(std::size_t index) {
    // The cast is defined because this object is not const here; the range check stays in one
    // place.
    return const_cast<std::shared_ptr<tnVS>&>(static_cast<const tnVSList&>(*this).at(index));
}

// The first match in list order wins. The pointer belongs to the list, and nullptr means that
// nothing matched.
tnVS* tnVSList::findMatching(const tnVS& pattern) const {
    for (const auto& entry : m_List) {
        if (entry->matches(pattern)) return entry.get();
    }
    return nullptr;
}

tnVS* tnVSList::findCovering(const tnVS& pattern) const {
    for (const auto& entry : m_List) {
        if (entry->covers(pattern)) return entry.get();
    }
    return nullptr;
}
