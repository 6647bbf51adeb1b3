/*
 * Reads an EDL into a composition and then answers questions about its assets, tracks, clips,
 * segments and markers. parse has to come first, since it makes the composition and stores the
 * paths and flags the other calls use; it tries the version 2 reader and otherwise turns to the
 * version 1 parser. applyServerAttributes passes on the overrides kept from a version 2 document,
 * parseSubClip locates and opens the media of one asset, and nextTrack and nextClip walk the
 * timeline. finish ends the job: it deletes, archives or leaves the EDL and frees the thread slot.
 */
#include "tnTolvernEDLReader.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "FileFunctions.h"
#include "FileMove.h"
#include "LocateEssence.h"
#include "NativePath.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TolvernEDLParser.h"
#include "compositionInfo.h"
#include "tnAssetItem.h"
#include "tnClip.h"
#include "tnComposition.h"
#include "tnEDLParseSupport.h"
#include "tnEDLReader.h"
#include "tnEDLSideFiles.h"
#include "tnErrorStringTable.h"
#include "tnErrorStrings.h"
#include "tnException.h"
#include "tnGraphicAssetItem.h"
#include "tnReaderThreadSlot.h"
#include "tnVersion.h"

namespace {

// The source record's text fields hold this many characters.
constexpr std::size_t kRecordTextChars = 511;
// One below the 1024 of the text type that mergeInto reads; the length is counted in UTF-16 units.
constexpr std::size_t kAttributeTextChars = 1023;

// The folder of the plug-in's own library, as the system writes a folder
// (backslashes, one at the end); empty when it cannot be had.
std::wstring moduleFolderText() {
    std::wstring text = pluginModuleFolder();
    if (text.empty()) return {};
    // Slashes are unified before the last character is tested, so "C:/plug/" becomes "C:\plug\"
    // and does not get a second backslash.
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.back() != L'\\') text += L'\\';
    return text;
}

// A ".." anywhere in a folder text the EDL or a setting gives: such a text
// could put the output outside the folder it names.
bool stepsUp(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    // A text that ends in ".." can have it as its file name instead of among the folders, so both
    // places are looked at. Whole parts are compared, so a folder called "a..b" passes.
    if (parts.fileName() == L"..") return true;
    return std::find(parts.folders().begin(), parts.folders().end(), L"..") != parts.folders().end();
}

// The pairs of the overrides set in the attribute text; false, text
// unchanged, when the merged text does not fit the record.
bool mergeInto(tnFixedText<1024>& text, const ServerAttributes& overrides, std::wstring& merged) {
    ServerAttributes attributes(text.str());
    // The walk runs on a copy because the overrides are const here and have to stay complete.
    ServerAttributes pairs(overrides);
    std::wstring key;
    std::wstring value;
    while (pairs.GetNextPair(key, value)) {
        // Deleting first makes the override replace a pair with the same key instead of standing
        // beside it.
        attributes.DeletePair(key);
        attributes.InsertPair(key, value);
    }
    merged = attributes.ToString();
    // merged is filled in even when it is too long; the caller must not store it unless this
    // returns true.
    return tnUtils::Strings::Utf16Length(merged) <= kAttributeTextChars;
}

void collectMarkers(const tnIMarkers& from, std::vector<tnMarker>& markers, std::vector<tnMarker>& spanned) {
    tnMarker marker;
    for (std::uint32_t i = 0; i < from.getMarkerCount(); ++i) {
        // Only an exact TN_S_OK adds a marker. One object serves all the calls, and push_back
        // stores a copy of it.
        if (from.getMarker(i, marker) == TN_S_OK) markers.push_back(marker);
    }
    for (std::uint32_t i = 0; i < from.getSpannedMarkerCount(); ++i) {
        if (from.getSpannedMarker(i, marker) == TN_S_OK) spanned.push_back(marker);
    }
}

}  // namespace

tnTolvernEDLReader::tnTolvernEDLReader() = default;

tnTolvernEDLReader::~tnTolvernEDLReader() = default;

// ---------------------------------------------------------------- parse

