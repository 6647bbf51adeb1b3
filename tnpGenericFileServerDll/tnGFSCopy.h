#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tnCopyMessage.h"
#include "tnEPICopy.h"

class tnEssence;

// The file server's copy reader: every file of the source record, found
// through its host or drive alias where the path itself is not there.
class tnGFSCopyReader final : public tnEPICopyReader {
public:
    std::uint32_t cacheBytes() const override { return static_cast<std::uint32_t>(m_files.size()) * 7000; }
    tnResult copyParse(const SrvrParam& source, void* unused, std::uint32_t& count, const Buffers& buffers) override;
    bool findFileAsAlias(tn::Path& path) override;
    std::deque<CopySourceFile>& files() override { return m_files; }

private:
    std::deque<CopySourceFile> m_files;
};

// The file server's copy writer: the files go into the destination folder
// (SMB, where the engine may have ranges of its source copied inside the
// system) or onto its FTP server.
class tnGFSCopyWriter final : public tnEPICopyWriter {
public:
    static constexpr tnResult kNoTransport = TN_E_INVALID_PARAMETERS;
    static constexpr tnResult kUnexpected = TN_E_TRANSFER;

    tnResult copyTransfer(const SrvrParam& destination, IReaderClip& reader, void* passedOn) override;
    tnResult transferFinished(bool) override { return TN_S_OK; }
    tn::Path destinationFolder(const SrvrParam& destination) const override;
    tn::Path destinationFile(const SrvrParam& destination, const std::wstring& name) const override;
    std::shared_ptr<IEssenceBuffer> createWriteBuffer(const SrvrParam& destination,
                                                      std::uint64_t length) const override;
    bool acceptFile() const override { return true; }

private:
    using Outputs = std::vector<std::shared_ptr<tnEssence>>;
    tnResult copyLoop(const SrvrParam& destination, IReaderClip& reader, Outputs& outputs,
                      std::vector<std::wstring>& names);
    std::shared_ptr<tnEssence> openOutput(const SrvrParam& destination, const tnCopyMessage::Decoded& message,
                                          std::vector<std::wstring>& names);
};
