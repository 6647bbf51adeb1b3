// The frame reads of an AVI: forward through the movie data, frames of other
// track types cached on the way, jumps through the OpenDML indexes.
#include <algorithm>
#include <cstring>

#include "TolvernLog.h"
#include "tnAvi.h"
#include "tnAviLayout.h"
#include "tnByteCursor.h"
#include "tnLogModule.h"

using namespace tnAviLayout;

namespace {

// Serves frame reads from one file position that the video and audio tracks share. readFrame hands
// a request to readVideo or readAudio, which look in the frame cache first, go through _skipFrames
// when the frame lies ahead, and otherwise let readSequential walk the chunks. Chunks of the other
// track met on the way are cached under m_nextVideoFrame or m_nextAudioFrame, so these counters
// must stay in step with the file position. _skipFrames tries _jumpToFrame through the indexes
// before it crawls. Reads have to go forward: a frame that was passed and is not cached is
// refused.
constexpr std::uint32_t kVideo = tnEssence::kTrackVideo;
constexpr std::uint32_t kAudio = tnEssence::kTrackAudio;
constexpr std::uint32_t kData = tnEssence::kTrackData;
// Jumps land on a multiple of this many frames.
constexpr std::uint32_t kJumpGrid = 5;

// The kParseProblem code makes readFrame return the failure as a result instead of letting the
// exception out.
[[noreturn]] void refuse(const std::wstring& text) { TN_THROW(tnException, text, kParseProblem); }

// Summed in 64 bits, since the 32-bit durations of several entries can exceed 32 bits. Zero means
// no entries or entries without durations.
std::uint64_t spanOf(const tnAviSuperIndex& index) {
    std::uint64_t span = 0;
    for (const auto& entry : index.entries) span += entry.dwDuration;
    return span;
}

}  // namespace

// The length is zeroed before any check, so an early return reports no bytes. The byte offset is
// not used for video, and the divisor serves audio as its frame step.
tnResult tnAvi::readFrame(std::uint32_t trackType, std::uint32_t frame, std::uint64_t byteOffset, std::uint32_t,
                          std::uint32_t length, std::uint32_t, std::uint32_t divisor, void* data, std::uint32_t*,
                          std::uint32_t* lengthRead) {
    std::uint32_t spare = 0;
    std::uint32_t& outLength = lengthRead ? *lengthRead : spare;
    outLength = 0;
    if (trackType != kVideo && trackType != kAudio && trackType != kData) return tnEssence::kInvalidTrack;
    if (!m_essence || !m_parser) return kNotOpened;
    auto* out = static_cast<std::uint8_t*>(data);
    try {
        if (trackType == kVideo) return readVideo(frame, length, out, outLength);
        if (trackType == kAudio) return readAudio(frame, byteOffset, length, divisor, out, outLength);
        // An AVI carries no data track: only what was cached is there.
        const std::uint8_t* cached = nullptr;
        const tnResult found = m_essence->getCachedFrame(kData, frame, cached, nullptr, 0);
        // An offset at or past the end is a success with length 0. With 100 cached bytes, offset
        // 80 and length 50, 20 bytes are copied.
        if (found > 0 && byteOffset < static_cast<std::uint32_t>(found)) {
            outLength = std::min<std::uint32_t>(static_cast<std::uint32_t>(found - byteOffset), length);
            std::memcpy(out, cached + byteOffset, outLength);
        }
        return TN_S_OK;
    } catch (const tnException& e) {
        // A frame beyond the indexes and a file without a frame rate are the
        // caller's to handle; what the file itself gets wrong is its result.
        if (e.code() == kIndexMissing || e.code() == kBadFrameRate) throw;
        TL_WriteLog(3, tnLogModule().c_str(), L"AVI read of %s frame %u - %s - error 0x%x",
                    trackType == kVideo ? L"video" : L"audio", frame, e.message(), e.code());
        outLength = 0;
        return e.code();
    }
}

