/*
 * Reads an AVI file's header chunks into stream facts and, for a full parse, into a composition
 * with a video and an audio track. parseComposition and browseInfo start walk at offset 0; walk
 * splits a level into chunks, and readChunk either descends into a list by calling walk again or
 * hands the body to a reader. The readers share member state, so order in the file matters: avih
 * sets the rate and frame count, strh tells which stream the next strf describes. Setting m_stop
 * ends all levels. findIndexChunk later uses the indexes, rate and audio attributes left behind.
 */
#include "tnAviParser.h"

#include <algorithm>
#include <optional>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAvi.h"
#include "tnAviLayout.h"
#include "tnByteCursor.h"
#include "tnComposition.h"
#include "tnLogModule.h"
#include "tnSimpleSourceClip.h"
#include "tnTimecode.h"
#include "tnTrack.h"

using namespace tnAviLayout;

namespace {

constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kExtensibleFormat = 0xFFFE;
// The media core's codes of PCM audio in AVI: interleaved, little-endian.
constexpr std::uint32_t kInterleavedPcm = 2;
constexpr std::uint32_t kLittleEndian = 2;
constexpr std::uint32_t kMostChannels = 64;
constexpr std::uint32_t kMostSampleRate = 384000;
// Lists nest four deep in the files of every writer; a deeper nesting is no
// AVI, and each level costs the walk a frame of its stack.
constexpr int kMostListDepth = 8;

// A code byte outside the printable range marks a chunk the walk cannot trust.
bool isBadToken(std::uint32_t code) {
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t byte = code >> shift & 0xFF;
        if (byte < 0x20 || byte > 0x7F) return true;
    }
    return false;
}

tn::ByteCursor cursorOver(const std::vector<std::uint8_t>& bytes) { return tn::ByteCursor(bytes, kParseProblem); }

std::wstring codeText(std::uint32_t code) { return tnUtils::Strings::ToWide(fourCCText(code)); }

}  // namespace

// 33367 microseconds give 29.97 frames a second. Zero skips the division and leaves TN_FR_UNDEF.
EFrameRate aviFrameRate(std::uint32_t microSecPerFrame) {
    EFrameRate rate = TN_FR_UNDEF;
    if (microSecPerFrame != 0) toEFrameRate(1000000.0f / static_cast<float>(microSecPerFrame), rate);
    return rate;
}

// The file is held weakly: the parser does not keep it alive, and avi() answers null once it is
// gone.
tnAviParser::tnAviParser(std::weak_ptr<tnAvi> avi) : m_avi(std::move(avi)), m_videoFourCC(kNoVideoCode) {}

std::shared_ptr<tnAvi> tnAviParser::avi() const { return m_avi.lock(); }

void tnAviParser::replaceFirstFrame(std::span<const std::uint8_t> frame) {
    m_firstFrame.assign(frame.begin(), frame.end());
}

// The audio track comes from strf on the way; reading the first video chunk adds the video track
// and ends the walk. A file that is gone or does not open gives TN_S_OK with the composition
// untouched, so success does not prove that tracks exist.
tnResult tnAviParser::parseComposition(tnComposition& composition) {
    m_videoChunks = 0;
    m_videoFourCC = kNoVideoCode;
    // This shared pointer keeps the file alive during the walk, which is why walk and the chunk
    // readers use avi() without testing it.
    const auto file = avi();
    if (!file) return TN_S_OK;
    if (tnFailed(file->open())) return TN_S_OK;
    m_browse = false;
    m_stop = false;
    file->seekTo(0);
    const std::uint64_t size = file->getFileSize();
    ChunkHeader first;
    if (!file->readChunkHeader(first) || first.code != kRiff) {
        TL_WriteLog(4, tnLogModule().c_str(), L"No RIFF form at the start of the AVI file");
        m_error = kParseProblem;
    }
    file->seekTo(0);
    walk(size, &composition);

    composition.setStartTimecode(tnTimecode(0, m_frameRate));
    composition.updateDuration();
    if (const auto audio = composition.audioTrack(0)) m_audioAttr = audio->essenceAttr();
    // A parse problem becomes the result unless the composition still ended up with exactly one
    // video track.
    if (m_error != TN_S_OK && composition.getVideoTrackCount() != 1) return m_error;
    return TN_S_OK;
}