tnResult tnTolvernEDLReader::parse(SrvrParam& source, compositionInfo* info) {
    edlLog(5, L"DLL version %s", tnVersion::kWideText);
    // Each parse starts with a new composition, so nothing of an earlier document remains in it.
    m_composition = std::make_shared<tnComposition>(true);
    if (info) {
        m_composition->compositionData().handles = info->handleLength;
        m_composition->compositionData().bridges = info->bridgeLength;
    }
    // finish runs long after the source record was passed in, so the archive folder and the delete
    // flag are kept here for it.
    m_archiveFolder = source.archivePath.str();
    m_deleteEDL = source.delMovie != 0;
    // Kept only as yes or no; finish uses it to decide whether the EDL of a failed transfer is
    // deleted.
    m_failedLocationSet =
        !ServerAttributes::GetStringValue(source.serverAttributes.str(), ServerAttributes::Keys::FAILED_FILE_LOCATION)
             .empty();
    // The slot has to be allocated before its index goes to the composition; finish gives it back.
    if (!m_threadSlot.allocate()) return TN_E_INTERNAL_TLS;
    m_composition->setFileManagerSlot(m_threadSlot.index());
    m_composition->setBlackFillFolder(moduleFolderText());
    m_metadataFolder = source.metadataTempPath.str();

    // Lower case lets ".XML" pass. The test comes before m_edlPath is set, so on a new reader
    // finish finds that path empty and leaves a refused file alone.
    const std::wstring extension = tnUtils::Strings::ToLower(tn::PathSplitter(source.file.str(), true).ext());
    if (extension != L".xml") {
        edlLog(3, L"Can not transfer file. Un-recognised file extension \"%s\"", source.file);
        return TN_E_NOTIMPL;
    }
    m_edlPath = tn::Path::file(
        tn::PathCreator(source.TransferCredentials.strHost, source.path.str()).append(source.file.str()).get());

    tnEDLReader reader;
    const tnResult read = reader.parseFileWithLogin(m_edlPath.str(), source.TransferCredentials.strUser,
                                                    source.TransferCredentials.strPass);
    // Anything but a clean version 2 read goes to the version 1 parser, including a failed read.
    // That parser opens the file itself from m_edlPath, so its result code is the one returned.
    const bool version2 = read == TN_S_OK && reader.isVersion2();
    tnResult result = version2 ? readVersion2(reader, source, info) : readVersion1(source, info);
    // Checked after either reader has filled the composition; a folder that steps up turns a good
    // parse into a failed one.
    if (tnSucceeded(result) && stepsUp(tn::Path::folder(m_composition->getInterplayFolder()))) {
        edlLog(3, L"The EDL's asset-management folder \"%s\" climbs out of its root",
               m_composition->getInterplayFolder());
        result = TN_E_INVALID_PARAMETERS;
    }
    if (tnFailed(result)) {
        edlLog(3, L"Can not parse file \"%s\", 0x%x", m_edlPath, codeBits(result));
        return result;
    }
    if (m_composition->getAudioTrackCount() == 0) edlLog(4, L"Warning - Movie contains no Audio Tracks");
    if (m_composition->getVideoTrackCount() == 0) edlLog(4, L"Warning - Movie contains no Video Track");
    m_composition->setName(m_edlPath.components().fname());
    m_composition->updateDuration();
    // longestTrack is signed, and std::max keeps a negative value from turning into a huge
    // unsigned one. With a duration of 100 and a longest track of 120 the duration becomes 120;
    // with -1 it stays 100.
    if (version2 && m_composition->getDuration() < static_cast<std::uint32_t>(std::max(reader.longestTrack, 0)))
        m_composition->setDuration(static_cast<std::uint32_t>(reader.longestTrack));
    // Last, once the name and the duration are settled.
    m_composition->fillInfo(info);
    return result;
}

