// Sound sample descriptions: PCM in its QuickTime forms, AES3 words and AAC,
// into the audio fields of the track's essence attributes.
#include <cmath>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnQtFourCC.h"
#include "tnQtParser.h"
#include "tnQtTrack.h"

namespace {

// Stored in m_ByteOrder. tnQtParserHeaders.cpp repeats kBigEndian and kPcmCoding for the defaults
// it gives a new sound track, so a changed value has to change in both files.
constexpr std::uint32_t kBigEndian = 1;
constexpr std::uint32_t kLittleEndian = 2;
// The three codings end up in m_AudioLayout, next to the byte order and the compressed flag.
constexpr std::uint32_t kPcmCoding = 2;
constexpr std::uint32_t kAes3Coding = 3;
constexpr std::uint32_t kAacCoding = 4;
// An AES3 sample frame: eight channels of 4-byte words.
constexpr std::uint32_t kAes3FrameBytes = 4 * 8;
// Object type 0x40 of an MPEG-4 decoder configuration, the one mp4a content accepted below.
constexpr std::uint8_t kMpeg4Audio = 64;

// Cuts the fraction off, so 44100.5 gives 44100. The negated test sends NaN to 0 together with
// zero and negative rates, and the upper limit is needed because casting a double beyond the
// 32-bit range is undefined.
std::uint32_t wholeHertz(double rate) {
    if (!(rate > 0)) return 0;
    return rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rate);
}

}  // namespace

