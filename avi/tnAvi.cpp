/*
 * Turns an AVI file into tracks of a composition and gives the parser its bounded view of the
 * bytes. parse opens the essence, clears the sequential read state, lets a new tnAviParser fill
 * the composition, and then adds tracks for separate WAV files when the type is kAviWithWav. The
 * reads go through seekTo and readInto, which throw tnException where the public entry points
 * mostly return a tnResult. Their bounds rest on m_fileSize, which getFileSize refreshes from the
 * essence. The attribute queries answer false until parse or browse has made a parser.
 */
#include "tnAvi.h"

#include <algorithm>

#include "FileSearch.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAviLayout.h"
#include "tnAviWriteState.h"
#include "tnByteCursor.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"
#include "tnSimpleSourceClip.h"
#include "tnTrack.h"
#include "tnWav.h"

using namespace tnAviLayout;

// With nameRoot 5, "A001_V" gives its first four characters, "A001". A value of 1 gives an empty
// root, which makes _getAudioFileList match on the folder alone.
std::wstring aviNameRoot(const std::wstring& baseName, int nameRoot) {
    if (nameRoot <= 0) return baseName;
    return baseName.substr(0, std::min<std::size_t>(static_cast<std::size_t>(nameRoot - 1), baseName.size()));
}

// For "A001_3.wav" with position 6 and length 1 the key is substr(5, 1), "3". The zero test comes
// first, so a zero in either number gives "0" even if the other is negative. A position past the
// name gives an empty key, and substr never gets a start it would throw on.
std::wstring wavChannelKey(const std::wstring& fileName, int position, int length) {
    if (position == 0 || length == 0) return L"0";
    if (position < 0 || length < 0 || static_cast<std::size_t>(position) > fileName.size()) return {};
    return fileName.substr(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(length));
}

tnAvi::tnAvi(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec)
    : tnWrapper(std::move(essence), std::move(codec)) {}

// Defined here because the unique_ptr to WriteState can only be destroyed where that type is
// complete.
tnAvi::~tnAvi() = default;

// Uses new because std::make_shared cannot reach the protected constructor. The shared_ptr
// ownership is required: parse and browse call shared_from_this.
std::shared_ptr<tnAvi> tnAvi::createInstance(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec) {
    return std::shared_ptr<tnAvi>(new tnAvi(std::move(essence), std::move(codec)));
}

tnResult tnAvi::open() { return openAs(tnEssenceKindAvi); }

tnResult tnAvi::setPath(const tn::Path& path) { return m_essence ? m_essence->setPath(path) : TN_E_FAIL; }

std::uint64_t tnAvi::getFileSize() {
    if (!m_essence) return 0;
    m_essence->refreshSize();
    m_fileSize = m_essence->lastKnownSize();
    return m_fileSize;
}

void tnAvi::resetReading() {
    m_nextVideoFrame = 0;
    m_nextAudioFrame = 0;
    m_audioPartialLen = 0;
    m_discardCadence = false;
    m_audioSkipBytes = 0;
    m_audioResumePos = 0;
    m_audioEnded = false;
    m_ffv1HeaderPending = true;
    m_ffv1Header.reset();
    if (m_essence) {
        for (const std::uint32_t type : {tnEssence::kTrackVideo, tnEssence::kTrackAudio, tnEssence::kTrackData}) {
            m_essence->frameCache(type)->clear();
        }
    }
}

tnResult tnAvi::parse(tnComposition& composition, const ServerAttributes* serverAttributes) {
    if (const tnResult opened = open(); tnFailed(opened)) return opened;
    // Must precede parseComposition, since it also drops the FFV1 header that SetFFV1HeaderSet may
    // store.
    resetReading();
    m_parser = std::make_shared<tnAviParser>(std::static_pointer_cast<tnAvi>(shared_from_this()));
    const tnResult result = m_parser->parseComposition(composition);
    if (tnFailed(result)) return result;
    // Sequential reading starts from the first media position; a failed seek leaves parse as an
    // exception, not as a result.
    seekTo(m_parser->firstMediaPos());
    // Comes before the frame rate and duration are worked out, so both calls see the WAV tracks
    // too.
    if (m_aviType == kAviWithWav) _externAudio(composition, serverAttributes);
    composition.determineFrameRate();
    composition.updateDuration();
    // The interleaved audio is the first audio track, whose read unit the
    // composition has now set.
    m_audioCadence = 0;
    m_audioCadenceBytes = 0;
    if (m_parser->hasAudioStream()) {
        const tnEssenceAttr& audio = composition.audioTrack(0)->essenceAttr();
        // A group length of 0 counts as 1, so a file with interleaved audio does not end up with a
        // cadence of 0, the value for no such audio.
        m_audioCadence = static_cast<std::uint8_t>(std::max<std::uint32_t>(audio.m_GroupLength, 1));
        m_audioCadenceBytes = audio.m_FrameBytes;
    }
    m_bitsPerSample = composition.getBitsPerSample();
    m_audioPartial.assign(m_audioCadenceBytes, 0);
    return result;
}

tnResult tnAvi::browse(AviBrowseInfo& info) {
    m_parser = std::make_shared<tnAviParser>(std::static_pointer_cast<tnAvi>(shared_from_this()));
    return m_parser->browseInfo(info);
}

tnResult tnAvi::browseClose() { return m_essence ? m_essence->close() : TN_E_FAIL; }

bool tnAvi::getEssenceAttr(tnEssenceAttr& attr) {
    if (!m_parser) return false;
    attr = m_parser->videoAttr();
    return true;
}

