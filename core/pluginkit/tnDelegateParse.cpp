/*
 * Runs a parse through a reader the caller supplies. The buffer list is settled first, from the
 * number of source files, then the connection is made, and only when that has succeeded are the
 * buffers switched to small reads for the parse. They go back to normal reads on both ways out, by
 * result and by exception.
 */
#include "tnDelegateParse.h"

#include <memory>

#include "IEssenceBuffer.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "tnEssenceFileBuffer.h"
#include "tnLogModule.h"

namespace tnDelegateParse {

namespace {

constexpr int kSmallestReadBufferKB = 1024;
constexpr int kLargestReadBufferKB = 32768;

void setMode(const tnEPIReader::Buffers& buffers, std::uint32_t mode) {
    for (const auto& buffer : buffers) buffer->setMode(mode);
}

}  // namespace

std::uint32_t sourceFileCount(const SrvrParam& source) {
    if (!source.fileList.empty()) return static_cast<std::uint32_t>(source.fileList.size());
    return source.file.str().empty() ? 0 : 1;
}

tnEPIReader::Buffers buffersFor(const SrvrParam& source, const tnEPIReader::Buffers& given) {
    const std::uint32_t files = sourceFileCount(source);
    // The returned list holds the caller's own buffer objects, so the mode changes in
    // connectAndParse act on them. No files and an empty list also match.
    if (files == given.size()) return given;
    const std::wstring attributes = source.serverAttributes.str();
    // Read for its log line: these buffers read the same either way.
    ServerAttributes::GetReadNonOverlapped(attributes);
    const auto readBufferKB = ServerAttributes::GetReadBufferSize(attributes);
    // Both ends of the range are included. A value outside it is ignored, not clamped: 512 leaves
    // the buffer at its default size.
    const bool sized = readBufferKB.isSet() && readBufferKB.get() >= kSmallestReadBufferKB &&
                       readBufferKB.get() <= kLargestReadBufferKB;
    tnEPIReader::Buffers list;
    for (std::uint32_t i = 0; i < files; ++i) {
        auto buffer = std::make_shared<tnEssenceFileBuffer>(0);
        // The attribute counts KiB and the buffer takes bytes: 1024 becomes 1048576.
        if (sized) buffer->setReadBufferSize(static_cast<std::uint32_t>(readBufferKB.get()) * 1024);
        list.push_back(std::move(buffer));
    }
    return list;
}

tnResult connectAndParse(tnEPIReader& reader, SrvrParam& source, compositionInfo& info,
                         const tnEPIReader::Buffers& buffers) {
    const tnEPIReader::Buffers list = buffersFor(source, buffers);
    const tnResult connected = reader.connectToSource(source);
    if (connected < 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to connect to source file server, unable to read source file");
        return connected;
    }
    setMode(list, IEssenceBuffer::kModeSmallReads);
    tnResult result = TN_E_FAIL;
    try {
        result = reader.parse(source, info, list);
    } catch (...) {
        // The line after the try block is not reached when the parse throws, so the mode is set
        // back here before the exception goes on.
        setMode(list, IEssenceBuffer::kModeReads);
        throw;
    }
    setMode(list, IEssenceBuffer::kModeReads);
    return result;
}

}  // namespace tnDelegateParse
