/*
 * Stores typed values under text keys in a table owned by each set. Set wraps its argument in an
 * immutable value object of the matching class, and the getters find it again through typed(),
 * which checks both presence and type.
 */
#include "tnKeyValues.h"

namespace tnUtils::KeyValue {

Value::~Value() = default;

std::wstring StringValue::typeName() const { return L"String"; }
std::wstring Uint32Value::typeName() const { return L"Uint32"; }
std::wstring BoolValue::typeName() const { return L"Bool"; }

tnKeyValues::tnKeyValues() : m_table(std::make_unique<Table>()) {}

// Copies the table but shares the value objects. That is harmless, as they are const: a later Set
// puts a new object into one table and leaves the other as it was.
tnKeyValues::tnKeyValues(const tnKeyValues& other) : m_table(std::make_unique<Table>(*other.m_table)) {}

tnKeyValues& tnKeyValues::operator=(const tnKeyValues& other) {
    if (this != &other) *m_table = *other.m_table;
    return *this;
}

tnKeyValues::~tnKeyValues() = default;

void tnKeyValues::Set(const std::wstring& key, const std::wstring& value) {
    (*m_table)[key] = std::make_shared<const StringValue>(value);
}

// A null pointer is stored as empty text. The explicit std::wstring selects the text overload;
// passing the pointer on would call this function again without end.
void tnKeyValues::Set(const std::wstring& key, const wchar_t* value) { Set(key, std::wstring(value ? value : L"")); }

void tnKeyValues::Set(const std::wstring& key, std::uint32_t value) {
    (*m_table)[key] = std::make_shared<const Uint32Value>(value);
}

void tnKeyValues::Set(const std::wstring& key, bool value) {
    (*m_table)[key] = std::make_shared<const BoolValue>(value);
}

void tnKeyValues::Remove(const std::wstring& key) { m_table->erase(key); }

bool tnKeyValues::Contains(const std::wstring& key) const { return m_table->count(key) != 0; }

// Throws a different exception for a missing key than for a value of another type; nothing is
// converted. The reference points into the table's value object, so it must be used before the key
// is set again or removed. The getters below return their results by value.
template <typename T>
const T& tnKeyValues::typed(const std::wstring& key) const {
    const auto it = m_table->find(key);
    if (it == m_table->end()) throw KeyValueNotPresentException();
    const auto* value = dynamic_cast<const T*>(it->second.get());
    if (!value) throw KeyValueWrongTypeException();
    return *value;
}

std::wstring tnKeyValues::GetStringValue(const std::wstring& key) const { return typed<StringValue>(key).value(); }

std::uint32_t tnKeyValues::GetUint32Value(const std::wstring& key) const { return typed<Uint32Value>(key).value(); }

bool tnKeyValues::GetBoolValue(const std::wstring& key) const { return typed<BoolValue>(key).value(); }

}  // namespace tnUtils::KeyValue