tnResult tnTolvernEDLReader::readVersion2(tnEDLReader& reader, SrvrParam& source, compositionInfo* info) {
    // Locals stand in because info may be null. They are written back below before the result is
    // tested, so info gets them after a failed parse too.
    std::uint16_t handles = info ? info->handleLength : 0;
    std::uint16_t bridges = info ? info->bridgeLength : 0;
    const tnResult built =
        reader.parseDocument(*m_composition, handles, bridges, m_clipListFlag, source.serverAttributes.str());
    if (info) {
        info->handleLength = handles;
        info->bridgeLength = bridges;
    }
    // The reader is a local of parse and is gone when it returns, so the overrides are copied here
    // for applyServerAttributes.
    m_sourceOverrides = reader.sourceAttributes;
    m_destinationOverrides = reader.destinationAttributes;
    if (tnFailed(built)) return built;
    // An empty metadata folder turns the side files off. Otherwise a missing clip or sequence id
    // fails the whole parse, although the composition is already built.
    if (!m_metadataFolder.empty()) {
        const tnResult clips = tnEDLSideFiles::writeClipFiles(*reader.root(), m_metadataFolder);
        if (tnFailed(clips)) return clips;
        const tnResult sequence =
            tnEDLSideFiles::writeSequenceFile(*reader.root(), m_metadataFolder, source.movieName.str());
        if (tnFailed(sequence)) return sequence;
        // The result is dropped on purpose of flow: a copy that fails is logged there, and the
        // parse still succeeds.
        tnEDLSideFiles::copyResultFile(source, m_edlPath, m_metadataFolder);
    }
    // Returned instead of TN_S_OK so that the parser's own success code reaches the caller.
    return built;
}

tnResult tnTolvernEDLReader::readVersion1(SrvrParam& source, compositionInfo* info) {
    TolvernEDLParser parser;
    parser.setPath(m_edlPath.str());
    // Validation has to pass before the composition is built and before any side file is written.
    const tnResult validated = parser.validate();
    if (tnFailed(validated)) return validated;
    const tnResult built = parser.buildComposition(m_composition, m_clipListFlag);
    if (tnFailed(built)) return built;
    if (!m_metadataFolder.empty()) tnEDLSideFiles::writeVersion1Files(parser, m_metadataFolder, source.file.str());
    // The codes 0 to 3 are used directly as EFrameRate values, so the table in version1RateCode
    // and that enum must stay in step.
    const auto rate = static_cast<EFrameRate>(tnEDLSideFiles::version1RateCode(parser));
    // One undefined rate is enough to replace both, which keeps the two equal; a caller that has
    // set both keeps its own.
    if (info && (info->videoFrameRate == TN_FR_UNDEF || info->timecodeRate == TN_FR_UNDEF)) {
        info->videoFrameRate = rate;
        info->timecodeRate = rate;
    }
    if (!m_metadataFolder.empty()) tnEDLSideFiles::copyResultFile(source, m_edlPath, m_metadataFolder);
    return TN_S_OK;
}

// ---------------------------------------------------------------- the engine's questions

tnResult tnTolvernEDLReader::clipListMode(bool& flag) const {
    flag = m_clipListFlag;
    return TN_S_OK;
}

std::int32_t tnTolvernEDLReader::assetCount() const {
    return m_composition ? static_cast<std::int32_t>(m_composition->compositionData().items.size()) : 0;
}

std::shared_ptr<tnAssetItem> tnTolvernEDLReader::assetAt(std::int32_t index) const {
    // nextClip gives -1 for a clip without an asset item. It is turned away before the cast, which
    // would make it 4294967295.
    if (!m_composition || index < 0) return nullptr;
    return m_composition->compositionData().findAsset(static_cast<std::uint32_t>(index));
}

tnResult tnTolvernEDLReader::applyServerAttributes(SrvrParam& source, SrvrParam& destination) {
    std::wstring sourceText;
    std::wstring destinationText;
    // Both texts are merged before either record is changed, so one that does not fit leaves
    // source and destination as they were.
    if (!mergeInto(source.serverAttributes, m_sourceOverrides, sourceText) ||
        !mergeInto(destination.serverAttributes, m_destinationOverrides, destinationText)) {
        edlLog(3, L"The EDL's server attributes do not fit the server record");
        return TN_E_INVALID_PARAMETERS;
    }
    source.serverAttributes = sourceText;
    destination.serverAttributes = destinationText;
    return TN_S_OK;
}

tnResult tnTolvernEDLReader::parseSubClip(std::int32_t index, tnEDLSubClipParse& subClip) {
    const std::shared_ptr<tnAssetItem> item = assetAt(index);
    if (!item) return TN_E_EDL_SUBCLIP_NOT_FOUND;
    // Exceptions from locating or opening the media end here and become result codes, so callers
    // have only the result to test.
    try {
        return prepareSubClip(subClip, *item);
    } catch (const tnException& failure) {
        edlLog(3, L"%s - error 0x%x (%s)", failure.message(), codeBits(failure.code()),
               tnErrorStrings::getInstance().getText(failure.code()));
        // An exception that carries a success code must not pass for a good result, so it becomes
        // TN_E_FAIL.
        return tnFailed(failure.code()) ? failure.code() : TN_E_FAIL;
    }
}