// Works in three steps: the version says where the packet sizes stand, the format then corrects or
// rejects them and settles byte order and coding, and only then are the track's attributes written
// and a clip attached. The cursor spans one description, starting at its size field. With several
// descriptions in a track, the attributes of the last one remain.
void tnQtParser::readAudioSampleEntry(tn::ByteCursor& entry, int depth, std::uint32_t& counter) {
    const std::uint32_t entrySize = entry.be32();
    const std::uint32_t format = entry.be32();
    entry.skip(6);
    const std::uint16_t dataRefIndex = entry.be16();
    const std::uint16_t version = entry.be16();
    entry.skip(2 + 4);  // revision, vendor
    std::uint32_t channels = entry.be16();
    const std::uint32_t sampleSize = audioSampleSize(entry.be16(), format);
    entry.skip(2 + 2);  // compression id, packet size
    // The rate is 16.16 fixed point: 0xBB800000 gives 48000. Its whole part ends at 65535, so
    // higher rates need version 2, which replaces this value with a double.
    std::uint32_t sampleRate = entry.be32() >> 16;
    // Version 0 derives its packet width from this field, so 24 would silently be treated as 2
    // bytes. Version 1 carries its own packet sizes, which is why an odd width there is only
    // logged.
    if (sampleSize != 8 && sampleSize != 16) {
        const std::wstring text = L"Unexpected audio sample size " + std::to_wstring(sampleSize) + L", must be 8 or 16";
        if (version != 1) TN_THROW(tnException, text, kMalformed);
        TL_WriteLog(4, tnLogModule().c_str(), L"%s", text);
    }
    std::uint32_t byteOrder = kLittleEndian;
    std::uint32_t coding = kPcmCoding;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    // The sample width the description states apart from its packet fields.
    std::uint32_t describedBits = sampleSize;
    switch (version) {
        case 0:
            // A version 0 packet is one sample of one channel: 16-bit stereo gives 2 bytes per
            // packet and 4 per frame.
            bytesPerPacket = sampleSize == 8 ? 1 : 2;
            bytesPerFrame = bytesPerPacket * channels;
            break;
        case 1:
            entry.skip(4);
            bytesPerPacket = entry.be32();
            bytesPerFrame = entry.be32();
            entry.skip(4);
            break;
        case 2: {
            entry.skip(4);
            const std::uint64_t bits = entry.be64();
            double rate = 0;
            static_assert(sizeof rate == sizeof bits);
            std::memcpy(&rate, &bits, sizeof rate);
            sampleRate = wholeHertz(rate);
            channels = entry.be32();
            entry.skip(4);
            const std::uint32_t bitsPerChannel = entry.be32();
            // Zero bits per channel leaves the width of the older field standing.
            if (bitsPerChannel != 0) describedBits = bitsPerChannel;
            const std::uint32_t flags = entry.be32();
            bytesPerPacket = bitsPerChannel != 0 ? bitsPerChannel / 8 : entrySize;
            // Only 'lpcm' keeps this order; the other formats accepted below set their own.
            byteOrder = (flags & 2) != 0 ? kBigEndian : kLittleEndian;
            bytesPerFrame = entry.be32();
            entry.skip(4);
            break;
        }
        default:
            TN_THROW(tnException, L"Unexpected version " + std::to_wstring(version) + L" audio STSD", kMalformed);
    }

    tnQtTrack& current = *m_track;
    bool compressed = false;
    std::uint32_t bytesPerSample = bytesPerPacket;
    std::uint32_t blockAlign = 0;
    // Logs the stated size before replacing it. bytesPerSample was copied from the packet size
    // earlier, so a case that calls this has to assign bytesPerSample again afterwards.
    const auto fixPacket = [&bytesPerPacket](std::uint32_t wanted, const wchar_t* warning) {
        if (bytesPerPacket != wanted) TL_WriteLog(4, tnLogModule().c_str(), warning, bytesPerPacket);
        bytesPerPacket = wanted;
    };
    switch (format) {
        case fourCC("twos"):
        case fourCC("sowt"):
            // 24-bit samples come in descriptions of 3 bytes per packet. A
            // packet size that is neither is taken for 16 bits only where the
            // description says 16-bit samples: other widths read as 16 bits
            // would be noise of the wrong length.
            if (bytesPerPacket != 2 && bytesPerPacket != 3) {
                // A version 1 description of 16 bits with 4 bytes per packet passes here and is
                // read as 2 bytes; one of 8 bits with 1 byte per packet is refused.
                if (describedBits != 16) {
                    TN_THROW(tnException,
                             L"Unexpected twos/sowt audio of " + std::to_wstring(describedBits) + L" bits and " +
                                 std::to_wstring(bytesPerPacket) + L" bytesPerPacket",
                             kMalformed);
                }
                fixPacket(2,
                          L"Audio track is marked as %d bytesPerPacket but twos/sowt contradicts that, using 2 "
                          L"bytesPerPacket instead");
            }
            byteOrder = format == fourCC("twos") ? kBigEndian : kLittleEndian;
            bytesPerSample = bytesPerPacket;
            break;
        case fourCC("in24"):
        case fourCC("ni24"):
            fixPacket(3,
                      L"Audio track is marked as %d bytesPerPacket but in24/ni24 contradicts that, using 3 "
                      L"bytesPerPacket instead");
            byteOrder = format == fourCC("in24") ? kBigEndian : kLittleEndian;
            bytesPerSample = bytesPerPacket;
            // Only the first child atom is looked at. If it is 'wave', the order it yields
            // replaces the one implied by the format, even when it holds no 'enda'; otherwise the
            // format's order stands.
            if (entry.remaining() > 24) {
                const std::uint32_t size = entry.be32();
                const std::uint32_t type = entry.be32();
                if (type == fourCC("wave")) {
                    // The lower bound must be tested first: size is unsigned, so a size of 4 less
                    // 8 would wrap to 4294967292.
                    if (size < 8 || size - 8 > entry.remaining()) {
                        TN_THROW(tnException,
                                 L"QuickTime 'wave' atom of " + std::to_wstring(size) +
                                     L" bytes does not fit its description",
                                 kMalformed);
                    }
                    tn::ByteCursor wave = entry.sub(size - 8);
                    byteOrder = readWaveAtom(wave);
                }
            }
            break;
        case fourCC("lpcm"):
            // A width below 8 bits in version 2 divides down to 0 bytes per packet and so ends in
            // the throw. The frame size is only checked and logged here; the block size comes from
            // the sample size and the channels.
            if (bytesPerPacket != 0 && bytesPerFrame != 0) {
                TL_WriteLog(6, tnLogModule().c_str(), L"lpcm audio marked as %d bytesPerPacket and %d bytesPerFrame",
                            bytesPerPacket, bytesPerFrame);
                bytesPerSample = bytesPerPacket;
                break;
            }
            TN_THROW(tnException, L"Unexpected audio codec " + tnUtils::Strings::FourCCToString(format), kMalformed);
        case fourCC("aese"):
            // The bytes per sample divide the packet among the channels.
            if (channels == 0) TN_THROW(tnException, L"AES3 audio description without channels", kMalformed);
            bytesPerSample = bytesPerPacket / channels;
            byteOrder = kLittleEndian;
            coding = kAes3Coding;
            // Set here so that the general rule after the switch leaves it alone: the block stays
            // 32 bytes whatever channel count the description gives.
            blockAlign = kAes3FrameBytes;
            break;
        case fourCC("mp4a"): {
            // The child atoms have to be read before the descriptor is tested, since the object
            // type is taken from the track and not from this entry's fixed fields.
            readChildren(entry, depth);
            const auto& descriptor = current.descriptor;
            if (!descriptor || !descriptor->decConfig || descriptor->decConfig->objectTypeIndication != kMpeg4Audio) {
                TN_THROW(tnException, L"Unexpected AAC audio descriptor objectType", kMalformed);
            }
            compressed = true;
            byteOrder = kLittleEndian;
            // A nominal width: the attributes report 16 bits for AAC, and the compressed flag
            // tells that the stored data is not samples of that size.
            bytesPerSample = 2;
            coding = kAacCoding;
            break;
        }
        default:
            TN_THROW(tnException, L"Unexpected audio codec " + tnUtils::Strings::FourCCToString(format), kMalformed);
    }
    // Zero means that no format fixed the block: 24-bit stereo gives 3 * 2 = 6 bytes.
    if (blockAlign == 0) blockAlign = bytesPerSample * channels;
    TL_WriteLog(7, tnLogModule().c_str(), L"Audio track %d channels, %d bit, %dHz, %s endian", channels,
                bytesPerSample * 8, sampleRate, byteOrder == kBigEndian ? L"big" : L"little");
    // These fields are assigned after the last throw of the format checks, so a refused
    // description does not leave them half changed. They replace the defaults from readHandler;
    // m_SamplesPerPacket is not touched, as readTimeToSample has already set it.
    tnEssenceAttr& attr = current.essenceAttr();
    attr.m_Channels = channels;
    attr.m_BitsPerSample = static_cast<std::int32_t>(bytesPerSample * 8);
    attr.m_SampleRate = sampleRate;
    attr.m_BlockAlign = blockAlign;
    attr.m_AudioLayout = coding;
    attr.m_ByteOrder = byteOrder;
    attr.m_Compressed = compressed;
    // Raised before use, so the first description of a track is attached at position 1.
    ++counter;
    attachClip(dataRefIndex, counter, format, false);
}

