/*
 * Defines the wire layout of the texts, lists and records that conversations exchange. A record
 * function moves its own tag and then its fields in a fixed order, calling other record and list
 * functions for nested data, down to the primitive items of the base class. The same code
 * measures, writes and reads, so the order of calls is the format and both ends must share it.
 * Readers check a count against the bytes left before making elements for it.
 */
#include "tnMarshalHalvex.h"

#include <limits>

#include "StringUtilities.h"
#include "tnComResults.h"
#include "tnMarshalFailure.h"
#include "tnMarshalTags.h"

namespace Tag = tnCom::Tag;
using Form = tnMarshalHalvex::ServerForm;
using M = tnMarshalHalvex;

namespace {

// The fewest bytes an element can take: a record is at least its tag, a text
// its tag and count.
constexpr std::uint64_t kMinRecordBytes = 2;
// Tag 2 plus count 4. A written text also has a terminator, but a reader accepts a count of 0, so
// 6 is the true minimum.
constexpr std::uint64_t kMinStringBytes = 6;
// Tag 2 plus length 4, for an empty block of bytes.
constexpr std::uint64_t kMinBytesItemBytes = 6;
// Tag 2 plus value 4, which is also the exact size of an int item.
constexpr std::uint64_t kMinIntBytes = 6;

bool reading(const tnMarshalBuffer& buffer) { return buffer.mode() == tnMarshalBuffer::kRead; }

// A field kept in memory as one type and sent as another of the same meaning.
template <typename Wire, typename Field, typename Item>
void marshalAs(Field& field, tnMarshalBuffer& buffer, Item item) {
    // The item function needs a reference to the wire type, so the value goes through a local.
    // Measuring and writing leave the field untouched; only a read stores the local back.
    auto wire = static_cast<Wire>(field);
    item(wire, buffer);
    if (reading(buffer)) field = static_cast<Field>(wire);
}

// A list under its tag with an untagged 16-bit count. A reader empties the
// list first and appends each element as it is read, so the order is kept and
// a failure keeps the elements read before it.
template <typename Container, typename Element>
void marshalList(std::uint16_t tag, Container& list, tnMarshalBuffer& buffer, std::uint64_t minElementBytes,
                 Element element) {
    M::marshalTag(tag, buffer);
    if (!reading(buffer)) {
        // The count has 16 bits: 65535 elements can be sent, while 65536 fail instead of wrapping
        // to 0. The check already fails in the measuring pass, before anything is allocated.
        if (list.size() > std::numeric_limits<std::uint16_t>::max()) TNCOM_FAIL(tnCom::kWritePastEnd);
        auto count = static_cast<std::uint16_t>(list.size());
        M::marshalRaw(count, buffer);
        for (auto& item : list) element(item, buffer);
        return;
    }
    // Cleared only after the tag has matched, so a wrong tag leaves the old list in place.
    list.clear();
    std::uint16_t count = 0;
    M::marshalRaw(count, buffer);
    // Rejects an impossible count early. A count of 1000 texts needs at least 6000 bytes still
    // unread.
    buffer.requireReadable(count, minElementBytes);
    // The index cannot wrap, since it stops at count, which is at most 65535.
    for (std::uint16_t i = 0; i < count; ++i) {
        // Each element starts fresh, so fields its wire form does not carry keep their initial
        // values.
        typename Container::value_type item{};
        element(item, buffer);
        // Reached only when the whole element was read, so a partly read one never enters the
        // list.
        list.push_back(std::move(item));
    }
}

// The UTF-16 units of a text as bytes in the buffer's byte order.
std::string utf16Bytes(const std::wstring& text, bool swap) {
    std::string bytes = tnUtils::Strings::ToUtf16LE(text);
    // The terminating zero unit, which marshalString has included in its count.
    bytes.append(2, '\0');
    if (swap) {
        // Exchanges the two bytes of each unit; the order of the units stays.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    }
    return bytes;
}

std::wstring textOf(std::span<const std::uint8_t> units, bool swap) {
    std::wstring text;
    if (!swap) {
        text = tnUtils::Strings::FromUtf16LE(units.data(), units.size());
    } else {
        std::string swapped(units.begin(), units.end());
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        text = tnUtils::Strings::FromUtf16LE(swapped.data(), swapped.size());
    }
    // The count includes the terminator, so the text is cut at its first zero unit. Anything after
    // that is dropped, and a text without a terminator is kept whole.
    const auto nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

}  // namespace

// The layout is tag, 32-bit unit count, then the units with their terminator. "abc" has count 4
// and takes 2 + 4 + 8 = 14 bytes.
void tnMarshalHalvex::marshalString(std::wstring& text, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kString, buffer);
    if (!reading(buffer)) {
        const std::size_t units = tnUtils::Strings::Utf16Length(text) + 1;
        // The limit is half the 32-bit range because the byte length, 2 * count, must also fit in
        // 32 bits.
        if (units > std::numeric_limits<std::uint32_t>::max() / 2) TNCOM_FAIL(tnCom::kWritePastEnd);
        auto count = static_cast<std::uint32_t>(units);
        marshalRaw(count, buffer);
        if (buffer.mode() == tnMarshalBuffer::kMeasure) {
            // Measuring needs only the length, so the conversion is skipped and no address is
            // given.
            buffer.transferBytes(nullptr, 2 * count, true);
            return;
        }
        std::string bytes = utf16Bytes(text, buffer.swap());
        // Passed as raw because utf16Bytes has already applied the byte order. The buffer's own
        // reversal would turn the whole text back to front, not each unit.
        buffer.transferBytes(bytes.data(), 2 * count, true);
        return;
    }
    std::uint32_t count = 0;
    marshalRaw(count, buffer);
    // This must come before 2 * count is computed: once the count is known to fit in the bytes
    // left, the doubling cannot overflow 32 bits.
    buffer.requireReadable(count, 2);
    text = textOf(buffer.readSpan(2 * count), buffer.swap());
}

// Moves an ordinary string item and adds a length limit, so the width itself is not sent and both
// ends must use the same one.
void tnMarshalHalvex::marshalFixedString(std::wstring& text, std::size_t width, tnMarshalBuffer& buffer) {
    if (reading(buffer)) {
        // Read into a local first, so a text that is refused leaves the caller's value unchanged.
        std::wstring received;
        marshalString(received, buffer);
        if (tnUtils::Strings::Utf16Length(received) >= width) TNCOM_FAIL(tnCom::kStringTooLong);
        text = received;
        return;
    }
    // Only the part before the first zero character is sent. When there is none, find returns npos
    // and substr keeps the whole text.
    std::wstring field = text.substr(0, text.find(L'\0'));
    if (tnUtils::Strings::Utf16Length(field) > width) TNCOM_FAIL(tnCom::kStringTooLong);
    marshalString(field, buffer);
}

namespace {

// A count item (int), then the elements; a reader checks the count against
// what is left before it makes the elements.
template <typename T, typename Element>
void marshalCountedVector(std::vector<T>& values, tnMarshalBuffer& buffer, std::uint64_t minElementBytes,
                          Element element) {
    if (!reading(buffer)) {
        // The count travels as a signed int item, so its maximum is the limit here, not the 16-bit
        // one of marshalList.
        if (values.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            TNCOM_FAIL(tnCom::kWritePastEnd);
        }
        auto count = static_cast<std::int32_t>(values.size());
        M::marshalInt(count, buffer);
        for (auto& value : values) element(value, buffer);
        return;
    }
    std::int32_t count = 0;
    M::marshalInt(count, buffer);
    // No number of elements below zero fits in what is left.
    if (count < 0) TNCOM_FAIL(tnCom::kReadPastEnd);
    buffer.requireReadable(static_cast<std::uint64_t>(count), minElementBytes);
    // All elements are made before they are read, unlike in marshalList. After a failure the
    // vector therefore has the full size, with the elements not yet read still holding old or
    // initial values.
    values.resize(static_cast<std::size_t>(count));
    for (auto& value : values) element(value, buffer);
}

}  // namespace

// The vector has no tag of its own, only that of its count item. Two one-letter texts take 6 + 2 *
// 10 = 26 bytes.
void tnMarshalHalvex::marshalStringVector(std::vector<std::wstring>& texts, tnMarshalBuffer& buffer) {
    marshalCountedVector(texts, buffer, kMinStringBytes, marshalString);
}

// Each element is a full int item with its own tag, so three values take 6 + 3 * 6 = 24 bytes.
void tnMarshalHalvex::marshalIntVector(std::vector<std::int32_t>& values, tnMarshalBuffer& buffer) {
    marshalCountedVector(values, buffer, kMinIntBytes, marshalInt);
}

// Same 4-byte value as marshalInt, but under a tag that names the meaning, so a reader expecting
// another kind of value fails at the tag.
void tnMarshalHalvex::marshalTaggedInt(std::uint16_t tag, std::int32_t& value, tnMarshalBuffer& buffer) {
    marshalTag(tag, buffer);
    marshalRaw(value, buffer);
}

// All four texts have the same tag, so swapping two of them at one end would go undetected and put
// values in the wrong fields.
void tnMarshalHalvex::marshalServerLogin(ServerLogin& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kServerLogin, buffer);
    marshalString(record.strHost, buffer);
    marshalString(record.strWorkgroup, buffer);
    marshalString(record.strUser, buffer);
    marshalString(record.strPass, buffer);
}