// ---------------------------------------------------------------- video

tnResult tnAvi::readVideo(std::uint32_t frame, std::uint32_t capacity, std::uint8_t* out, std::uint32_t& outLength) {
    std::uint32_t prefix = 0;
    // The private data is delivered once, in front of the first video frame that is read
    // successfully.
    const bool header = m_ffv1HeaderPending && m_ffv1Header && !m_ffv1Header->empty();
    if (header) {
        // FFV1's private data goes in front of the first frame, after its length.
        const auto size = static_cast<std::uint32_t>(m_ffv1Header->size());
        prefix = 4 + size;
        if (prefix > capacity) refuse(L"FFV1 private data larger than the frame buffer");
        // The length is written low byte first: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(size >> (8 * i));
        std::memcpy(out + 4, m_ffv1Header->data(), size);
    }
    std::uint8_t* at = out + prefix;
    const std::uint32_t room = capacity - prefix;
    std::uint32_t length = 0;
    for (;;) {
        const std::uint8_t* cached = nullptr;
        // Looked up again after a skip. An earlier audio read may have cached this frame while
        // passing its chunk.
        const tnResult found = m_essence->getCachedFrame(kVideo, frame, cached, nullptr, 0);
        if (found > 0) {
            length = static_cast<std::uint32_t>(found);
            if (length > room) refuse(tn::wformat(L"video frame of %u bytes for a buffer of %u", length, room));
            std::memcpy(at, cached, length);
            break;
        }
        if (frame > m_nextVideoFrame) {
            if (const tnResult skipped = _skipFrames(kVideo, frame); tnFailed(skipped)) return skipped;
            continue;
        }
        // A frame read straight into the caller's buffer is not cached, so asking for the same
        // frame a second time ends here too.
        if (frame < m_nextVideoFrame) refuse(tn::wformat(L"video frame %u was passed already", frame));
        if (!readSequential(kVideo, frame, 1, at, room, length)) {
            refuse(tn::wformat(L"AVI file ends before video frame %u", frame));
        }
        break;
    }
    // Frames before this one are given up, which keeps the cache small but rules out going back to
    // them.
    m_essence->frameCache(kVideo)->removeBefore(frame);
    outLength = length + prefix;
    if (header) {
        // Cleared after the frame has arrived: if the read above throws, the next one still puts
        // the private data in front.
        m_ffv1HeaderPending = false;
        m_ffv1Header->clear();
    }
    return TN_S_OK;
}

// Reads the chunk whose header was just read. With a buffer the frame goes straight there; without
// one it is cached under m_nextVideoFrame for a later readVideo. Either way the counter moves on
// by one.
std::uint32_t tnAvi::readVideoChunk(const ChunkHeader& header, std::uint8_t* out, std::uint32_t capacity) {
    const auto saved = m_parser->firstFrame();
    // An empty chunk repeats the last frame of the first frame's length.
    const std::uint32_t length = header.size == 0 ? static_cast<std::uint32_t>(saved.size()) : header.size;
    if (out && length > capacity) refuse(tn::wformat(L"video frame of %u bytes for a buffer of %u", length, capacity));
    std::unique_ptr<std::uint8_t[]> entry;
    if (!out) {
        // The size is checked against the file before anything is allocated.
        if (header.size != 0 && getPosition() + length > m_fileSize) readInto(nullptr, length);
        entry = std::make_unique<std::uint8_t[]>(length);
    }
    std::uint8_t* frame = out ? out : entry.get();
    if (header.size == 0) {
        std::copy(saved.begin(), saved.end(), frame);
    } else {
        readInto(frame, length);
        // RIFF chunks are padded to even length, so the pad byte is passed to reach the next
        // header. The last chunk may lack it, hence the limit at the file size.
        if ((length & 1) != 0) seekTo(std::min(getPosition() + 1, m_fileSize));
        // Replacing only on equal length keeps the size of a repeated frame constant.
        if (length == saved.size()) m_parser->replaceFirstFrame(std::span<const std::uint8_t>(frame, length));
    }
    // Must come before the counter moves, as the counter is this frame's number.
    if (entry) m_essence->addCachedFrame(kVideo, m_nextVideoFrame, std::move(entry), length, 1, 0);
    ++m_nextVideoFrame;
    return length;
}