// Builds no tracks: the null composition makes the audio reader leave early, and m_browse ends the
// walk at the video strf or a standard index. Problems noted in m_error do not reach the result.
tnResult tnAviParser::browseInfo(AviBrowseInfo& info) {
    m_videoFrameSize = 0;
    m_videoChunks = 0;
    m_videoFourCC = kNoVideoCode;
    const auto file = avi();
    if (!file) return kNotOpened;
    if (const tnResult opened = file->open(); tnFailed(opened)) return opened;
    m_browse = true;
    m_stop = false;
    file->seekTo(0);
    walk(file->getFileSize(), nullptr);

    info.frames = m_frames;
    info.reserved = 0;
    info.frameRate = static_cast<std::uint32_t>(m_frameRate);
    // Folding lets DVSD match dvsd; a code outside the list, FFV1 for one, gives kind 0.
    switch (foldCase(m_videoFourCC)) {
        case kDvsd:
        case kDv25:
            info.videoKind = 2;
            info.dvKind = 2;
            break;
        case kDv50:
            info.videoKind = 2;
            info.dvKind = 3;
            break;
        case kMmes:
            info.videoKind = 3;
            break;
        case kYuy2:
        case kV210:
            info.videoKind = 13;
            break;
        default:
            info.videoKind = 0;
    }
    if (m_videoFrameSize != 0) info.frameSize = m_videoFrameSize;
    return TN_S_OK;
}

// ---------------------------------------------------------------- the walk

void tnAviParser::walk(std::uint64_t containerSize, tnComposition* composition) {
    // Reads one level, containerSize bytes from the current position on. Progress is counted from
    // the sizes in the headers, not from the file position, so readChunk has to leave the file at
    // the next header for the loop to go on.
    const auto file = avi();
    const std::uint64_t start = file->getFilePos();
    const std::uint64_t levelEnd = start + containerSize;
    std::uint64_t consumed = 0;
    while (consumed < containerSize && !m_stop) {
        // A header cut short by the level's end or the file's is no chunk.
        ChunkHeader header;
        if (containerSize - consumed < kChunkHeaderBytes) {
            file->seekTo(std::min(levelEnd, file->knownFileSize()));
            return;
        }
        if (!file->readChunkHeader(header)) {
            TL_WriteLog(4, tnLogModule().c_str(), L"AVI file ends at %I64u inside a list that runs to %I64u",
                        file->knownFileSize(), levelEnd);
            m_error = kParseProblem;
            return;
        }
        if (isBadToken(header.code)) {
            TL_WriteLog(4, tnLogModule().c_str(), L"AVI bad chunk code 0x%08x at offset %I64u", header.code,
                        header.position);
            // The size of a distrusted chunk cannot lead to the next header, so the rest of the
            // level is skipped; with a size of 0 the position is left alone.
            if (header.size != 0) file->seekTo(std::min(levelEnd, file->knownFileSize()));
            m_error = kParseProblem;
            return;
        }
        // Summed in 64 bits, as a size near 4 GiB plus 8 would wrap. A body of 5 bytes advances by
        // 8 + 5 + 1 = 14.
        consumed += kChunkHeaderBytes + std::uint64_t{header.size};
        // RIFF pads an odd chunk with a byte its size does not count.
        if ((header.size & 1) != 0 && consumed < containerSize) ++consumed;
        if (!readChunk(header, levelEnd, composition)) return;
    }
}