void tnMarshalHalvex::marshalAttributes(tnAttributes& attributes, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kAttributes, buffer);
    if (!reading(buffer)) {
        // The attributes travel as one XML text. It is generated anew in the measuring and the
        // writing pass and must come out the same length in both.
        std::wstring text = attributes.toXml();
        marshalString(text, buffer);
        return;
    }
    // Reset before the text is read, so a failure there leaves empty attributes, not the previous
    // ones.
    attributes = tnAttributes();
    std::wstring text;
    marshalString(text, buffer);
    attributes = tnAttributes(text);
}

// Same scheme as marshalAttributes: a tag, then the XML in a string item, with the list reset
// before the text is read.
void tnMarshalHalvex::marshalVSList(tnVSList& list, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kVSList, buffer);
    if (!reading(buffer)) {
        std::wstring text = list.toXml();
        marshalString(text, buffer);
        return;
    }
    list = tnVSList();
    std::wstring text;
    marshalString(text, buffer);
    list = tnVSList(text);
}

void tnMarshalHalvex::marshalExternalPlugin(ExternalPlugin& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kExternalPlugin, buffer);
    // The type is sent as a 16-bit item whatever its type in memory, so values must fit in 16 bits
    // to arrive unchanged.
    marshalAs<std::uint16_t>(record.type, buffer, marshalUShort);
    marshalString(record.binary, buffer);
    marshalString(record.initParam, buffer);
    marshalULong(record.timeoutSecs, buffer);
}

