#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tnEPIBase.h"
#include "tnPath.h"
#include "tnResult.h"

class IEssenceBuffer;
class IReaderClip;
class SrvrParam;
class TransferBuffer;
class tnEssence;
class tnEssenceFile;

// Copy messages between the engine and a copy writer: a little-endian tag,
// then the message's fields.
namespace tnCopyMessage {
constexpr std::uint32_t kOpenFile = 0x63746F66;  // 'ctof': u64 length at 4, UTF-16LE name from 12
constexpr std::uint32_t kFileData = 0x63746474;  // 'ctdt': percent at 4, file index at 5, u32 length at 6, data at 10
constexpr std::uint32_t kEnd = 0x63746F6B;       // 'ctok'
// Only to a writer that asked for ranges: the bytes stay in the source file.
constexpr std::uint32_t kFileRange = 0x63746672;  // 'ctfr': as data, then u64 source offset at 10
constexpr std::uint32_t kMaxData = 199988;
// A range ends at a multiple of this in the file, or at the bytes there are:
// copies of whole pages are the system's fastest.
constexpr std::uint32_t kMaxRange = 16u << 20;
constexpr tnResult kBadMessage = tnCode(0x80E06026);

// One message as the copy writer reads it; data points into the message.
struct Decoded {
    std::uint32_t tag = 0;
    std::uint64_t fileLength = 0;
    std::wstring name;
    std::uint8_t percent = 0;
    std::uint8_t fileIndex = 0;
    std::span<const std::uint8_t> data;
    // A range: its bytes in the source file.
    std::uint64_t offset = 0;
    std::uint32_t rangeLength = 0;
};
// Throws tnException kBadMessage for a message shorter than its fields say
// (a data length above kMaxData or a range above kMaxRange included) or a
// name without its end.
Decoded decode(std::span<const std::uint8_t> message);
}  // namespace tnCopyMessage

// The source side of a copy transfer (epiFactory interface 2): one essence
// file per source file, which the engine reads in chunks.
class tnEPICopyReader : public tnEPIBase {
public:
    struct CopySourceFile {
        tn::Path path;
        std::shared_ptr<tnEssenceFile> essence;
        std::wstring name;
        std::int32_t flag = 1;
        void* pointer = nullptr;
        // The length the engine's packet stream last read, 0 until known.
        std::uint64_t length = 0;
        ~CopySourceFile();
    };
    using Buffers = std::vector<std::shared_ptr<IEssenceBuffer>>;

    virtual std::uint32_t cacheBytes() const { return static_cast<std::uint32_t>(m_files.size()) * 7000; }
    // count: the messages the copy needs, an open and one data message per
    // kMaxData bytes for each file.
    virtual tnResult copyParse(const SrvrParam& source, void* unused, std::uint32_t& count, const Buffers& buffers);
    virtual bool findFileAsAlias(tn::Path& path);

    const std::deque<CopySourceFile>& files() const { return m_files; }

    // The engine's own operation on the listed files (defined with the
    // engine's reader, which alone calls it): writes the next copy packet
    // (an open packet per file, data packets from the file least far along,
    // then the end packet with 0x00E08006) into the buffer and adds its bytes
    // to length. With ranges, range packets take the data packets' place.
    tnResult nextCopyPacket(TransferBuffer& buffer, std::uint32_t& length, bool ranges);
    // True when every source file can be copied by ranges.
    bool copiesRanges() const;
    // A range of a source file written at the destination's position, from
    // the writer's thread while the engine's goes on listing ranges.
    tnResult copyFileRange(std::uint32_t file, std::uint64_t offset, std::uint32_t length, tnEssence& destination);

private:
    std::deque<CopySourceFile> m_files;
};

// The destination side (epiFactory interface 5): creates the files the copy
// messages open, in the destination folder or on its FTP server, and writes
// their data. A failed or cancelled copy deletes what it made.
class tnEPICopyWriter : public tnEPIBase {
public:
    static constexpr tnResult kNoTransport = tnCode(0x80E06007);
    static constexpr tnResult kUnexpected = tnCode(0x80C06001);

    virtual tnResult copyTransfer(const SrvrParam& destination, IReaderClip& reader, void* passedOn);
    virtual tnResult transferFinished(bool) { return TN_S_OK; }
    virtual tn::Path destinationFolder(const SrvrParam& destination) const;
    virtual tn::Path destinationFile(const SrvrParam& destination, const std::wstring& name) const;
    virtual std::shared_ptr<IEssenceBuffer> createWriteBuffer(const SrvrParam& destination, std::uint64_t length) const;
    virtual bool acceptFile() const { return true; }

private:
    using Outputs = std::vector<std::shared_ptr<tnEssence>>;
    tnResult copyLoop(const SrvrParam& destination, IReaderClip& reader, Outputs& outputs,
                      std::vector<std::wstring>& names);
    std::shared_ptr<tnEssence> openOutput(const SrvrParam& destination, const tnCopyMessage::Decoded& message,
                                          std::vector<std::wstring>& names);
};