// ---------------------------------------------------------------- audio

tnResult tnAvi::readAudio(std::uint32_t frame, std::uint64_t byteOffset, std::uint32_t wanted, std::uint32_t step,
                          std::uint8_t* out, std::uint32_t& outLength) {
    const std::uint32_t requested = frame;
    // Without a step from the caller, each pass moves on by one cached unit, which covers
    // m_audioCadence frames.
    if (step == 0) step = std::max<std::uint32_t>(m_audioCadence, 1);
    std::uint32_t delivered = 0;
    while (delivered < wanted) {
        const std::uint8_t* cached = nullptr;
        const tnResult found = m_essence->getCachedFrame(kAudio, frame, cached, nullptr, 0);
        if (found > 0) {
            const auto unit = static_cast<std::uint32_t>(found);
            // The offset counts within the first unit and cannot reach into the next one.
            if (byteOffset >= unit)
                refuse(tn::wformat(L"audio offset %I64u past a unit of %u bytes", byteOffset, unit));
            const auto count =
                std::min<std::uint32_t>(unit - static_cast<std::uint32_t>(byteOffset), wanted - delivered);
            std::memcpy(out + delivered, cached + byteOffset, count);
            delivered += count;
            // The offset applies to the first unit; the following ones are copied from their
            // start.
            byteOffset = 0;
            frame += step;
            continue;
        }
        // Tested after the cache, so units stored before the end are still delivered. A file
        // without usable audio yields silence from the first byte.
        if (m_audioEnded || m_audioCadenceBytes == 0) {
            // The audio stream is shorter than the video: silence follows.
            TL_WriteLog(6, tnLogModule().c_str(), L"AVI audio ends before frame %u: silence", frame);
            std::memset(out + delivered, 0, wanted - delivered);
            delivered = wanted;
            break;
        }
        // The skip may stop past the frame, because audio advances by whole units. The next pass
        // then finds the unit holding it in the cache.
        if (frame > m_nextAudioFrame) {
            if (const tnResult skipped = _skipFrames(kAudio, frame); tnFailed(skipped)) return skipped;
            continue;
        }
        if (frame < m_nextAudioFrame) refuse(tn::wformat(L"audio frame %u was passed already", frame));
        std::uint32_t unused = 0;
        // The end of the file is no failure for audio: endAudio completes a begun unit with
        // silence, and the next pass delivers that or plain silence.
        if (!readSequential(kAudio, frame, step, nullptr, 0, unused)) endAudio();
    }
    outLength = delivered;
    // One frame before the request is kept as well. Frame 0 is left out because the subtraction
    // would wrap.
    if (requested != 0) m_essence->frameCache(kAudio)->removeBefore(requested - 1);
    return TN_S_OK;
}

bool tnAvi::isAudioChunk(std::uint32_t code) const { return tnAviLayout::isAudioChunk(code); }

// Takes a chunk's bytes into the audio units. After a jump the file may stand before the chunk
// with the wanted audio; m_audioResumePos marks that chunk, and earlier ones are passed without
// counting.
void tnAvi::readAudioChunk(const ChunkHeader& header, std::uint32_t discardBefore) {
    const std::uint64_t end = header.position + kChunkHeaderBytes + header.size;
    // Chunks before a jump's audio, and audio no track reads, are passed.
    if (header.position < m_audioResumePos || m_audioCadenceBytes == 0 || header.size == 0) {
        seekTo(std::min(end, m_fileSize));
        return;
    }
    if (end > m_fileSize) {
        // A chunk cut short by the end of the file ends the audio.
        seekTo(m_fileSize);
        endAudio();
        return;
    }
    std::uint32_t size = header.size;
    // After a jump the wanted sample may lie inside the chunk. With 600 bytes to skip and a chunk
    // of 4096, 3496 are used; a skip longer than the chunk carries over to the next.
    const std::uint32_t drop = std::min(size, m_audioSkipBytes);
    m_audioSkipBytes -= drop;
    size -= drop;
    seekTo(getPosition() + drop);
    const std::vector<std::uint8_t> bytes = readBytes(size);
    _addToAudioCache(bytes.data(), size, discardBefore);
}