tnResult tnTolvernEDLReader::prepareSubClip(tnEDLSubClipParse& job, tnAssetItem& item) {
    // A graphic is transferred in any case; other assets follow the composition's setting.
    job.forceTransfer =
        dynamic_cast<const tnGraphicAssetItem*>(&item) != nullptr || m_composition->compositionData().forceTransfers;
    SrvrParam& source = job.source;
    // Comes before the open call, which takes this same source record and picks the plug-in
    // library by its serverNameType. A failure here or in a later step returns at once and leaves
    // the job partly filled.
    const tnResult located = LocateEssence(source, item);
    if (tnFailed(located)) return located;
    source.movieName = item.uid;

    tnAssetItem::Buffers buffers;
    const tnResult opened = item.openSubClip(m_pluginCache, tnPluginLibraryCache::libraryName(source.serverNameType), 1,
                                             job, buffers, &source);
    if (tnFailed(opened)) return opened;

    source.startTimecode = static_cast<std::int32_t>(item.startTimecode);
    const std::wstring metadata = m_metadataFolder + L"\\" + tnEDLSideFiles::legalName(item.uid);
    if (tnUtils::Strings::Utf16Length(metadata) > kRecordTextChars) {
        edlLog(3, L"The clip's metadata folder \"%s\" does not fit the source record", metadata);
        return TN_E_INVALID_PARAMETERS;
    }
    source.metadataTempPath = metadata;
    source.parentName = item.parentId;
    job.info.parentName = item.parentId;
    source.fileUID = item.uid;

    if (const tnResult folders = applyDestinationFolders(job); tnFailed(folders)) return folders;

    compositionInfo::SourceRecord& record = job.info.sourceRecord;
    record.present = item.mobs.present;
    record.identifiers = item.mobs.identifiers;
    record.path = item.mobs.first;
    record.text = item.mobs.second;
    // The flag belongs to the whole reader, not to this sub-clip: once set, nextClip reports it
    // for each clip whose item has mobs, and nothing here clears it again.
    if (item.mobs.present &&
        !ServerAttributes::GetStringValue(source.serverAttributes.str(), ServerAttributes::Keys::RELINK_PROXY_ASSETS)
             .empty()) {
        m_relinkProxy.store(true);
    }
    return located;
}

tnResult tnTolvernEDLReader::applyDestinationFolders(tnEDLSubClipParse& job) const {
    // A job without a destination has no folders to set and counts as a success.
    if (!job.destination) return TN_S_OK;
    SrvrParam& destination = *job.destination;
    const std::wstring workspace = m_composition->compositionData().isisPath();
    if (!workspace.empty()) {
        if (stepsUp(tn::Path::folder(workspace)) || tnUtils::Strings::Utf16Length(workspace) > kRecordTextChars) {
            edlLog(3, L"The EDL's workspace \"%s\" is no folder of the destination", workspace);
            return TN_E_INVALID_PARAMETERS;
        }
        // This holds only if the output setting below is empty; otherwise that setting replaces
        // the path, and the host with it.
        destination.path = workspace;
    }
    const std::wstring output =
        ServerAttributes::GetStringValue(destination.serverAttributes.str(), ServerAttributes::Keys::KXR_OUT_);
    if (output.empty()) return TN_S_OK;
    const tn::Path folder(output, tn::Path::eAuto);
    if (stepsUp(folder)) {
        edlLog(3, L"The destination's output folder \"%s\" climbs out of its root", output);
        return TN_E_INVALID_PARAMETERS;
    }
    // The host is stored without its separators: "\\nas1" has its first other character at 2 and
    // its last at 5, which gives the 4 characters of "nas1". A host that is empty or all
    // separators becomes empty, as substr would throw on npos.
    const std::wstring host = folder.components().host();
    const std::size_t first = host.find_first_not_of(L"\\/");
    destination.TransferCredentials.strHost =
        first == std::wstring::npos ? std::wstring() : host.substr(first, host.find_last_not_of(L"\\/") - first + 1);
    destination.path = folder.components().dir();
    return TN_S_OK;
}

// ---------------------------------------------------------------- the walk