// Walks the child atoms for 'enda' and answers the byte order it states, or little endian without
// one. If there are several, the last one decides.
std::uint32_t tnQtParser::readWaveAtom(tn::ByteCursor& body) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Processing audio track WAVE atom (defaults to Little Endian) ...");
    std::uint32_t byteOrder = kLittleEndian;
    // An 'enda' atom takes exactly 10 bytes, 8 of header and 2 of value, so anything shorter
    // cannot change the answer.
    while (body.remaining() > 9) {
        const std::uint32_t size = body.be32();
        const std::uint32_t type = body.be32();
        // The list ends at its null atom, or at a size that cannot be one.
        if (size < 8 || size - 8 > body.remaining()) break;
        tn::ByteCursor child = body.sub(size - 8);
        // Any non-zero value means little endian. An 'enda' too short for its value is passed over
        // rather than failing the parse.
        if (type == fourCC("enda") && child.remaining() >= 2) {
            if (child.be16() != 0) {
                TL_WriteLog(7, tnLogModule().c_str(), L"WAVE atom confirms Little Endian audio data");
                byteOrder = kLittleEndian;
            } else {
                TL_WriteLog(7, tnLogModule().c_str(), L"WAVE atom specifies Big Endian audio data");
                byteOrder = kBigEndian;
            }
        }
    }
    return byteOrder;
}
