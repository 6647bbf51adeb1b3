#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "StringUtilities.h"

// A named set of typed values describing media, codecs and settings. Keys are
// the lower-case constants of tnAttributeKeys.h. The text "*" and the integer
// 0x7FFFFFFF are wildcards, so one set can describe a family of samplings and
// be matched against a concrete one.
class tnAttributes {
public:
    static constexpr std::int32_t kWildcardInt = 0x7FFFFFFF;
    static constexpr const wchar_t* kWildcardText = L"*";

    class Value {
    public:
        enum Type : std::int32_t { String = 0, Int = 1, None = 2 };

        Value() = default;
        explicit Value(const std::wstring& text) : m_Type(String), m_Text(text) {}
        explicit Value(const wchar_t* text) : m_Type(String), m_Text(text ? text : L"") {}
        explicit Value(std::int32_t number) : m_Type(Int), m_Number(number) {}

        // Any type number read from an archive is kept as it was read.
        static Value ofType(std::int32_t type) {
            Value v;
            v.m_Type = type;
            return v;
        }

        std::int32_t type() const { return m_Type; }
        bool isWildcard() const;

        // Throw tnException 0x80004005 when the value is of another type.
        const std::wstring& asString() const;
        std::int32_t asInt() const;
        // A text unchanged, an integer in decimal, anything else empty.
        std::wstring toText() const;

        // A wildcard on either side equals anything; otherwise the type and
        // the value must be the same.
        bool matches(const Value& other) const;
        bool operator==(const Value& other) const { return matches(other); }

    private:
        std::int32_t m_Type = None;
        std::wstring m_Text;
        std::int32_t m_Number = 0;
    };

    // In the order of the keys' UTF-16 code units, as archives list them.
    using Entries = std::map<std::wstring, Value, tnUtils::Strings::Utf16Less>;
    using const_iterator = Entries::const_iterator;

    tnAttributes() = default;
    tnAttributes(const tnAttributes&) = default;
    tnAttributes& operator=(const tnAttributes&) = default;
    // Takes the whole map over without copying an entry; the other set is
    // left empty and usable.
    tnAttributes(tnAttributes&& other) noexcept { m_Entries.swap(other.m_Entries); }
    tnAttributes& operator=(tnAttributes&&) = default;
    virtual ~tnAttributes() = default;

    // Reads the archive form written by toXml; an empty text gives an empty
    // set. A malformed text throws the archive library's exception.
    explicit tnAttributes(const std::wstring& archiveText);

    // Throws tnException 0x80004005 "Attribute "key" not found".
    const Value& get(const std::wstring& key) const;
    bool hasAttribute(const std::wstring& key) const;
    std::wstring getString(const std::wstring& key, const std::wstring& defaultValue) const;
    std::wstring getString(const std::wstring& key, const wchar_t* defaultValue) const;
    std::int32_t getInt(const std::wstring& key, std::int32_t defaultValue) const;
    bool isEqual(const std::wstring& key, const std::wstring& text) const;
    bool isEqual(const std::wstring& key, const wchar_t* text) const;
    bool isEqual(const std::wstring& key, std::int32_t number) const;

    void set(const std::wstring& key, const std::wstring& text);
    void set(const std::wstring& key, const wchar_t* text);
    void set(const std::wstring& key, std::int32_t number);
    void remove(const std::wstring& key);
    // The key present without a value (type none), whatever it held before.
    void setKeyOnly(const std::wstring& key);

    bool hasWildcards() const;
    // Copies every entry of the other set that is not a wildcard into this one.
    void mergeNonWildcards(const tnAttributes& other);
    // A copy of this set in which each wildcard takes the other set's value
    // for its key, where the other set has one. No key is added.
    tnAttributes withWildcardsFrom(const tnAttributes& other) const;

    // Same keys, and values equal under the wildcard rule.
    bool operator==(const tnAttributes& other) const;
    // Every key of this set is in the other, with equal values or a wildcard.
    bool matches(const tnAttributes& other) const;
    // Every key of the other set is in this one, with equal values or a wildcard.
    bool covers(const tnAttributes& other) const;

    // A "<tnAttr>" line, one line per entry in key order, a "</tnAttr>" line.
    // Values are not escaped: the text is a diagnostic dump.
    std::wstring toXmlText() const;
    // The XML archive text (root item "attributes"); empty for an empty set.
    std::wstring toXml() const;

    std::size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    const_iterator begin() const { return m_Entries.begin(); }
    const_iterator end() const { return m_Entries.end(); }

    // Archive body shared by every attribute set: "count", then one "attr" per
    // entry in key order. Instantiated for the XML archives only.
    template <class Archive>
    void serialize(Archive& archive, unsigned int version);

protected:
    // The dump lines of toXmlText between the given root element's lines.
    std::wstring xmlTextWithRoot(const wchar_t* root) const;

private:
    template <class Archive>
    void save(Archive& archive) const;
    template <class Archive>
    void load(Archive& archive);

    static bool allPresentAndEqual(const tnAttributes& keys, const tnAttributes& values);

    Entries m_Entries;
};