void tnMarshalHalvex::marshalPluginMap(std::map<std::int32_t, ExternalPlugin>& plugins, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kPluginMap, buffer);
    if (!reading(buffer)) {
        std::uint64_t count = plugins.size();
        marshalULongLong(count, buffer);
        // Only the plugins are sent, in ascending key order; their keys are not.
        for (auto& entry : plugins) marshalExternalPlugin(entry.second, buffer);
        return;
    }
    plugins.clear();
    std::uint64_t count = 0;
    marshalULongLong(count, buffer);
    // Besides rejecting impossible counts, this keeps the keys below in range: at most 4294967295
    // bytes can be left, so the count is at most 2147483647 and each index fits a signed 32-bit
    // key.
    buffer.requireReadable(count, kMinRecordBytes);
    for (std::uint64_t i = 0; i < count; ++i) {
        ExternalPlugin plugin;
        marshalExternalPlugin(plugin, buffer);
        // The reader numbers the plugins from 0, so entries sent from keys 3 and 7 arrive under 0
        // and 1.
        plugins[static_cast<std::int32_t>(i)] = plugin;
    }
}

// There is no tag for the list or for a pair: a counted ULong item is followed by name and bytes
// in turn.
void tnMarshalHalvex::marshalNamedBlobs(NamedBlobs& blobs, tnMarshalBuffer& buffer) {
    if (!reading(buffer)) {
        if (blobs.size() > std::numeric_limits<std::uint32_t>::max()) TNCOM_FAIL(tnCom::kWritePastEnd);
        auto count = static_cast<std::uint32_t>(blobs.size());
        marshalULong(count, buffer);
        for (auto& [name, bytes] : blobs) {
            marshalString(name, buffer);
            marshalBytes(bytes, buffer);
        }
        return;
    }
    blobs.clear();
    std::uint32_t count = 0;
    marshalULong(count, buffer);
    // A pair takes at least 6 + 6 = 12 bytes, so with 30 bytes left a count of 2 passes and 3
    // fails.
    buffer.requireReadable(count, kMinStringBytes + kMinBytesItemBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The pair is added first and filled in place, so a failure can leave a partly read last
        // entry, which marshalList avoids.
        auto& [name, bytes] = blobs.emplace_back();
        marshalString(name, buffer);
        marshalBytes(bytes, buffer);
    }
}