bool tnAviParser::readChunk(const ChunkHeader& header, std::uint64_t levelEnd, tnComposition* composition) {
    // True tells walk to go on at this level, false to leave it. False alone lets the parent level
    // continue from where the file stands; m_stop is what ends the outer levels too.
    const auto file = avi();
    const std::uint32_t code = header.code;
    const std::uint32_t size = header.size;
    const std::uint64_t bodyStart = header.position + kChunkHeaderBytes;
    const std::uint64_t bodyEnd = bodyStart + size;
    // Clamped to the file, so a last chunk with an overstated size does not send the seek past its
    // end.
    const std::uint64_t next = std::min(bodyEnd + (size & 1), file->knownFileSize());
    if (code == kRiff || code == kList) {
        if (size < 4 || bodyStart + 4 > file->knownFileSize()) {
            TL_WriteLog(4, tnLogModule().c_str(), L"AVI list of %d bytes at offset %I64u", size, header.position);
            m_error = kParseProblem;
            file->seekTo(next);
            return true;
        }
        // Done before the two checks below because the overrun case returns with the position just
        // behind the list type, where the parent level then reads the list's children as its own.
        file->seekTo(bodyStart + 4);
        if (m_depth >= kMostListDepth) {
            TL_WriteLog(4, tnLogModule().c_str(), L"AVI lists nested deeper than %d at offset %I64u", kMostListDepth,
                        header.position);
            m_error = kParseProblem;
            file->seekTo(next);
            return true;
        }
        // A list running past its container is read as part of the container's
        // parent: this level ends here, inside the list.
        if (code == kList && bodyEnd > levelEnd) {
            TL_WriteLog(4, tnLogModule().c_str(), L"AVI list at %I64u runs past its container's end at %I64u",
                        header.position, levelEnd);
            m_error = kParseProblem;
            return false;
        }
        ++m_depth;
        // The size counts the four type bytes already passed, so 4 comes off. No seek follows:
        // this level reads its next header where the inner walk left the file, which the overrun
        // case relies on.
        walk(size - 4, composition);
        --m_depth;
        return true;
    }
    try {
        if (code == kAvih) {
            readMainHeader(size);
        } else if (code == kStrh) {
            readStreamHeader(size);
        } else if (code == kStrf && m_stream == Stream::kVideo) {
            readVideoFormat(size);
        } else if (code == kStrf && m_stream == Stream::kAudio) {
            readAudioFormat(size, composition);
        } else if (code == kVprp) {
            readVideoProperties(size);
        } else if (code == kIndx) {
            readSuperIndex(size);
        } else if (isStandardIndex(code)) {
            readStandardIndex(size);
        } else if (isAudioChunk(code)) {
            if (m_firstMediaPos == 0) m_firstMediaPos = header.position;
        } else if (isVideoChunk(code) && !m_browse) {
            ++m_videoChunks;
            if (m_firstMediaPos == 0) m_firstMediaPos = header.position;
            if (!m_haveFirstFrame) {
                // This sets m_stop, so the false below ends the whole walk.
                readFirstFrame(size, composition);
                return false;
            }
        }
    } catch (const tnException& e) {
        // A super index the reader cannot use, and an audio stream without a
        // frame rate, are the caller's failures.
        if (code == kIndx || e.code() == kBadFrameRate) throw;
        TL_WriteLog(4, tnLogModule().c_str(), L"AVI chunk %s at offset %I64u: %s", codeText(code), header.position,
                    e.message());
        m_error = kParseProblem;
        m_stop = true;
        return false;
    }
    // An absolute seek, so a reader may consume as little of the body as it likes.
    if (!m_stop) file->seekTo(next);
    return !m_stop;
}

namespace {

// The first bytes of a chunk's body that a reader needs: refused when the
// chunk is shorter or the file ends before them.
std::vector<std::uint8_t> bodyOf(tnAvi& file, std::uint32_t size, std::uint32_t needed, const wchar_t* what) {
    if (size < needed) TN_THROW(tnException, std::wstring(what) + L" chunk too short", kParseProblem);
    return file.readBytes(needed);
}

}  // namespace

void tnAviParser::readMainHeader(std::uint32_t size) {
    // The fields used end at byte 40 of the record. Rate and frame count are needed by the audio
    // reader and both tracks, so avih must come before the stream lists.
    const auto bytes = bodyOf(*avi(), size, 40, L"avih");
    tn::ByteCursor fields = cursorOver(bytes);
    m_frameRate = aviFrameRate(fields.le32());
    fields.skip(12);
    m_frames = fields.le32();
    fields.skip(12);
    m_width = fields.le32();
    m_height = fields.le32();
}