tnResult tnTolvernEDLReader::nextTrack(std::int32_t& kind) {
    // Moves the composition on to the track that nextClip then reads, so it has to be called
    // before the clips of each track. Without a composition the kind is 0.
    kind = m_composition ? static_cast<std::int32_t>(m_composition->nextTrack()) : 0;
    return TN_S_OK;
}

tnResult tnTolvernEDLReader::nextClip(EDLClipInfo& clip) {
    edlLog(7, L"Requesting next EDL clip...");
    const std::shared_ptr<tnTrack> track = m_composition ? m_composition->currentTrack() : nullptr;
    // Every call takes one clip off the current track's walk, including a call that then fails.
    const std::shared_ptr<tnClip> next = track ? track->nextClip() : nullptr;
    const auto* ref = dynamic_cast<const tnRefClip*>(next.get());
    // The end of the track, a missing track and a clip that is no tnRefClip all give the same
    // code, so the caller cannot tell them apart.
    if (!ref) return TN_E_SOURCE_CLIP_NOT_FOUND;
    try {
        clip.effect = ref->getClipKind();
        edlLog(7, clip.effect != tnDumbClip::kPlain ? L"Found EDL Video Effect clip..." : L"Found EDL clip...");
        const std::shared_ptr<tnAssetCell>& cell = ref->getAssetCell();
        const tnAssetItem* item = cell ? cell->item.get() : nullptr;
        // The index is the one assetAt and parseSubClip take; -1 stands for a clip without an
        // asset item.
        clip.assetIndex = item ? item->listIndex : -1;
        edlLog(7, L"...shopping list index %d", clip.assetIndex);
        clip.assetTrack = ref->getSourceTrack();
        edlLog(7, L"...asset track number %d", clip.assetTrack);
        clip.timelineIn = ref->getPosition();
        edlLog(7, L"...timeline in point %d", clip.timelineIn);
        const std::uint32_t repeats = ref->getRepeatCount();
        // Repeats lengthen the clip on the timeline: a length of 50 with 3 repeats gives 150,
        // while a count of 0 or 1 gives 50.
        clip.duration = ref->getLength() * (repeats > 1 ? repeats : 1);
        edlLog(7, L"...clip duration %d", clip.duration);
        edlLog(7, L"old value of MediaIn %d", clip.mediaIn);
        const std::int64_t assetIn = !cell ? -1 : item ? static_cast<std::int64_t>(item->start) : 0;
        edlLog(7, L"clip inpoint = %d; asset in point = %d", ref->getInPoint(), assetIn);
        // The in point is made relative to the asset's start: 130 with a start of 100 gives 30.
        // Subtracting in 64 bits lets an in point of 90 come out as -10 instead of wrapping.
        clip.mediaIn = static_cast<std::int32_t>(static_cast<std::int64_t>(ref->getInPoint()) - assetIn);
        edlLog(7, L"...media inpoint %d", clip.mediaIn);
        // -1 marks a clip without an asset cell, 0 a cell that holds no item.
        clip.mediaAvailable = !cell ? -1 : item ? static_cast<std::int32_t>(item->duration()) : 0;
        edlLog(7, L"...media available %d", clip.mediaAvailable);
        clip.transferWhileRecord = item && item->transferWhileRecord;
        edlLog(7, L"...transfer while record %s", clip.transferWhileRecord ? L"yes" : L"no");
        const auto& gain = ref->audioTimeline().gain().points();
        // The caller may pass the same record again, so the gain and, below, the markers of the
        // previous clip are cleared first.
        clip.audioGain.reset();
        if (!gain.empty()) {
            // The caller gets its own copy of the whole timeline, not a pointer into the clip.
            clip.audioGain = std::make_shared<tnAudioTimeline>(ref->audioTimeline());
            edlLog(7, L"...audio gain timeline available, %d entries", static_cast<std::int32_t>(gain.size()));
        }
        clip.markers.clear();
        clip.spannedMarkers.clear();
        collectMarkers(*ref, clip.markers, clip.spannedMarkers);
        if (item && item->mobs.present) clip.relinkProxy = m_relinkProxy.load();
    } catch (const tnException& failure) {
        edlLog(3, L"%s - error 0x%x (%s)", failure.message(), codeBits(failure.code()),
               tnErrorStrings::getInstance().getText(failure.code()));
        return tnFailed(failure.code()) ? failure.code() : TN_E_FAIL;
    }
    return TN_S_OK;
}