// Field order here is the wire order and need not follow the record's declaration. Many neighbours
// share a tag, such as the runs of texts and ints, so a reordering at one end may shift values
// without any error.
void tnMarshalHalvex::marshalSrvrParam(SrvrParam& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kSrvrParam, buffer);
    marshalServerLogin(record.PrimaryCredentials, buffer);
    marshalServerLogin(record.TransferCredentials, buffer);
    marshalInt(record.serverID, buffer);
    marshalFixedString(record.serverNameType, buffer);
    marshalFixedString(record.essenceHandlerNameType, buffer);
    marshalTaggedEnum(Tag::kServerType, record.eSrvrType, buffer);
    marshalFixedString(record.path, buffer);
    marshalFixedString(record.dynamicPath, buffer);
    marshalAttributes(record.volumeAttributes, buffer);
    marshalFixedString(record.refMoviePath, buffer);
    marshalFixedString(record.metadataSuccessPath, buffer);
    marshalFixedString(record.metadataFailurePath, buffer);
    marshalFixedString(record.metadataTempPath, buffer);
    marshalFixedString(record.GenealogyOutputPath, buffer);
    marshalFixedString(record.serverAttributes, buffer);
    marshalInt(record.metadataOutputMode, buffer);
    marshalFixedString(record.strAudioMatrixPath, buffer);
    marshalFixedString(record.file, buffer);
    marshalInt(record.inPoint, buffer);
    marshalInt(record.m_Duration, buffer);
    marshalInt(record.startTimecode, buffer);
    marshalInt(record.srcDuration, buffer);
    // The sampling list comes between the two: the order is the wire's.
    marshalAs<std::uint16_t>(record.delMovie, buffer, marshalUShort);
    marshalVSList(record.possibleOutputVideoTypes, buffer);
    marshalULong(record.videoWrapper, buffer);
    // These bytes go without tag or length. The size comes from the record itself, so both ends
    // must declare it alike or the items after it are misread.
    buffer.transferBytes(record.reserved.data(), static_cast<std::uint32_t>(record.reserved.size()), true);
    marshalFixedString(record.archivePath, buffer);
    marshalAs<std::uint16_t>(record.archiveMovie, buffer, marshalUShort);
    marshalTaggedEnum(Tag::kTransportType, record.transportType, buffer);
    marshalFixedString(record.movieName, buffer);
    marshalFixedString(record.urn, buffer);
    marshalTaggedInt(Tag::kUrnType, record.urntype, buffer);
    marshalAs<std::uint32_t>(record.acceptsInPlace, buffer, marshalULong);
    marshalPluginMap(record.plugins, buffer);
    marshalFixedString(record.m_ArchiveDriverHostname, buffer);
    marshalFixedString(record.m_archiveFileSystemName, buffer);
    // The nested servers use the third form, so each also carries m_videoWrapper and
    // m_serverAttributes.
    marshalServerList(record.m_EssenceSrvrs, Form::kThird, buffer);
}

// The record has a fixed size: tag 2 and two 4-byte items, 10 bytes in all.
void tnMarshalHalvex::marshalServerHandles(ServerHandles& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kServerHandles, buffer);
    marshalUShort(record.m_handle, buffer);
    marshalUShort(record.m_bridge, buffer);
}

