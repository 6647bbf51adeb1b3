/*
 * Keeps typed values under text keys and provides lookup, wildcard merging, comparison and two
 * text forms. toXml and the constructor that takes text are a pair: both go through tnXmlArchive
 * and serialize, which passes each entry through CSerializeAttr. toXmlText writes a different,
 * simpler form that the constructor does not read. Keys are lower-cased only while an archive is
 * loaded; the other methods use a key exactly as given, so callers must pass it in lower case to
 * find loaded entries.
 */
#include "tnAttributes.h"

#include <boost/serialization/string.hpp>

#include "StringUtilities.h"
#include "tnException.h"
#include "tnXmlArchive.h"

namespace {

using boost::serialization::make_nvp;
using tnUtils::Strings::ToNarrow;
using tnUtils::Strings::ToWide;
using namespace tnXmlArchive;

// One entry as it passes the archive: the key and the value's type, then the
// value item that fits the type (none for a key without a value).
class CSerializeAttr {
public:
    // load() in tnAttributes needs an empty item to read into.
    CSerializeAttr() = default;
    CSerializeAttr(const std::wstring& key, const tnAttributes::Value& value) : m_Key(key), m_Value(value) {}

    const std::wstring& key() const { return m_Key; }
    const tnAttributes::Value& value() const { return m_Value; }

    template <class Archive>
    void serialize(Archive& archive, unsigned int /*version*/) {
        // The choice is made at compile time, because a saving archive has no >> and a loading
        // archive has no <<.
        if constexpr (Archive::is_saving::value) {
            save(archive);
        } else {
            load(archive);
        }
    }

private:
    template <class Archive>
    void save(Archive& archive) const {
        const std::string key = ToNarrow(m_Key);
        const std::int32_t type = m_Value.type();
        archive << make_nvp(kKeyItem.c_str(), key);
        // The type goes out ahead of the value, since load must know which value item to expect.
        // Items are read in the order they are written, so a change here needs the same change in
        // load.
        archive << make_nvp(kTypeItem.c_str(), type);
        if (type == tnAttributes::Value::String) {
            const std::string text = ToNarrow(m_Value.asString());
            archive << make_nvp(kValStrItem.c_str(), text);
        } else if (type == tnAttributes::Value::Int) {
            const std::int32_t number = m_Value.asInt();
            archive << make_nvp(kValIntItem.c_str(), number);
        }
    }

    template <class Archive>
    void load(Archive& archive) {
        std::string key;
        std::int32_t type = tnAttributes::Value::None;
        archive >> make_nvp(kKeyItem.c_str(), key);
        archive >> make_nvp(kTypeItem.c_str(), type);
        m_Key = ToWide(key);
        if (type == tnAttributes::Value::String) {
            std::string text;
            archive >> make_nvp(kValStrItem.c_str(), text);
            m_Value = tnAttributes::Value(ToWide(text));
        } else if (type == tnAttributes::Value::Int) {
            std::int32_t number = 0;
            archive >> make_nvp(kValIntItem.c_str(), number);
            m_Value = tnAttributes::Value(number);
        } else {
            // Types other than String and Int have no value item in the archive, so nothing more
            // is read and only the type number is kept.
            m_Value = tnAttributes::Value::ofType(type);
        }
    }

    std::wstring m_Key;
    tnAttributes::Value m_Value;
};

}  // namespace

// ---- tnAttributes::Value ---------------------------------------------------

bool tnAttributes::Value::isWildcard() const {
    return (m_Type == String && m_Text == kWildcardText) || (m_Type == Int && m_Number == kWildcardInt);
}

// Does not convert: a number is refused with an exception that quotes its text, so callers that
// accept either type use toText.
const std::wstring& tnAttributes::Value::asString() const {
    if (m_Type != String) {
        TN_THROW(tnException, L"Attribute is not a string, it is \"" + toText() + L"\"", TN_E_FAIL);
    }
    return m_Text;
}

std::int32_t tnAttributes::Value::asInt() const {
    if (m_Type != Int) {
        TN_THROW(tnException, L"Attribute is not an int, it is \"" + toText() + L"\"", TN_E_FAIL);
    }
    return m_Number;
}