void tnAviParser::readStreamHeader(std::uint32_t size) {
    const auto bytes = bodyOf(*avi(), size, 40, L"strh");
    tn::ByteCursor fields = cursorOver(bytes);
    const std::uint32_t type = fields.be32();
    const std::uint32_t handler = fields.be32();
    fields.skip(24);
    const std::uint32_t length = fields.le32();
    const std::uint32_t bufferSize = fields.le32();
    // Cleared first, so that the strf of a stream neither video nor audio is passed over.
    m_stream = Stream::kNone;
    if (type == kVids) {
        // In OpenDML files avih may count the frames of the first RIFF segment alone, so the
        // larger count is kept.
        if (m_frames < length) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"AVIH frame count (%d) does not match StreamHeader (Video) frame count (%d), taking larger",
                        m_frames, length);
            m_frames = length;
        }
        m_stream = Stream::kVideo;
        m_videoFrameSize = bufferSize;
        if (handler != 0) m_videoFourCC = handler;
    } else if (type == kAuds) {
        m_stream = Stream::kAudio;
        m_audioBufferSize = bufferSize;
    }
}

void tnAviParser::readVideoFormat(std::uint32_t size) {
    const auto file = avi();
    const auto bytes = bodyOf(*file, size, kBitmapInfoBytes, L"strf");
    tn::ByteCursor fields = cursorOver(bytes);
    fields.skip(16);
    const std::uint32_t compression = fields.be32();
    const std::uint32_t sizeImage = fields.le32();
    // Fills the gaps strh left: a zero handler kept the blank code, and a zero buffer size gave no
    // frame size.
    if (m_videoFourCC == kNoVideoCode) m_videoFourCC = compression;
    if (m_videoFrameSize == 0) m_videoFrameSize = sizeImage;
    if (size > kBitmapInfoBytes && foldCase(m_videoFourCC) == kFFV1) {
        // A chunk of 552 bytes carries 512 private bytes, the most allowed. They are read on from
        // right behind the 40 format bytes.
        const std::uint32_t privateBytes = size - kBitmapInfoBytes;
        // The writer keeps FFV1's private data in the 512 bytes after the
        // format; more cannot be carried.
        if (privateBytes > kMaxCodecPrivateBytes) {
            TN_THROW(tnException, L"FFV1 private data above 512 bytes", kParseProblem);
        }
        file->SetFFV1HeaderSet(std::make_shared<std::vector<std::uint8_t>>(file->readBytes(privateBytes)));
    }
    if (m_browse) m_stop = true;
}

void tnAviParser::readAudioFormat(std::uint32_t size, tnComposition* composition) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Got strf ContainerID");
    const auto bytes = bodyOf(*avi(), size, 16, L"strf");
    tn::ByteCursor fields = cursorOver(bytes);
    const std::uint16_t formatTag = fields.le16();
    const std::uint16_t channels = fields.le16();
    const std::uint32_t sampleRate = fields.le32();
    fields.skip(4);
    const std::uint16_t blockAlign = fields.le16();
    const std::uint16_t bitsPerSample = fields.le16();
    // Reset before the early returns, so a second strf under the same strh is not taken for audio
    // again.
    m_stream = Stream::kNone;
    if (!composition) return;
    // Set once a track was added, so a refused first stream leaves the place open to a later one.
    if (m_audioStream) {
        TL_WriteLog(4, tnLogModule().c_str(), L"AVI file holds more than one audio stream: only the first is read");
        return;
    }
    // Anything but PCM read as PCM would be noise; a block that is not the
    // channels' samples would cut the stream into wrong units.
    const bool pcm = formatTag == kPcmFormat || formatTag == kExtensibleFormat;
    // Bits are rounded up to whole bytes: 2 channels of 20 or 24 bits need a block of 2 * 3 = 6
    // bytes, and a block of 8 is refused.
    if (!pcm || channels == 0 || channels > kMostChannels || sampleRate == 0 || sampleRate > kMostSampleRate ||
        bitsPerSample == 0 || bitsPerSample > 32 || blockAlign != channels * ((bitsPerSample + 7) / 8)) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"AVI audio format %d (%d channels, %d Hz, %d bits, block %d) cannot be read: no audio track",
                    formatTag, channels, sampleRate, bitsPerSample, blockAlign);
        return;
    }
    tnEssenceAttr audio;
    audio.m_AudioLayout = kInterleavedPcm;
    audio.m_ByteOrder = kLittleEndian;
    audio.m_SampleRate = sampleRate;
    audio.m_Channels = channels;
    audio.m_BitsPerSample = bitsPerSample;
    audio.m_BlockAlign = blockAlign;
    audio.m_FrameRate = m_frameRate;
    addAudioTrack(*composition, audio);
    m_audioStream = true;
}