// Cuts the byte stream into units of m_audioCadenceBytes, whatever the chunk sizes. With units of
// 8000 bytes and two chunks of 5000, the second chunk gives 3000 bytes to finish the first unit
// and 2000 to begin the next.
void tnAvi::_addToAudioCache(const std::uint8_t* data, std::uint32_t bytes, std::uint32_t discardBefore) {
    if (m_audioCadenceBytes == 0) return;
    if (m_audioPartial.size() != m_audioCadenceBytes) m_audioPartial.assign(m_audioCadenceBytes, 0);
    while (bytes > 0) {
        if (m_audioPartialLen == 0) {
            // Decided at the start of a unit and kept until it is full, even across chunks. With
            // cadence 5 and the counter at 0, a target of 5 drops the unit, while a target of 3
            // keeps it because it holds frame 3. The 64-bit sum cannot wrap.
            m_discardCadence = std::uint64_t{m_nextAudioFrame} + m_audioCadence <= discardBefore;
        }
        const std::uint32_t take = std::min(bytes, m_audioCadenceBytes - m_audioPartialLen);
        if (!m_discardCadence) std::memcpy(m_audioPartial.data() + m_audioPartialLen, data, take);
        m_audioPartialLen += take;
        data += take;
        bytes -= take;
        if (m_audioPartialLen < m_audioCadenceBytes) break;
        if (!m_discardCadence) {
            auto unit = std::make_unique<std::uint8_t[]>(m_audioCadenceBytes);
            std::memcpy(unit.get(), m_audioPartial.data(), m_audioCadenceBytes);
            m_essence->addCachedFrame(kAudio, m_nextAudioFrame, std::move(unit), m_audioCadenceBytes, m_audioCadence,
                                      0);
        }
        m_audioPartialLen = 0;
        // Dropped units count too, otherwise the units after them would get wrong frame numbers.
        m_nextAudioFrame += m_audioCadence;
    }
    if (m_audioPartialLen != 0) TL_WriteLog(7, tnLogModule().c_str(), L"Have remainder audio bytes");
}

// Marks the end of the audio and fills a begun unit with silence, so its real samples are still
// delivered. Further calls do nothing.
void tnAvi::endAudio() {
    if (m_audioEnded) return;
    m_audioEnded = true;
    if (m_audioPartialLen == 0 || m_audioCadenceBytes == 0) return;
    const bool keep = !m_discardCadence;
    const std::uint32_t missing = m_audioCadenceBytes - m_audioPartialLen;
    const std::vector<std::uint8_t> silence(missing, 0);
    // Exactly the missing bytes complete the unit, which advances the counter. The unit was begun
    // earlier, so its keep-or-drop decision still stands.
    _addToAudioCache(silence.data(), missing);
    if (!keep) m_audioPartialLen = 0;
}

// ---------------------------------------------------------------- chunks

void tnAvi::skipChunk(const ChunkHeader& header) {
    // Limited to the file size, so a chunk that claims more than the file holds leads to the end
    // and not beyond it.
    seekTo(std::min(header.position + kChunkHeaderBytes + header.size, m_fileSize));
}