// Does not throw for any type, which lets the error messages of asString and asInt use it; a key
// without a value gives empty text.
std::wstring tnAttributes::Value::toText() const {
    if (m_Type == String) return m_Text;
    if (m_Type == Int) return std::to_wstring(m_Number);
    return {};
}

bool tnAttributes::Value::matches(const Value& other) const {
    // A wildcard on either side matches whatever the other holds, even of another type. Without
    // one the types must agree, so the text "5" does not match the number 5.
    if (isWildcard() || other.isWildcard()) return true;
    return m_Type == other.m_Type && m_Text == other.m_Text && m_Number == other.m_Number;
}

// ---- tnAttributes: access ----------------------------------------------------

const tnAttributes::Value& tnAttributes::get(const std::wstring& key) const {
    const auto it = m_Entries.find(key);
    if (it == m_Entries.end()) {
        TN_THROW(tnException, L"Attribute \"" + key + L"\" not found", TN_E_FAIL);
    }
    return it->second;
}

bool tnAttributes::hasAttribute(const std::wstring& key) const { return m_Entries.count(key) != 0; }

// The default stands in only for a missing key. A key that is present with a number or no value
// throws from asString; getInt treats a wrong type the same way.
std::wstring tnAttributes::getString(const std::wstring& key, const std::wstring& defaultValue) const {
    const auto it = m_Entries.find(key);
    return it == m_Entries.end() ? defaultValue : it->second.asString();
}

std::wstring tnAttributes::getString(const std::wstring& key, const wchar_t* defaultValue) const {
    return getString(key, std::wstring(defaultValue ? defaultValue : L""));
}

std::int32_t tnAttributes::getInt(const std::wstring& key, std::int32_t defaultValue) const {
    const auto it = m_Entries.find(key);
    return it == m_Entries.end() ? defaultValue : it->second.asInt();
}

bool tnAttributes::isEqual(const std::wstring& key, const std::wstring& text) const {
    const auto it = m_Entries.find(key);
    // A missing key is simply unequal, but a present value that is not a string throws instead of
    // giving false. The number overload below follows the same rule.
    return it != m_Entries.end() && it->second.asString() == text;
}

bool tnAttributes::isEqual(const std::wstring& key, const wchar_t* text) const {
    return isEqual(key, std::wstring(text ? text : L""));
}

bool tnAttributes::isEqual(const std::wstring& key, std::int32_t number) const {
    const auto it = m_Entries.find(key);
    return it != m_Entries.end() && it->second.asInt() == number;
}

// Replaces the earlier value together with its type, so a key can change from number to text.
void tnAttributes::set(const std::wstring& key, const std::wstring& text) { m_Entries[key] = Value(text); }

void tnAttributes::set(const std::wstring& key, const wchar_t* text) { m_Entries[key] = Value(text); }

void tnAttributes::set(const std::wstring& key, std::int32_t number) { m_Entries[key] = Value(number); }

void tnAttributes::remove(const std::wstring& key) { m_Entries.erase(key); }

void tnAttributes::setKeyOnly(const std::wstring& key) { m_Entries[key] = Value(); }

// ---- tnAttributes: wildcards and comparison ----------------------------------

bool tnAttributes::hasWildcards() const {
    for (const auto& [key, value] : m_Entries) {
        if (value.isWildcard()) return true;
    }
    return false;
}

void tnAttributes::mergeNonWildcards(const tnAttributes& other) {
    for (const auto& [key, value] : other.m_Entries) {
        // Wildcards of the other set are skipped, so they neither overwrite a known value nor add
        // a key. With codec "a" here, and a wildcard codec and width 1920 there, the result is
        // codec "a" and width 1920.
        if (!value.isWildcard()) m_Entries[key] = value;
    }
}

// The result has exactly this set's keys: keys found only in the other set are ignored, and a
// wildcard with no counterpart stays a wildcard. Neither input changes.
tnAttributes tnAttributes::withWildcardsFrom(const tnAttributes& other) const {
    tnAttributes result;
    for (const auto& [key, value] : m_Entries) {
        const auto theirs = other.m_Entries.find(key);
        const bool fill = value.isWildcard() && theirs != other.m_Entries.end();
        result.m_Entries.emplace_hint(result.m_Entries.end(), key, fill ? theirs->second : value);
    }
    return result;
}