std::int32_t tnTolvernEDLReader::segmentCount() {
    return m_composition ? static_cast<std::int32_t>(m_composition->segments().size()) : 0;
}

tnResult tnTolvernEDLReader::getSegment(std::int32_t index, tnEDLSegment& segment) {
    edlLog(6, L"Requesting next EDL segment ...");
    const std::int32_t count = segmentCount();
    // Running past the end is an expected way to stop: a caller can count up from 0 until it gets
    // the end code. The segment is left untouched then.
    if (index < 0 || index >= count) {
        edlLog(4, L"Attempting to retrieve segment outside of range(size=%d; index request=%d)", count, index);
        edlLog(4, L"No segments found.");
        return TN_S_EDL_END_OF_SEGMENTS;
    }
    segment = m_composition->segments()[static_cast<std::size_t>(index)];
    edlLog(6, L"Found EDL segment %s:%s (%d frames)", segment.type, segment.title, segment.duration);
    return TN_S_OK;
}

std::uint32_t tnTolvernEDLReader::getMarkerCount() const { return m_composition ? m_composition->getMarkerCount() : 0; }

tnResult tnTolvernEDLReader::getMarker(std::uint32_t index, tnMarker& marker) const {
    // Without a composition the answer is the end of the list, in line with the count of 0 above.
    if (!m_composition) return TN_S_EDL_END_OF_MARKERS;
    const tnResult result = m_composition->getMarker(index, marker);
    // Only a marker that was really delivered is logged; the composition's own code goes back
    // unchanged in each case.
    if (result == TN_S_OK)
        edlLog(6, L"Found EDL marker %s:%s (position %d)", marker.name, marker.comment, marker.position);
    return result;
}

std::uint32_t tnTolvernEDLReader::getSpannedMarkerCount() const {
    return m_composition ? m_composition->getSpannedMarkerCount() : 0;
}

tnResult tnTolvernEDLReader::getSpannedMarker(std::uint32_t index, tnMarker& marker) const {
    if (!m_composition) return TN_S_EDL_END_OF_MARKERS;
    const tnResult result = m_composition->getSpannedMarker(index, marker);
    if (result == TN_S_OK) {
        edlLog(6, L"Found EDL Spanned marker %s:%s (position %d length %d)", marker.name, marker.comment,
               marker.position, marker.duration);
    }
    return result;
}

std::uint32_t tnTolvernEDLReader::getDRMEventCount() const {
    return m_composition ? m_composition->getDRMEventCount() : 0;
}

tnResult tnTolvernEDLReader::getDRMEvent(std::uint32_t, tnMarker&) const { return TN_S_EDL_END_OF_DRM_EVENTS; }

// ---------------------------------------------------------------- the end

tnResult tnTolvernEDLReader::finish(bool success) {
    if (!m_edlPath.empty()) {
        // Deleting goes before archiving, so an archive folder has no effect when the delete flag
        // is set. After a failure the EDL is removed only if that flag and a failed-file location
        // are both set; otherwise it stays where it is.
        if (success && m_deleteEDL) {
            tnUtils::Files::DeleteFileIfExists(m_edlPath);
        } else if (success && !m_archiveFolder.empty()) {
            archiveEdl();
        } else if (!success && m_failedLocationSet && m_deleteEDL) {
            tnUtils::Files::DeleteFileIfExists(m_edlPath);
        }
    }
    // Outside the path test, so the slot is also given back when parse stopped before it had a
    // path.
    m_threadSlot.free();
    return TN_S_OK;
}

void tnTolvernEDLReader::archiveEdl() const {
    const tn::Path target =
        tn::Path::file(tn::PathCreator(m_archiveFolder).append(m_edlPath.components().fileName()).get());
    std::error_code failed;
    const auto from = halvex::platform::nativePath(m_edlPath, failed);
    std::filesystem::path to;
    if (!failed) to = halvex::platform::nativePath(target, failed);
    // Each step runs only while the error is clear. A failure is logged and goes no further, so
    // finish still returns TN_S_OK.
    if (!failed) failed = halvex::platform::moveFileReplacing(from, to);
    if (failed) edlLog(4, L"Failed to archive EDL to [%s] (err=0x%x)", target, failed.value());
}