// Not interchangeable with marshalStringVector: this has a list tag and an untagged 16-bit count.
// Two one-letter texts take 2 + 2 + 2 * 10 = 24 bytes here and 26 there.
void tnMarshalHalvex::marshalStringList(std::deque<std::wstring>& list, tnMarshalBuffer& buffer) {
    marshalList(Tag::kStringList, list, buffer, kMinStringBytes, marshalString);
}

void tnMarshalHalvex::marshalClipInfo(ClipInfo& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kClipInfo, buffer);
    marshalInt(record.m_clipID, buffer);
    marshalInt(record.m_movieID, buffer);
    marshalInt(record.m_volumeID, buffer);
    marshalString(record.m_name, buffer);
    marshalString(record.m_internalID, buffer);
    marshalString(record.m_videoTypeName, buffer);
    marshalLongLong(record.m_created, buffer);
    marshalLongLong(record.m_duration, buffer);
    marshalInt(record.m_bytesPerFrame, buffer);
    marshalInt(record.m_status, buffer);
    marshalInt(record.m_errorCode, buffer);
    marshalBool(record.m_relocatable, buffer);
    marshalInt(record.m_relocatedWorkstationID, buffer);
    marshalBool(record.m_last, buffer);
    // This field is not sent. Clearing it on a read keeps a reused record from carrying over its
    // old value, while measuring and writing leave it alone.
    if (reading(buffer)) record.m_localValue = 0;
}

// The minimum of 2 bytes per record is only a coarse bound: with 100 bytes left, 50 clips pass and
// 51 fail. The reads inside each clip catch the rest.
void tnMarshalHalvex::marshalClipList(std::deque<ClipInfo>& list, tnMarshalBuffer& buffer) {
    marshalList(Tag::kClipList, list, buffer, kMinRecordBytes, marshalClipInfo);
}

void tnMarshalHalvex::marshalMovieInfo(MovieInfo& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kMovieInfo, buffer);
    marshalULong(record.m_kind, buffer);
    marshalInt(record.m_movieID, buffer);
    marshalInt(record.m_volumeID, buffer);
    marshalString(record.m_name, buffer);
    marshalString(record.m_internalID, buffer);
    marshalString(record.m_movieTypeName, buffer);
    marshalString(record.m_workstation, buffer);
    marshalTaggedEnum(Tag::kMovieType, record.m_movieType, buffer);
    // The status has its own tag, while the rank after it is a plain int item.
    marshalTaggedInt(Tag::kTransferStatus, record.m_transferStatus, buffer);
    marshalInt(record.m_rank, buffer);
    marshalLongLong(record.m_created, buffer);
    marshalLongLong(record.m_duration, buffer);
    marshalTaggedInt(Tag::kTimecodeStandard, record.m_timecodeStandard, buffer);
    marshalLongLong(record.m_startTimecode, buffer);
    marshalBool(record.m_recording, buffer);
    marshalBool(record.m_offline, buffer);
    marshalTaggedInt(Tag::kValidationStatus, record.m_validationStatus, buffer);
    // The clips are nested whole, with their own tag and count, so a movie's size varies with them
    // and the fields after them have no fixed offset.
    marshalClipList(record.m_clips, buffer);
    marshalTaggedEnum(Tag::kArchiveSource, record.m_archiveSource, buffer);
    marshalTaggedInt(Tag::kArchiveType, record.m_archiveType, buffer);
}

void tnMarshalHalvex::marshalMovieList(std::deque<MovieInfo>& list, tnMarshalBuffer& buffer) {
    marshalList(Tag::kMovieList, list, buffer, kMinRecordBytes, marshalMovieInfo);
}

// This older layout has no attributes. A read leaves record.attributes as it was, which in
// marshalVolumeList means the initial value of a new element.
void tnMarshalHalvex::marshalVolumeV1(TNVolume& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kVolumeV1, buffer);
    marshalInt(record.volID, buffer);
    marshalString(record.strName, buffer);
    marshalString(record.strRootPath, buffer);
    marshalBool(record.bActive, buffer);
}