bool tnAttributes::operator==(const tnAttributes& other) const {
    // Equal sizes are what keep the second iterator from running past its end in the loop. Walking
    // both sets in step also relies on their keys coming in the same order.
    if (m_Entries.size() != other.m_Entries.size()) return false;
    auto theirs = other.m_Entries.begin();
    for (const auto& [key, value] : m_Entries) {
        if (key != theirs->first || !(value == theirs->second)) return false;
        ++theirs;
    }
    return true;
}

// Each key in keys must be in values with an equal value; extra keys in values are ignored, and an
// empty keys gives true. Values are compared with ==, not with Value::matches.
bool tnAttributes::allPresentAndEqual(const tnAttributes& keys, const tnAttributes& values) {
    for (const auto& [key, value] : keys.m_Entries) {
        const auto it = values.m_Entries.find(key);
        if (it == values.m_Entries.end() || !(it->second == value)) return false;
    }
    return true;
}

// The direction matters: a set with only codec "a" matches one with codec "a" and width 1920, but
// not the reverse. covers asks the same question from the larger set's side.
bool tnAttributes::matches(const tnAttributes& other) const { return allPresentAndEqual(*this, other); }

bool tnAttributes::covers(const tnAttributes& other) const { return allPresentAndEqual(other, *this); }

// ---- tnAttributes: text and archive forms ------------------------------------

std::wstring tnAttributes::xmlTextWithRoot(const wchar_t* root) const {
    std::wstring out = L"<" + std::wstring(root) + L">\n";
    for (const auto& [key, value] : m_Entries) {
        switch (value.type()) {
            case Value::String:
                out += L"<attr_str id=\"" + key + L"\">" + value.asString() + L"</attr_str>\n";
                break;
            case Value::Int:
                out += L"<attr_int id=\"" + key + L"\">" + value.toText() + L"</attr_int>\n";
                break;
            case Value::None:
                out += L"<attr id=\"" + key + L"\"/>\n";
                break;
            // An entry of another type is left out of this text.
            default:
                break;
        }
    }
    return out + L"</" + root + L">\n";
}

std::wstring tnAttributes::toXmlText() const { return xmlTextWithRoot(L"tnAttr"); }

std::wstring tnAttributes::toXml() const {
    // An empty set becomes empty text, which the constructor takes back as an empty set without
    // calling the reader.
    if (m_Entries.empty()) return {};
    return tnXmlArchive::write(kAttributesItem, *this);
}

tnAttributes::tnAttributes(const std::wstring& archiveText) {
    if (archiveText.empty()) return;
    tnXmlArchive::read(archiveText, kAttributesItem, *this);
}

template <class Archive>
void tnAttributes::serialize(Archive& archive, unsigned int /*version*/) {
    if constexpr (Archive::is_saving::value) {
        save(archive);
    } else {
        load(archive);
    }
}

template <class Archive>
void tnAttributes::save(Archive& archive) const {
    const auto count = static_cast<std::int32_t>(m_Entries.size());
    // The count comes first because load uses it to know how many items follow.
    archive << make_nvp(kCountItem.c_str(), count);
    for (const auto& [key, value] : m_Entries) {
        const CSerializeAttr item(key, value);
        archive << make_nvp(kAttrItem.c_str(), item);
    }
}

// Keys are lower-cased as they are read, so a hand-edited archive still finds
// the key constants; of two keys that differ only in case the first one wins.
template <class Archive>
void tnAttributes::load(Archive& archive) {
    // Entries are added to those already held and do not replace them; the constructor starts from
    // an empty set. A count of zero or less reads no items.
    std::int32_t count = 0;
    archive >> make_nvp(kCountItem.c_str(), count);
    for (std::int32_t i = 0; i < count; ++i) {
        CSerializeAttr item;
        archive >> make_nvp(kAttrItem.c_str(), item);
        m_Entries.emplace(tnUtils::Strings::ToLower(item.key()), item.value());
    }
}

// The bodies of serialize, save and load are in this source file, so other files can link only to
// the archive types instantiated here. A further archive type needs its own line.
template void tnAttributes::serialize(boost::archive::xml_oarchive&, unsigned int);
template void tnAttributes::serialize(boost::archive::xml_iarchive&, unsigned int);
