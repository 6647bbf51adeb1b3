#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tnEssence.h"
#include "tnException.h"
#include "tnResult.h"
#include "tnUL.h"
#include "tnUMID.h"

// The byte level of the MXF code: keys, BER lengths, UIDs and UMIDs read from
// an essence at its position, and the search for the first partition pack.
// Every UID and UMID read is interned, one object per value, so a reference
// and the set it names end up holding the same object; sets read through the
// parser keep plain pointers to them and must not outlive it.
//
// Failures throw tnParseException with the essence's path text and position.
// Reads never run past the end of the file: a short read fails the parse.
class tnKlvParser {
public:
    static constexpr tnResult kParseFailure = TN_E_ASSERTION;
    static constexpr tnResult kBerTooLong = TN_E_MXF_BER_LENGTH;

    explicit tnKlvParser(std::shared_ptr<tnEssence> essence);
    tnKlvParser(const tnKlvParser&) = delete;
    tnKlvParser& operator=(const tnKlvParser&) = delete;
    virtual ~tnKlvParser();

    std::shared_ptr<tnEssence> getEssence() const { return m_essence; }

    // Reads 16 bytes into key and returns the dictionary's entry for them, or
    // key itself when the dictionary does not know them.
    const tnUL* readKey(tnUL& key);
    // Searches forward for the first partition pack key (behind a run-in of
    // up to 64 KiB) and leaves the position just after it.
    const tnUL* findPackKey(tnUL& key);
    tnUID* readUid();
    tnUMID* readUmid();
    // One BER length; consumed, when given, receives the bytes it took.
    std::uint32_t readBerLength(std::uint32_t* consumed = nullptr);
    std::uint64_t readBerLength64(std::uint32_t* consumed = nullptr);

    // The same from bytes already read (the values of local sets).
    static const tnUL* lookupKey(const std::uint8_t* bytes, tnUL& key);
    tnUID* internUid(const std::uint8_t* bytes);
    tnUMID* internUmid(const std::uint8_t* bytes);

    // The next length bytes of the essence, read in pieces so that a length
    // larger than the file never allocates more than the file holds.
    std::vector<std::uint8_t> readValue(std::uint64_t length);
    void readBytes(void* data, std::uint32_t length);

    // The essence, open; "problem with file" when there is none or it is closed.
    tnEssence& openEssence() const;
    std::wstring pathText() const;
    std::uint64_t position() const;

    // The MXF code's one way to raise a parse failure: tnParseException with
    // the essence's path text and its position (fail) or a given one
    // (failAt), recording the caller's file and line.
    [[noreturn]] void fail(const std::wstring& message, tnResult code = kParseFailure,
                           const tn::ThrowSite& site = tn::ThrowSite::here()) const;
    [[noreturn]] void failAt(std::uint64_t position, const std::wstring& message, tnResult code = kParseFailure,
                             const tn::ThrowSite& site = tn::ThrowSite::here()) const;

    std::size_t uidCount() const { return m_uids.size(); }
    std::size_t umidCount() const { return m_umids.size(); }

private:
    std::uint8_t readByte();
    // The length bytes after a first byte of 0x81 to 0x88.
    std::uint64_t readLongForm(std::uint8_t first, std::uint32_t* consumed);

    std::shared_ptr<tnEssence> m_essence;
    // Ordered by hash as the labels are; the whole value decides identity.
    std::map<std::pair<std::uint32_t, tnUID::Value>, std::unique_ptr<tnUID>> m_uids;
    tnUMIDMap m_umids;
};