// Walks chunks until the wanted video frame is read or the audio counter has passed frame + step.
// False means the file ended first; the caller decides whether that is an error.
bool tnAvi::readSequential(std::uint32_t trackType, std::uint32_t frame, std::uint32_t step, std::uint8_t* out,
                           std::uint32_t capacity, std::uint32_t& outLength) {
    ChunkHeader header;
    while (readChunkHeader(header)) {
        if (isAudioChunk(header.code)) {
            readAudioChunk(header, 0);
            // For frame 10 and step 5 the counter must reach 15. One chunk may not be enough, as
            // chunks need not match units.
            if (trackType == kAudio && (m_audioEnded || m_nextAudioFrame >= std::uint64_t{frame} + step)) return true;
        } else if (isVideoChunk(header.code)) {
            if (trackType == kVideo) {
                // A video frame cut short counts as the end of the file when video is wanted; an
                // audio read just passes it.
                if (header.position + kChunkHeaderBytes + header.size > m_fileSize) return false;
                outLength = readVideoChunk(header, out, capacity);
                return true;
            }
            if (header.position + kChunkHeaderBytes + header.size > m_fileSize) {
                skipChunk(header);
            } else {
                // Cached because the shared position moves past it, and a later readVideo could
                // not get it otherwise.
                readVideoChunk(header, nullptr, 0);
            }
        } else if ((header.code == kRiff || header.code == kList) && header.size >= 4) {
            // Lists are entered: a following segment's movie data, or records.
            seekTo(std::min(header.position + kListHeaderBytes, m_fileSize));
        } else if (header.size == 0) {
            TL_WriteLog(4, tnLogModule().c_str(), L"AVI Code %x encountered with zero length at offset %ld",
                        header.code, static_cast<long>(header.position));
            refuse(L"zero-length chunk in the movie data");
        } else {
            skipChunk(header);
        }
    }
    return false;
}

// ---------------------------------------------------------------- skips and jumps

tnResult tnAvi::_skipFrames(std::uint32_t trackType, std::uint32_t target) {
    try {
        // May bring the position close to the target. Without a usable index the crawl below does
        // all the work; other index failures go on to the caller.
        _jumpToFrame(target);
    } catch (const tnAVIMissingIndexException& e) {
        TL_WriteLog(6, tnLogModule().c_str(), L"%s", e.message());
    }
    bool zeroChunkTolerated = false;
    const auto counter = [&] { return trackType == kVideo ? m_nextVideoFrame : m_nextAudioFrame; };
    ChunkHeader header;
    // Video stops exactly at the target, while audio may go past it by part of a unit.
    while (counter() < target) {
        if (!readChunkHeader(header)) {
            if (trackType == kAudio) {
                // Still a success: readAudio sees the ended audio and supplies silence.
                endAudio();
                return TN_S_OK;
            }
            refuse(tn::wformat(L"AVI file ends before video frame %u", target));
        }
        // One header of zeros is let through and the next one read right behind it. A second falls
        // to the zero-length case below and fails.
        if (header.code == 0 && header.size == 0 && !zeroChunkTolerated) {
            zeroChunkTolerated = true;
        } else if (isVideoChunk(header.code)) {
            const bool truncated = header.position + kChunkHeaderBytes + header.size > m_fileSize;
            // While skipping for audio, video frames before the target are dropped but counted,
            // and those from the target on are cached for the video track. A truncated frame is
            // counted without being read.
            if (trackType == kVideo || m_nextVideoFrame < target || truncated) {
                skipChunk(header);
                if ((header.size & 1) != 0) seekTo(std::min(getPosition() + 1, m_fileSize));
                ++m_nextVideoFrame;
            } else {
                readVideoChunk(header, nullptr, 0);
            }
        } else if (isAudioChunk(header.code)) {
            // Units that end at or before the target are dropped, even when the skip is for video,
            // so audio must not lag behind a video skip.
            readAudioChunk(header, target);
            if (trackType == kAudio && m_audioEnded) return TN_S_OK;
        } else if ((header.code == kRiff || header.code == kList) && header.size >= 4) {
            seekTo(std::min(header.position + kListHeaderBytes, m_fileSize));
        } else if (header.size == 0) {
            TL_WriteLog(4, tnLogModule().c_str(), L"AVI Code %x encountered with zero length at offset %ld",
                        header.code, static_cast<long>(header.position));
            return kParseProblem;
        } else {
            skipChunk(header);
        }
    }
    return TN_S_OK;
}

