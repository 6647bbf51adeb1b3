/*
 * Reads an ANC data element into lines and packets and writes it back as big-endian bytes. Parsing
 * checks each line's counts against the bytes left, then cuts the payload of byte-wide codings
 * into packets. A line from findCaptionLine is a copy, so an edit reaches the element only through
 * replaceLine, and encode then rebuilds the bytes. Writing derives its counts from the packets and
 * does not use the stored sampleCount or dataCount.
 */
#include "ANCDecoder.h"

#include <algorithm>

#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace {

// Codings whose payload holds one sample per byte.
bool oneSamplePerByte(std::uint8_t coding) {
    static constexpr std::uint8_t kCodings[] = {4, 5, 6, 10, 11, 12};
    return std::find(std::begin(kCodings), std::end(kCodings), coding) != std::end(kCodings);
}

void putBe16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    putBe16(out, value >> 16);
    putBe16(out, value & 0xFFFF);
}

}  // namespace

void ANCPacket::setData(const std::vector<std::uint8_t>& bytes) {
    data.assign(bytes.begin(), bytes.end());
    dataCount = static_cast<std::uint8_t>(bytes.size());
}

void ANCLine::splitPackets(const std::vector<std::uint16_t>& samples) {
    packets.clear();
    std::size_t at = 0;
    // The position never passes the end, so the unsigned subtraction can't wrap. With samples
    // {0x61, 0x01, 2, 7, 8, 0x61} the first packet takes five; the one left over is too short for
    // a packet header and the loop ends.
    while (samples.size() - at >= 3) {
        ANCPacket packet;
        packet.did = static_cast<std::uint8_t>(samples[at]);
        packet.sdid = static_cast<std::uint8_t>(samples[at + 1]);
        packet.dataCount = static_cast<std::uint8_t>(samples[at + 2]);
        at += 3;
        if (samples.size() - at < packet.dataCount) break;
        packet.data.assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                           samples.begin() + static_cast<std::ptrdiff_t>(at + packet.dataCount));
        at += packet.dataCount;
        packets.push_back(std::move(packet));
    }
}

void ANCLine::encode(std::vector<std::uint8_t>& out) const {
    // Checked before anything is appended, so a throw leaves the output as it was.
    if (sampleCoding != kCoding8BitLuma) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Halvex doesn't cope with encoding ANC packets with sample coding %d",
                    static_cast<int>(sampleCoding));
        TN_THROW(tnException, L"Bad ANC sample coding", TN_E_FAIL);
    }
    std::vector<std::uint8_t> payload;
    for (const ANCPacket& packet : packets) {
        payload.push_back(packet.did);
        payload.push_back(packet.sdid);
        payload.push_back(static_cast<std::uint8_t>(packet.data.size()));
        for (std::uint16_t sample : packet.data) payload.push_back(static_cast<std::uint8_t>(sample));
    }
    const std::size_t samples = payload.size();
    // Zeros pad the payload to a multiple of four: 5 samples give (5 + 3) / 4 * 4 = 8 bytes. The
    // header carries both numbers, 5 as sample count and 8 as array count, so a reader can tell
    // samples from padding.
    payload.resize((samples + 3) / 4 * 4, 0);
    putBe16(out, lineNumber);
    out.push_back(wrappingType);
    out.push_back(sampleCoding);
    putBe16(out, static_cast<std::uint32_t>(samples));
    putBe32(out, static_cast<std::uint32_t>(payload.size()));
    // The element size: each payload element is one byte.
    putBe32(out, 1);
    out.insert(out.end(), payload.begin(), payload.end());
}

ANCDecoder::ANCDecoder(const TransferBuffer& frame) { parseAncElement(frame.data(), frame.length()); }

void ANCDecoder::parseAncElement(const std::uint8_t* data, std::size_t size) {
    m_lines.clear();
    if (size == 0) return;
    tn::ByteCursor in(data, size, TN_E_FAIL, L"ANC Data line has invalid sample count");
    try {
        const std::uint16_t lineCount = in.be16();
        for (std::uint16_t n = 0; n < lineCount; ++n) {
            ANCLine line;
            line.lineNumber = in.be16();
            line.wrappingType = in.u8();
            line.sampleCoding = in.u8();
            line.sampleCount = in.be16();
            const std::uint32_t arrayCount = in.be32();
            in.skip(4);  // element size
            // The array count bounds the payload as well as the sample count:
            // both must lie inside the bytes present.
            if (line.sampleCount > kMaxSamples || arrayCount < line.sampleCount || !in.has(arrayCount)) {
                TN_THROW(tnException, L"ANC Data line has invalid sample count", TN_E_FAIL);
            }
            // The sub-cursor spans the padded array, but only sampleCount bytes of it are used, so
            // padding never turns into packets.
            tn::ByteCursor payload = in.sub(arrayCount);
            if (oneSamplePerByte(line.sampleCoding)) {
                const auto bytes = payload.bytes(line.sampleCount);
                line.splitPackets(std::vector<std::uint16_t>(bytes.begin(), bytes.end()));
            }
            // A line whose coding oneSamplePerByte doesn't list is kept too, with its header
            // fields and no packets.
            m_lines.push_back(std::move(line));
        }
    } catch (const tnException&) {
        TL_WriteLog(4, tnLogModule().c_str(), L"ANC Data line has invalid sample count");
        // Lines already read are dropped as well, so callers see the whole element or nothing of
        // it.
        m_lines.clear();
    }
}

std::optional<ANCLine> ANCDecoder::findCaptionLine() const {
    for (const ANCLine& line : m_lines) {
        if (line.lineNumber == kCaptionLine && line.wrappingType == kWrapVanc) return line;
    }
    return std::nullopt;
}

void ANCDecoder::replaceLine(const ANCLine& line) {
    for (ANCLine& existing : m_lines) {
        if (existing.sameLine(line)) {
            // No sort is needed here: the two fields sameLine compares are also the sort keys, so
            // the order stands.
            existing = line;
            return;
        }
    }
    m_lines.push_back(line);
    std::stable_sort(m_lines.begin(), m_lines.end(), [](const ANCLine& a, const ANCLine& b) {
        if (a.lineNumber != b.lineNumber) return a.lineNumber < b.lineNumber;
        return a.wrappingType < b.wrappingType;
    });
}

std::vector<std::uint8_t> ANCDecoder::encode() const {
    std::vector<std::uint8_t> out;
    putBe16(out, static_cast<std::uint32_t>(m_lines.size()));
    for (const ANCLine& line : m_lines) line.encode(out);
    return out;
}

void ANCDecoder::encode(TransferBuffer& frame) const {
    // Encoding into a separate vector first means a line that can't be written throws before the
    // frame is touched.
    const std::vector<std::uint8_t> bytes = encode();
    // The length comes first, so data() is asked for its pointer after the frame has taken the new
    // size.
    frame.setLength(static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), frame.data());
}
