#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tnException.h"
#include "tnExport.h"

// A small set of typed settings (the transfer engine's per-job options). A read
// under the wrong type or of a missing key throws, so misconfiguration shows.
namespace tnUtils::KeyValue {

TN_DECLARE_EXCEPTION_KIND(KeyValueNotPresentException);
TN_DECLARE_EXCEPTION_KIND(KeyValueWrongTypeException);

// A value never changes once made; setting a key replaces its value object, so
// sets sharing values after an assignment stay independent.
class TN_EXPORT Value {
public:
    virtual ~Value();
    virtual std::wstring typeName() const = 0;
};

class TN_EXPORT StringValue : public Value {
public:
    explicit StringValue(std::wstring value) : m_value(std::move(value)) {}
    std::wstring typeName() const override;
    const std::wstring& value() const { return m_value; }

private:
    const std::wstring m_value;
};

class TN_EXPORT Uint32Value : public Value {
public:
    explicit Uint32Value(std::uint32_t value) : m_value(value) {}
    std::wstring typeName() const override;
    std::uint32_t value() const { return m_value; }

private:
    const std::uint32_t m_value;
};

class TN_EXPORT BoolValue : public Value {
public:
    explicit BoolValue(bool value) : m_value(value) {}
    std::wstring typeName() const override;
    bool value() const { return m_value; }

private:
    const bool m_value;
};

class TN_EXPORT tnKeyValues {
public:
    tnKeyValues();
    tnKeyValues(const tnKeyValues& other);
    tnKeyValues& operator=(const tnKeyValues& other);
    ~tnKeyValues();

    void Set(const std::wstring& key, const std::wstring& value);
    // Without this a string literal would pick the bool overload.
    void Set(const std::wstring& key, const wchar_t* value);
    void Set(const std::wstring& key, std::uint32_t value);
    void Set(const std::wstring& key, bool value);
    void Remove(const std::wstring& key);
    bool Contains(const std::wstring& key) const;

    std::wstring GetStringValue(const std::wstring& key) const;
    std::uint32_t GetUint32Value(const std::wstring& key) const;
    bool GetBoolValue(const std::wstring& key) const;

private:
    template <typename T>
    const T& typed(const std::wstring& key) const;

    // Keys compare exactly: "Name" and "name" are two keys.
    using Table = std::map<std::wstring, std::shared_ptr<const Value>>;
    std::unique_ptr<Table> m_table;
};

}  // namespace tnUtils::KeyValue