// Reads a standard index chunk into two parallel lists: the position of each data chunk's header
// and its data size. Anything that does not fit the expected layout is refused.
tnAvi::StandardIndex tnAvi::readStandardIndex(std::uint64_t position) {
    seekTo(position);
    ChunkHeader header;
    if (!readChunkHeader(header) || !isStandardIndex(header.code) || header.size < kStandardIndexHeaderBytes) {
        refuse(tn::wformat(L"no standard index chunk at %I64u", position));
    }
    const auto head = readBytes(kStandardIndexHeaderBytes);
    tn::ByteCursor fields(head, kParseProblem);
    const std::uint16_t longsPerEntry = fields.le16();
    fields.skip(1);
    const std::uint8_t indexType = fields.u8();
    const std::uint32_t entries = fields.le32();
    fields.skip(4);
    StandardIndex index;
    index.baseOffset = fields.le64();
    // The product is formed in 64 bits before it is compared with the chunk size, so a huge entry
    // count cannot wrap to a small one and pass.
    if (longsPerEntry != kStandardIndexEntryBytes / 4 || indexType != 1 ||
        std::uint64_t{entries} * kStandardIndexEntryBytes > header.size - kStandardIndexHeaderBytes) {
        refuse(tn::wformat(L"standard index chunk at %I64u cannot be read", position));
    }
    const auto bytes = readBytes(entries * kStandardIndexEntryBytes);
    tn::ByteCursor list(bytes, kParseProblem);
    index.positions.reserve(entries);
    index.sizes.reserve(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t data = index.baseOffset + list.le32();
        // In OpenDML the top bit flags a frame that is not a key frame; the size is in the lower
        // 31 bits.
        const std::uint32_t size = list.le32() & 0x7FFFFFFF;
        if (data < kChunkHeaderBytes || data > m_fileSize) refuse(L"standard index entry outside the file");
        // Entries point at the data, but the chunk walk needs the header in front of it.
        index.positions.push_back(data - kChunkHeaderBytes);
        index.sizes.push_back(size);
    }
    return index;
}

// Finds the number the first video chunk at or after the position must get, given that the frame
// itself lies after it. Relies on chunk positions rising with the frame number.
std::uint32_t tnAvi::firstVideoFrameFrom(std::uint64_t position, std::uint32_t frame) {
    // Back through the video index from the frame while its chunks still lie
    // at or after the position, index chunk by index chunk.
    for (std::size_t chunks = 0; chunks <= m_parser->videoSuperIndex().entries.size() && frame > 0; ++chunks) {
        const tnAviIndexChunk chunk = m_parser->findIndexChunk(tnAviParser::kVideo, frame - 1);
        const StandardIndex index = readStandardIndex(chunk.position);
        // With chunks at 100, 200, 300 and 400, frame 3 and position 200, k goes from 3 to 1, as
        // 100 lies before the position. Frame 1, at 200, is the result.
        std::uint64_t k = std::min<std::uint64_t>(frame - chunk.first, index.positions.size());
        while (k > 0 && k - 1 < index.positions.size() && index.positions[k - 1] >= position) --k;
        frame = static_cast<std::uint32_t>(chunk.first + k);
        // A chunk before the position was found, so the search is over. At k = 0 this whole index
        // chunk lies behind the position, and the previous one is searched next.
        if (k > 0) return frame;
    }
    return frame;
}