bool tnAvi::getVideoSampling(tnVS& sampling) {
    if (!m_parser) return false;
    sampling = m_parser->videoAttr().m_Sampling;
    return true;
}

bool tnAvi::validate(EFrameRate, tnCodec*, std::uint64_t) { return m_parser && m_parser->describeVideo(); }

// ---------------------------------------------------------------- bounded reads

bool tnAvi::readChunkHeader(ChunkHeader& header) {
    const std::uint64_t at = getPosition();
    // Subtracting from the size, after checking at against it, avoids the overflow that at + count
    // could have.
    if (at > m_fileSize || m_fileSize - at < kChunkHeaderBytes) return false;
    std::uint8_t bytes[kChunkHeaderBytes];
    readInto(bytes, kChunkHeaderBytes);
    tn::ByteCursor fields(bytes, sizeof bytes, kParseProblem);
    header.position = at;
    // The code is read big-endian, so its characters keep their file order in the number, while
    // the size is little-endian as RIFF stores it.
    header.code = fields.be32();
    header.size = fields.le32();
    return true;
}

void tnAvi::readInto(std::uint8_t* data, std::uint32_t count) {
    const std::uint64_t at = getPosition();
    if (at > m_fileSize || m_fileSize - at < count) {
        TN_THROW(
            tnException,
            tn::wformat(L"AVI read of %u bytes at %I64u past the end of the file (%I64u bytes)", count, at, m_fileSize),
            kParseProblem);
    }
    // A zero count succeeds without touching the essence, even exactly at the end of the file.
    if (count == 0) return;
    if (const tnResult result = read(data, count); tnFailed(result)) {
        TN_THROW(tnException, tn::wformat(L"AVI read of %u bytes at %I64u failed", count, at), result);
    }
}

std::vector<std::uint8_t> tnAvi::readBytes(std::uint32_t count) {
    const std::uint64_t at = getPosition();
    // The size is checked before anything is allocated for it.
    if (at > m_fileSize || m_fileSize - at < count) readInto(nullptr, count);
    std::vector<std::uint8_t> bytes(count);
    readInto(bytes.data(), count);
    return bytes;
}

void tnAvi::seekTo(std::uint64_t position) {
    if (const tnResult result = seek(position); tnFailed(result)) {
        TN_THROW(tnException, tn::wformat(L"AVI seek to %I64u failed", position), result);
    }
}

// ---------------------------------------------------------------- external WAV audio

std::map<std::wstring, std::wstring> tnAvi::_getAudioFileList(const ServerAttributes* serverAttributes) {
    // Null attributes become an empty text, from which the name root and channel numbers are then
    // taken.
    const std::wstring text = serverAttributes ? serverAttributes->ToString() : std::wstring();
    const int nameRoot = ServerAttributes::GetAviWavNameRoot(text);
    int position = 0;
    int length = 0;
    ServerAttributes::GetWavChanNumPos(text, position, length);

    const tn::Path path = m_essence->getPath();
    const std::wstring pathText = path.str();
    const tn::PathSplitter parts = path.components();
    // Without a name root the pattern is the AVI's path less its extension.
    const std::wstring root = nameRoot > 0
                                  ? parts.folder() + aviNameRoot(parts.baseName(), nameRoot)
                                  : pathText.substr(0, pathText.size() - std::min<std::size_t>(4, pathText.size()));
    // "D:\clips\A001.avi" without a name root loses its last four characters and gives
    // "D:\clips\A001*.wav".
    const std::wstring pattern = root + L"*.wav";
    TL_WriteLog(6, tnLogModule().c_str(), L"Looking for WAV files %s", pattern);
    std::map<std::wstring, std::wstring> files;
    for (const std::wstring& name : halvex::platform::findFileNames(tn::Path::file(pattern))) {
        // emplace keeps the first file found for a key and ignores later ones. When position or
        // length is 0 every file has the key "0", so a single WAV file remains.
        files.emplace(wavChannelKey(name, position, length), name);
    }
    return files;
}

void tnAvi::_externAudio(tnComposition& composition, const ServerAttributes* serverAttributes) {
    const auto files = _getAudioFileList(serverAttributes);
    if (files.empty()) return;
    const auto video = composition.getVideoTrack(0);
    const EFrameRate rate = video ? video->essenceAttr().m_FrameRate : TN_FR_UNDEF;
    const std::wstring folder = m_essence->getPath().components().folder();
    // The map's order sets the track order, and keys compare as text: "10" comes before "2".
    for (const auto& [key, name] : files) {
        auto wav = tnWavWrapper::create(std::make_shared<tnEssenceFile>(0, m_essence->fileManagerSlot()));
        wav->setPath(folder.c_str(), name.c_str());
        auto clip = std::make_shared<tnSimpleSourceClip<tnWavWrapper>>(wav);
        // A file that fails validation is logged and left out; the remaining files still get their
        // tracks.
        if (!clip->validateMedia(rate)) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Failed to validate audio file");
            continue;
        }
        clip->setInPoint(0);
        clip->setLength(composition.getDuration());
        auto track = std::make_shared<tnTrack>();
        clip->getEssenceAttr(track->essenceAttr());
        // Set after getEssenceAttr has filled the same attributes, so the track carries the
        // video's rate, or TN_FR_UNDEF without a video track.
        track->essenceAttr().m_FrameRate = rate;
        track->addClip(clip);
        composition.addTrack(track, tnTrack::kAudio);
    }
}