void tnAviParser::readVideoProperties(std::uint32_t size) {
    const auto bytes = bodyOf(*avi(), size, 24, L"vprp");
    tn::ByteCursor fields = cursorOver(bytes);
    fields.skip(20);
    // Width sits in the high half and height in the low: 0x00100009 is 16:9 and sets 2. Other
    // ratios leave m_aspect as it was.
    const std::uint32_t ratio = fields.le32();
    const std::uint32_t x = ratio >> 16;
    const std::uint32_t y = ratio & 0xFFFF;
    if (x == 16 && y == 9) m_aspect = 2;
    if (x == 4 && y == 3) m_aspect = 1;
}

void tnAviParser::readSuperIndex(std::uint32_t size) {
    // Replaces the index of the stream that the chunk id names. The checks and the read come
    // before the old entries are cleared, so a refused chunk leaves them intact; readChunk passes
    // the exception on.
    const auto file = avi();
    const auto header = bodyOf(*file, size, kSuperIndexHeaderBytes, L"indx");
    tn::ByteCursor fields = cursorOver(header);
    const std::uint16_t longsPerEntry = fields.le16();
    const std::uint8_t subType = fields.u8();
    fields.skip(1);
    const std::uint32_t entries = fields.le32();
    const std::uint32_t chunkId = fields.be32();
    if (subType != 0) TN_THROW(tnException, L"Expected Index of Indexes", kParseProblem);
    const bool video = isVideoChunk(chunkId);
    if (!video && !isAudioChunk(chunkId)) {
        TN_THROW(tnException, L"Super index refers to unsupported track type", kParseProblem);
    }
    if (longsPerEntry != kSuperIndexEntryBytes / 4) {
        TN_THROW(tnException, L"Super index entries of an unexpected size", kParseProblem);
    }
    // Caps entries * 16 at 51040, so the 32-bit product in the read below cannot wrap.
    if (entries > kMaxIndexChunks) {
        TN_THROW(tnException, L"Super index holds more than 3190 index chunks", kParseProblem);
    }
    if (std::uint64_t{entries} * kSuperIndexEntryBytes > size - kSuperIndexHeaderBytes) {
        TN_THROW(tnException, L"Super index entries run past the chunk", kParseProblem);
    }
    const auto bytes = file->readBytes(entries * kSuperIndexEntryBytes);
    tn::ByteCursor list = cursorOver(bytes);
    tnAviSuperIndex& index = video ? m_videoSuperIndex : m_audioSuperIndex;
    index.type = video ? kVideo : kAudio;
    index.entries.clear();
    for (std::uint32_t i = 0; i < entries; ++i) {
        tnAviSuperIndex::Entry entry;
        entry.qwOffset = list.le64();
        entry.dwSize = list.le32();
        entry.dwDuration = list.le32();
        index.entries.push_back(entry);
    }
}

void tnAviParser::readStandardIndex(std::uint32_t size) {
    const auto file = avi();
    const auto header = bodyOf(*file, size, kStandardIndexHeaderBytes, L"standard index");
    tn::ByteCursor fields = cursorOver(header);
    fields.skip(4);
    const std::uint32_t inUse = fields.le32();
    const std::uint32_t chunkId = fields.be32();
    // Up to four entries, as many as the chunk holds.
    const std::uint32_t room = (size - kStandardIndexHeaderBytes) / kStandardIndexEntryBytes;
    const std::uint32_t entries = std::min({inUse, room, 4u});
    const auto bytes = file->readBytes(entries * kStandardIndexEntryBytes);
    tn::ByteCursor list = cursorOver(bytes);
    for (std::uint32_t i = 0; i < entries; ++i) {
        list.skip(4);
        // The top bit flags a frame that is no key frame and is not part of the size. The last
        // entry read stands, in place of the size from strh.
        const std::uint32_t frameSize = list.le32() & 0x7FFFFFFF;
        if (isVideoChunk(chunkId)) m_videoFrameSize = frameSize;
    }
    if (m_browse) m_stop = true;
}