// Moves position and counters to the grid frame at or before the target; _skipFrames crawls the
// rest. Returning without a move is a success as well.
tnResult tnAvi::_jumpToFrame(std::uint32_t target) {
    const std::uint32_t b = target - target % kJumpGrid;
    // Target 23 gives b = 20. If either track has already reached 20, a jump would set its counter
    // back, so the crawl takes over.
    if (b <= m_nextVideoFrame || b <= m_nextAudioFrame) return TN_S_OK;
    const std::uint64_t before = getPosition();
    try {
        const bool withAudio = m_parser->hasAudioStream() && m_audioCadenceBytes != 0;
        // An index whose durations add up to nothing cannot place a frame.
        if (spanOf(m_parser->videoSuperIndex()) == 0 || (withAudio && spanOf(m_parser->audioSuperIndex()) == 0)) {
            TN_THROW(tnAVIMissingIndexException, L"No super Index found in AVI - crawl from start of file",
                     kIndexMissing);
        }
        const tnAviIndexChunk videoChunk = m_parser->findIndexChunk(tnAviParser::kVideo, b);
        const StandardIndex video = readStandardIndex(videoChunk.position);
        const std::uint64_t entry = b - videoChunk.first;
        if (entry >= video.positions.size()) {
            TN_THROW(tnException, L"Failed to find index that contains requested frame", kIndexMissing);
        }
        const std::uint64_t v = video.positions[entry];
        // Without audio both positions are the same, and the seek below goes to the video chunk.
        std::uint64_t w = v;
        std::uint32_t skipBytes = 0;
        if (withAudio) {
            const std::uint32_t blockAlign = m_parser->audioAttr().m_BlockAlign;
            if (blockAlign == 0 || m_audioCadence == 0) {
                TN_THROW(tnAVIMissingIndexException, L"AVI audio cannot be placed - crawl", kIndexMissing);
            }
            const std::uint64_t samples = m_audioCadenceBytes / blockAlign;
            // Multiplied before dividing, to lose nothing. With 8008 samples per cadence of 5,
            // frame 10 starts at 8008 * 10 / 5 = 16016; dividing first would give 16010.
            const std::uint64_t sample = samples * b / m_audioCadence;
            const tnAviIndexChunk audioChunk = m_parser->findIndexChunk(tnAviParser::kAudio, b);
            if (sample < audioChunk.first) {
                TN_THROW(tnException, L"Failed to find index that contains requested frame", kIndexMissing);
            }
            const StandardIndex audio = readStandardIndex(audioChunk.position);
            // The chunk holding the sample, and where in it the sample starts.
            std::uint64_t offset = (sample - audioChunk.first) * blockAlign;
            // Whole chunks are subtracted until the offset falls inside one. An offset of 5000
            // with chunks of 4096 bytes ends at k = 1 with 904 bytes to skip.
            std::size_t k = 0;
            while (k < audio.sizes.size() && offset >= audio.sizes[k]) offset -= audio.sizes[k++];
            if (k == audio.sizes.size()) {
                TN_THROW(tnException, L"Failed to find index that contains requested frame", kIndexMissing);
            }
            w = audio.positions[k];
            skipBytes = static_cast<std::uint32_t>(offset);
        }
        // Starts at whichever chunk comes first in the file, so neither track's data is missed. If
        // the audio comes first, the video chunks between it and frame b are met too, and the
        // counter must begin at their number.
        if (w < v) {
            m_nextVideoFrame = firstVideoFrameFrom(w, b);
            seekTo(w);
        } else {
            m_nextVideoFrame = b;
            seekTo(v);
        }
        // If the video comes first, this lets readAudioChunk pass the audio lying between it and
        // the wanted chunk.
        m_audioResumePos = w;
        m_nextAudioFrame = b;
        m_audioSkipBytes = skipBytes;
        // Bytes of a unit begun before the jump do not belong with the audio after it.
        m_audioPartialLen = 0;
        m_discardCadence = false;
        TL_WriteLog(7, tnLogModule().c_str(), L"AVI jump to frame %u for frame %u", b, target);
    } catch (...) {
        // The index lookups moved the position but not the counters, so going back lets the crawl
        // continue from where it was.
        seekTo(before);
        throw;
    }
    return TN_S_OK;
}
