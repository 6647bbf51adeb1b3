#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueRecords.h"
#include "ExternalPlugin.h"
#include "ServerLogin.h"
#include "ServerRecords.h"
#include "SrvrParam.h"
#include "tnAttributes.h"
#include "tnFixedText.h"
#include "tnMarshalBase.h"
#include "tnVS.h"

// The system's items and records on top of the primitive items: wide texts
// (UTF-16LE), fixed-width texts, string vectors, enumeration values under
// their own tags, and every record that travels between the processes. Like
// the primitive items, each operation measures, writes or reads by the
// buffer's mode.
//
// Beyond the primitive failures: a text longer than its fixed field fails
// with 0x81406005; a list longer than its count form can carry is refused
// with 0x81406001 rather than sent with a cut count; a count or length read
// from a body that the bytes left could not hold fails with 0x81406002 before
// anything is made for it. Reading an attribute set or a sampling list whose
// text its archive reader refuses throws that reader's exception.
class tnMarshalHalvex : public tnMarshalBase {
public:
    // The forms of a server record (and of the volumes inside it).
    enum class ServerForm { kFirst = 1, kSecond = 2, kThird = 3 };
    using NamedBlobs = std::vector<std::pair<std::wstring, std::vector<std::uint8_t>>>;

    // A count of UTF-16 units including the terminator, then the units. A
    // read text ends at its first NUL.
    static void marshalString(std::wstring& text, tnMarshalBuffer& buffer);
    // A field of width UTF-16 units travels as a wide string; a text of width
    // units or more does not fit it (the terminator needs one).
    static void marshalFixedString(std::wstring& text, std::size_t width, tnMarshalBuffer& buffer);
    template <std::size_t Width>
    static void marshalFixedString(tnFixedText<Width>& text, tnMarshalBuffer& buffer);
    static void marshalStringVector(std::vector<std::wstring>& texts, tnMarshalBuffer& buffer);
    // An int count, then that many int items; no list tag.
    static void marshalIntVector(std::vector<std::int32_t>& values, tnMarshalBuffer& buffer);
    // An enumeration value: its tag, then 32 bits.
    static void marshalTaggedInt(std::uint16_t tag, std::int32_t& value, tnMarshalBuffer& buffer);
    template <typename Enum>
    static void marshalTaggedEnum(std::uint16_t tag, Enum& value, tnMarshalBuffer& buffer);

    static void marshalSrvrParam(SrvrParam& record, tnMarshalBuffer& buffer);
    static void marshalServerHandles(ServerHandles& record, tnMarshalBuffer& buffer);
    static void marshalStringList(std::deque<std::wstring>& list, tnMarshalBuffer& buffer);
    static void marshalClipInfo(ClipInfo& record, tnMarshalBuffer& buffer);
    static void marshalClipList(std::deque<ClipInfo>& list, tnMarshalBuffer& buffer);
    static void marshalMovieInfo(MovieInfo& record, tnMarshalBuffer& buffer);
    static void marshalMovieList(std::deque<MovieInfo>& list, tnMarshalBuffer& buffer);
    static void marshalVolumeV1(TNVolume& record, tnMarshalBuffer& buffer);
    static void marshalVolume(TNVolume& record, tnMarshalBuffer& buffer);
    // Elements of the first form inside a server of the first form, else of
    // the second.
    static void marshalVolumeList(std::deque<TNVolume>& list, ServerForm form, tnMarshalBuffer& buffer);
    static void marshalServerV1(TNServer& record, tnMarshalBuffer& buffer);
    static void marshalServerListV1(std::deque<TNServer>& list, tnMarshalBuffer& buffer);
    // The second or the third form; the tag does not tell them apart.
    static void marshalServer(TNServer& record, ServerForm form, tnMarshalBuffer& buffer);
    static void marshalServerList(std::deque<TNServer>& list, ServerForm form, tnMarshalBuffer& buffer);
    // Third-form servers, each followed by its metadata output mode and drain name.
    static void marshalServerListEx(std::deque<TNServer>& list, tnMarshalBuffer& buffer);
    static void marshalPendingTransferPriority(PendingTransferPriority& record, tnMarshalBuffer& buffer);
    static void marshalPriorityList(std::deque<PendingTransferPriority>& list, tnMarshalBuffer& buffer);
    static void marshalURNEntry(TNURNEntry& record, tnMarshalBuffer& buffer);
    static void marshalURNList(std::deque<TNURNEntry>& list, tnMarshalBuffer& buffer);
    static void marshalMediaObjectEntry(MediaObjectEntry& record, tnMarshalBuffer& buffer);
    static void marshalMediaObjectList(std::deque<MediaObjectEntry>& list, tnMarshalBuffer& buffer);
    static void marshalVSList(tnVSList& list, tnMarshalBuffer& buffer);
    static void marshalServerLogin(ServerLogin& record, tnMarshalBuffer& buffer);
    static void marshalExternalPlugin(ExternalPlugin& record, tnMarshalBuffer& buffer);
    // Entries in key order; a reader keys them 0, 1, 2 ... in arrival order.
    static void marshalPluginMap(std::map<std::int32_t, ExternalPlugin>& plugins, tnMarshalBuffer& buffer);
    static void marshalAttributes(tnAttributes& attributes, tnMarshalBuffer& buffer);
    static void marshalNamedBlobs(NamedBlobs& blobs, tnMarshalBuffer& buffer);

private:
    // The runs of items every form of a server record shares.
    static void marshalServerStates(TNServer& record, ServerForm volumes, tnMarshalBuffer& buffer);
    static void marshalServerCapabilities(TNServer& record, tnMarshalBuffer& buffer);
};

template <std::size_t Width>
void tnMarshalHalvex::marshalFixedString(tnFixedText<Width>& text, tnMarshalBuffer& buffer) {
    std::wstring value = text.str();
    marshalFixedString(value, Width, buffer);
    if (buffer.mode() == tnMarshalBuffer::kRead) text = value;
}

template <typename Enum>
void tnMarshalHalvex::marshalTaggedEnum(std::uint16_t tag, Enum& value, tnMarshalBuffer& buffer) {
    auto number = static_cast<std::int32_t>(value);
    marshalTaggedInt(tag, number, buffer);
    if (buffer.mode() == tnMarshalBuffer::kRead) value = static_cast<Enum>(number);
}