void tnMarshalHalvex::marshalVolume(TNVolume& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kVolume, buffer);
    marshalInt(record.volID, buffer);
    marshalString(record.strName, buffer);
    marshalString(record.strRootPath, buffer);
    // The attributes come before the active flag, not at the end, so this layout is not the first
    // one with an addition.
    marshalAttributes(record.attributes, buffer);
    marshalBool(record.bActive, buffer);
}

void tnMarshalHalvex::marshalVolumeList(std::deque<TNVolume>& list, ServerForm form, tnMarshalBuffer& buffer) {
    // The list tag is the same for both layouts; only the tag of each volume differs. An empty
    // list therefore reads the same under any form.
    marshalList(Tag::kVolumeList, list, buffer, kMinRecordBytes,
                form == Form::kFirst ? marshalVolumeV1 : marshalVolume);
}

// Every form of a server record has these items, from its server type to its
// output type; only the form of its volumes differs.
void tnMarshalHalvex::marshalServerStates(TNServer& record, ServerForm volumes, tnMarshalBuffer& buffer) {
    // Server type and storage type share one tag, so only their order tells them apart.
    marshalTaggedEnum(Tag::kServerType, record.serverType, buffer);
    marshalTaggedEnum(Tag::kServerType, record.storageType, buffer);
    marshalTaggedEnum(Tag::kServerStatus, record.status, buffer);
    // The caller chooses the volume layout: marshalServerV1 asks for the first, marshalServer for
    // the second.
    marshalVolumeList(record.volumeDeque, volumes, buffer);
    marshalInt(record.serverID, buffer);
    marshalInt(record.defVolumeID, buffer);
    marshalBool(record.bDrainVisible, buffer);
    marshalTaggedEnum(Tag::kAutoTransfer, record.eAutoTransfer, buffer);
    marshalBool(record.bAllowDelete, buffer);
    marshalTaggedEnum(Tag::kOutputType, record.eOutputType, buffer);
}

// And these, from the metadata flag to the archive file system's name.
void tnMarshalHalvex::marshalServerCapabilities(TNServer& record, tnMarshalBuffer& buffer) {
    // Successive flags are all bool items with the same tag, so their order is the only thing that
    // identifies them.
    marshalBool(record.bSupportsMetadata, buffer);
    marshalBool(record.bSupportsFlattened, buffer);
    marshalBool(record.bSupportsSequence, buffer);
    // A plain ULong item here, whereas marshalSrvrParam sends its transportType under a tag of its
    // own.
    marshalULong(record.transportType, buffer);
    marshalBool(record.bDeleteOnCompletion, buffer);
    marshalBool(record.bArchiveOnCompletion, buffer);
    marshalBool(record.bIsBrowsable, buffer);
    marshalBool(record.bAcceptsInPlace, buffer);
    marshalString(record.strEdlArchivePath, buffer);
    marshalString(record.m_ArchiveDriverHostname, buffer);
    marshalString(record.m_archiveFileSystemName, buffer);
}

// A read fills only the fields this form carries; TransferCredentials, for example, stay as they
// were.
void tnMarshalHalvex::marshalServerV1(TNServer& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kServerV1, buffer);
    marshalString(record.strName, buffer);
    // The primary login's three loose texts; no workgroup, no transfer login.
    marshalString(record.PrimaryCredentials.strUser, buffer);
    // The host comes last here but first in marshalServerLogin, so that function cannot stand in
    // for these three items.
    marshalString(record.PrimaryCredentials.strPass, buffer);
    marshalString(record.PrimaryCredentials.strHost, buffer);
    marshalString(record.strManufacturer, buffer);
    marshalString(record.strMetadataTempPath, buffer);
    marshalServerStates(record, Form::kFirst, buffer);
    marshalServerCapabilities(record, buffer);
    // The drain name belongs to this form's record itself. marshalServer does not send it, and
    // marshalServerListEx adds it after each record.
    marshalString(record.strDrainName, buffer);
}

void tnMarshalHalvex::marshalServerListV1(std::deque<TNServer>& list, tnMarshalBuffer& buffer) {
    marshalList(Tag::kServerListV1, list, buffer, kMinRecordBytes, marshalServerV1);
}