void tnAviParser::readFirstFrame(std::uint32_t size, tnComposition* composition) {
    const auto file = avi();
    m_firstFrame = file->readBytes(size);
    m_haveFirstFrame = true;
    if (composition) addVideoTrack(*composition);
    m_stop = true;
}

// ---------------------------------------------------------------- tracks

void tnAviParser::addVideoTrack(tnComposition& composition) {
    auto clip = std::make_shared<tnSimpleSourceClip<tnAvi>>(avi());
    // Without a track, a problem noted earlier in m_error becomes the result of parseComposition.
    if (!clip->validateMedia(m_frameRate)) {
        TL_WriteLog(4, tnLogModule().c_str(), L"AVI video %s at rate %d not described: no video track",
                    codeText(m_videoFourCC), static_cast<int>(m_frameRate));
        return;
    }
    clip->setInPoint(0);
    clip->setLength(m_frames);
    auto track = std::make_shared<tnTrack>();
    track->essenceAttr() = m_videoAttr;
    track->essenceAttr().m_FrameRate = m_frameRate;
    track->addClip(clip);
    composition.addTrack(track, tnTrack::kVideo);
}

void tnAviParser::addAudioTrack(tnComposition& composition, const tnEssenceAttr& audio) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(m_frameRate, numerator, denominator);
    // A zero numerator would make the cadence below divide by zero. readChunk lets this code
    // through to the caller of the parse.
    if (numerator == 0 || denominator == 0) TN_THROW(tnException, L"Bad framerate in AVI file", kBadFrameRate);
    auto clip = std::make_shared<tnSimpleSourceClip<tnAvi>>(avi());
    clip->setInPoint(0);
    clip->setLength(m_frames);
    auto track = std::make_shared<tnTrack>();
    tnEssenceAttr& attr = track->essenceAttr();
    attr = audio;
    // A cadence is the frames that hold a whole number of samples: five at
    // 29.97 and 59.94 (8008 or 4004 samples at 48 kHz), else one.
    const bool fractional = m_frameRate == TN_FR_29_97 || m_frameRate == TN_FR_59_94;
    attr.m_GroupLength = fractional ? 5 : 1;
    // Multiplying before dividing avoids an early rounding: 5 * 48000 * 1001 / 30000 = 8008
    // samples at 29.97, or 32032 bytes with a 4-byte block. The result covers the whole group, not
    // one frame.
    const std::uint64_t samples = std::uint64_t{attr.m_GroupLength} * audio.m_SampleRate * denominator / numerator;
    attr.m_FrameBytes = static_cast<std::uint32_t>(samples * audio.m_BlockAlign);
    track->addClip(clip);
    composition.addTrack(track, tnTrack::kAudio);
}

// ---------------------------------------------------------------- jumps

tnAviIndexChunk tnAviParser::findIndexChunk(std::uint32_t streamType, std::uint32_t frame) const {
    // Adds up the super index durations until they pass the wanted place. Answers the chunk's file
    // offset and the number of its first unit, a frame for video and a sample for audio.
    const tnAviSuperIndex& index = streamType == kVideo ? m_videoSuperIndex : m_audioSuperIndex;
    if (index.entries.empty()) {
        TN_THROW(tnAVIMissingIndexException, L"No super Index found in AVI - crawl from start of file", kIndexMissing);
    }
    std::uint64_t wanted = frame;
    // Audio entries count samples: frame 100 at 25 frames a second and 48 kHz is sample 192000.
    // The sample rate is the one parseComposition stored in m_audioAttr, so the parse must come
    // first.
    if (streamType != kVideo) {
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        tnFrameRateHelper::toRational(m_frameRate, numerator, denominator);
        if (numerator == 0 || denominator == 0) TN_THROW(tnException, L"Bad framerate in AVI file", kBadFrameRate);
        wanted = std::uint64_t{frame} * m_audioAttr.m_SampleRate * denominator / numerator;
    }
    std::uint64_t total = 0;
    for (const auto& entry : index.entries) {
        // Strictly greater, so with two entries of 415, frame 414 falls in the first and frame 415
        // in the second, answered with a total of 415. An entry of duration 0 is stepped over.
        if (total + entry.dwDuration > wanted) return {entry.qwOffset, total};
        total += entry.dwDuration;
    }
    TN_THROW(tnException, L"Failed to find index that contains requested frame", kIndexMissing);
}
