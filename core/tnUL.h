#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// A 16-byte SMPTE universal label, byte 0 first as in the file, with the hash
// that tables of labels are ordered by. Objects owned by the process-wide label
// dictionary carry the dictionary flag; every other label is a plain value.
class tnUL {
public:
    using Bytes = std::array<std::uint8_t, 16>;
    // Bytes 4 to 15, the part a dictionary entry names after the SMPTE prefix.
    using Tail = std::array<std::uint8_t, 12>;
    static constexpr std::array<std::uint8_t, 4> kSmptePrefix{0x06, 0x0E, 0x2B, 0x34};

    // Zero bytes, hash 0.
    tnUL() = default;
    explicit tnUL(const Bytes& bytes);
    // A dictionary entry: the SMPTE prefix, then bytes 4 to 15.
    tnUL(std::int16_t kind, const Tail& tail, const std::wstring& name);
    // A dictionary entry given whole (the identifiers without the SMPTE prefix).
    tnUL(std::int16_t kind, const Bytes& bytes, const std::wstring& name);
    // A copy takes name, kind and bytes; it is never a dictionary entry.
    tnUL(const tnUL& other);
    tnUL& operator=(const tnUL& other);
    virtual ~tnUL() = default;

    // The 32-bit hash of 16 label bytes: sixteen chosen steps of MD5's first
    // block on the four little-endian words of the label, without MD5's
    // padding and final addition.
    static std::uint32_t hash(const Bytes& bytes);

    const Bytes& bytes() const { return m_Bytes; }
    const std::wstring& name() const { return m_Name; }
    bool isDictionaryEntry() const { return m_Dictionary != 0; }
    // The hash of the bytes as the constructor found them.
    std::uint32_t storedHash() const { return m_Hash; }
    // A dictionary entry's kind number; a writer's table keeps a local tag here.
    std::int16_t kind() const { return m_Kind; }

private:
    Bytes m_Bytes{};
    std::wstring m_Name;
    std::uint8_t m_Dictionary = 0;
    std::uint32_t m_Hash = 0;
    std::int16_t m_Kind = 0;
};

// A label as a set item refers to it: a dictionary entry shared, any other
// label copied into the reference, and bytes 12 to 15 kept as they were read
// or given, so that writing the reference back gives those very bytes even
// when the entry matched them only as zeros.
class tnULRef {
public:
    using Tail = std::array<std::uint8_t, 4>;

    explicit tnULRef(const tnUL& label);
    tnULRef(const tnULRef& other);
    tnULRef& operator=(const tnULRef& other);
    ~tnULRef() = default;

    // Refers to another label, as the constructor does.
    void assign(const tnUL& label);

    const tnUL& label() const { return m_Shared ? *m_Shared : *m_Owned; }
    const Tail& tail() const { return m_Tail; }
    // Bytes 0 to 11 of the label, then the tail: what a writer puts in a file.
    tnUL::Bytes bytes() const;

private:
    const tnUL* m_Shared = nullptr;  // a dictionary entry, which outlives every reference
    std::unique_ptr<tnUL> m_Owned;
    Tail m_Tail{};
};