// The second and third forms use the same tag, so the tag does not tell a reader which one was
// sent and both ends must pass the same form.
void tnMarshalHalvex::marshalServer(TNServer& record, ServerForm form, tnMarshalBuffer& buffer) {
    const bool third = form == Form::kThird;
    marshalTag(Tag::kServer, buffer);
    marshalString(record.strName, buffer);
    marshalServerLogin(record.PrimaryCredentials, buffer);
    marshalServerLogin(record.TransferCredentials, buffer);
    marshalString(record.strManufacturer, buffer);
    marshalString(record.strEssenceHandlerManufacturer, buffer);
    marshalString(record.strMetadataTempPath, buffer);
    // The volumes use the second form even when the server uses the third, because the volume
    // layout has only two variants.
    marshalServerStates(record, Form::kSecond, buffer);
    // Placed between the output type and the metadata flag, which is why the shared fields are
    // split into two functions.
    if (third) marshalULong(record.m_videoWrapper, buffer);
    marshalServerCapabilities(record, buffer);
    if (third) marshalString(record.m_serverAttributes, buffer);
}

void tnMarshalHalvex::marshalServerList(std::deque<TNServer>& list, ServerForm form, tnMarshalBuffer& buffer) {
    // marshalList hands an element function only the item and the buffer, so the form is captured.
    marshalList(Tag::kServerList, list, buffer, kMinRecordBytes,
                [form](TNServer& server, tnMarshalBuffer& b) { marshalServer(server, form, b); });
}

void tnMarshalHalvex::marshalServerListEx(std::deque<TNServer>& list, tnMarshalBuffer& buffer) {
    // The output mode and drain name follow each server's record, outside it but inside the list
    // element. A reader must take them before the next server's tag.
    marshalList(Tag::kServerListEx, list, buffer, kMinRecordBytes, [](TNServer& server, tnMarshalBuffer& b) {
        marshalServer(server, Form::kThird, b);
        marshalULong(server.metadataOutputMode, b);
        marshalString(server.strDrainName, b);
    });
}

// Three int items after the tag give a fixed size of 2 + 3 * 6 = 20 bytes.
void tnMarshalHalvex::marshalPendingTransferPriority(PendingTransferPriority& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kPendingTransferPriority, buffer);
    marshalInt(record.m_movieID, buffer);
    marshalInt(record.m_rank, buffer);
    marshalInt(record.m_highPriority, buffer);
}

void tnMarshalHalvex::marshalPriorityList(std::deque<PendingTransferPriority>& list, tnMarshalBuffer& buffer) {
    marshalList(Tag::kPriorityList, list, buffer, kMinRecordBytes, marshalPendingTransferPriority);
}

void tnMarshalHalvex::marshalURNEntry(TNURNEntry& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kUrnEntry, buffer);
    // The tag is the one marshalSrvrParam puts before its urntype.
    marshalTaggedEnum(Tag::kUrnType, record.m_type, buffer);
    marshalString(record.m_urn, buffer);
}

void tnMarshalHalvex::marshalURNList(std::deque<TNURNEntry>& list, tnMarshalBuffer& buffer) {
    marshalList(Tag::kUrnList, list, buffer, kMinRecordBytes, marshalURNEntry);
}

// Only the file name varies in size: a one-letter name gives 2 + 3 * 6 + 10 = 30 bytes.
void tnMarshalHalvex::marshalMediaObjectEntry(MediaObjectEntry& record, tnMarshalBuffer& buffer) {
    marshalTag(Tag::kMediaObjectEntry, buffer);
    marshalInt(record.m_clipID, buffer);
    marshalInt(record.m_objectType, buffer);
    marshalInt(record.m_trackNumber, buffer);
    marshalString(record.m_fileName, buffer);
}

// As with the other lists, objects read before a failure stay in the list, so the caller must not
// take a non-empty list as a sign of success.
void tnMarshalHalvex::marshalMediaObjectList(std::deque<MediaObjectEntry>& list, tnMarshalBuffer& buffer) {
    marshalList(Tag::kMediaObjectList, list, buffer, kMinRecordBytes, marshalMediaObjectEntry);
}
