/*
 * Copies whole files as a stream of messages. The reading side prepares an essence for each source
 * file and estimates how many messages they will take; the writing side takes messages from the
 * engine's reader, opening, filling and closing the outputs they name. Data messages refer to a
 * file by its index, which is the order of opening, so outputs are only ever appended. A failure
 * in the message loop is thrown, and copyTransfer turns it into a result code after deleting what
 * was created.
 */
#include "tnGFSCopy.h"

#include <algorithm>
#include <filesystem>

#include "IReaderClip.h"
#include "NativePath.h"
#include "ServerAttributes.h"
#include "SidecarFile.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TcpCommsHost.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnEssenceFtp.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace {

constexpr std::uint32_t kFtpBufferBytes = 200000;

// Reports every failure as 0 and throws no filesystem error, so a caller cannot tell an unreadable
// file from an empty one.
std::uint64_t fileLength(const tn::Path& path) {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(path, error);
    if (error) return 0;
    const auto size = std::filesystem::file_size(native, error);
    // On failure file_size gives the largest value of its type, which would swamp the message
    // count if it were passed on.
    return error ? 0 : size;
}

// Logs, then throws. The site is a default argument because that is evaluated where fail is
// called, so the exception carries the caller's place instead of this one.
[[noreturn]] void fail(const wchar_t* text, tnResult code, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TL_WriteLog(3, tnLogModule().c_str(), L"Throwing an exception (%s) Error 0x%08x", text,
                static_cast<std::uint32_t>(code));
    TN_THROW_FROM(site, tnException, text, code);
}

// A name the destination folder can hold: one plain file name, no folder.
bool isPlainFileName(const std::wstring& name) {
    // Both kinds of slash are refused on every platform, and so is the colon: "clip.mov" passes,
    // "../clip.mov" and "c:clip.mov" do not.
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

}  // namespace

bool tnGFSCopyReader::findFileAsAlias(tn::Path& path) { return tnUtils::Storage::FindFileAsAliasIfNecessary(&path); }

// Buffers pair with source files by position, hence the check that the numbers match. The count is
// set only on success. A source that is not found does not fail the parse; it is counted as having
// no data.
tnResult tnGFSCopyReader::copyParse(const SrvrParam& source, void*, std::uint32_t& count, const Buffers& buffers) {
    const SrvrParam::FileList files = source.sourceFiles();
    if (files.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"No source files for copy parse");
        return TN_E_FAIL;
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"Copy Parse for %s", files.front().path.str());
    if (files.size() != buffers.size()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Number of source files and buffers does not match in copy parse");
        return TN_E_FAIL;
    }
    std::uint64_t messages = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        tn::Path path = files[i].path;
        // Must come before setPath, as the lookup takes the path by reference and may change it.
        const bool found = findFileAsAlias(path);
        auto essence = std::make_shared<tnEssenceFile>(buffers[i], -1);
        essence->setPath(path);
        m_files.emplace_back(path, essence);
        const std::uint64_t length = found ? fileLength(path) : 0;
        // The length divided by kMaxData, rounded up, plus one for the file itself: an empty file
        // counts 1, one of exactly kMaxData bytes 2, and one byte more makes it 3.
        messages += (length + tnCopyMessage::kMaxData - 1) / tnCopyMessage::kMaxData + 1;
    }
    count = static_cast<std::uint32_t>(messages);
    return TN_S_OK;
}

tn::Path tnGFSCopyWriter::destinationFolder(const SrvrParam& destination) const { return destination.transferFolder(); }

tn::Path tnGFSCopyWriter::destinationFile(const SrvrParam& destination, const std::wstring& name) const {
    return destinationFolder(destination) + tn::Path::file(name);
}

// The file length is ignored. A WRITE_BUFFER_SIZE of zero or less falls back to 256, since a
// negative number would become a huge one in the unsigned cast.
std::shared_ptr<IEssenceBuffer> tnGFSCopyWriter::createWriteBuffer(const SrvrParam& destination, std::uint64_t) const {
    const int kilobytes = ServerAttributes::GetIntValue(destination.serverAttributes.str(), L"WRITE_BUFFER_SIZE", 256);
    return std::make_shared<tnEssenceFileBuffer>(static_cast<std::uint32_t>(kilobytes > 0 ? kilobytes : 256));
}

std::shared_ptr<tnEssence> tnGFSCopyWriter::openOutput(const SrvrParam& destination,
                                                       const tnCopyMessage::Decoded& message,
                                                       std::vector<std::wstring>& names) {
    const std::wstring& name = message.name;
    const std::uint64_t length = message.fileLength;
    // The name comes from the other end of the copy: it must stay a file of
    // the destination folder.
    if (!isPlainFileName(name)) fail(L"Assigning file", tnCopyMessage::kBadMessage);

    std::shared_ptr<tnEssence> output;
    const ServerLogin& login = destination.TransferCredentials;
    if (destination.transportType == TRANSPORT_FTP) {
        // Buffered, so that close waits for the server to confirm the file;
        // the host text may name a port other than FTP's own.
        auto ftp = std::make_shared<tnBufferedEssenceFtp>(kFtpBufferBytes);
        std::wstring host;
        unsigned port = 0;
        tnUtils::TcpComms::getHostAndPort(login.strHost, 21, host, port);
        // The cap is one above the highest port, 65535. A port of 3000000000 becomes 65536, still
        // out of range, where the bare cast would make it negative.
        const tnResult connected =
            ftp->connect(host, static_cast<std::int32_t>(std::min(port, 0x10000u)), login.strUser, login.strPass, true);
        if (tnFailed(connected)) fail(L"Creating file", connected);
        output = ftp;
    } else {
        output = std::make_shared<tnEssenceFile>(createWriteBuffer(destination, length), -1);
    }
    const tn::Path path = destination.transportType == TRANSPORT_FTP
                              ? tn::Path::folder(destination.path.str()) + tn::Path::file(name)
                              : destinationFile(destination, name);
    acceptFile();
    if (tnFailed(output->setPath(path))) fail(L"Assigning file", TN_E_FAIL);
    TL_WriteLog(6, tnLogModule().c_str(), L"Copy Transfer : Opening file [%s]", path.str());
    const tnResult created = output->create();
    if (tnFailed(created)) fail(L"Creating file", created);
    // Reached only once the file exists. A failed create throws earlier, so the cleanup in
    // copyTransfer never removes a file that this copy did not create.
    names.push_back(name);
    return output;
}

// Returns only at the end message; every other way out is an exception. The outputs and names
// belong to the caller, so those opened before a throw are still there to be deleted.
tnResult tnGFSCopyWriter::copyLoop(const SrvrParam& destination, IReaderClip& reader, Outputs& outputs,
                                   std::vector<std::wstring>& names) {
    for (;;) {
        std::shared_ptr<TransferBuffer> message;
        const tnResult read = reader.getCopyData(message);
        if (read == TN_S_CANCELLED) fail(L"Transfer cancelled at User Request", read);
        // A read that succeeds without a message also ends the copy, as the decoding below needs
        // one.
        if (tnFailed(read) || !message) fail(L"readCopyData failed", tnFailed(read) ? read : TN_E_FAIL);
        tnCopyMessage::Decoded decoded;
        try {
            decoded = tnCopyMessage::decode(std::span<const std::uint8_t>(message->data(), message->length()));
        } catch (const tnException& e) {
            fail(L"Copying File Data", e.code());
        }
        switch (decoded.tag) {
            case tnCopyMessage::kOpenFile:
                outputs.push_back(openOutput(destination, decoded, names));
                break;
            case tnCopyMessage::kFileData:
            case tnCopyMessage::kFileRange: {
                // An index the engine never opened is refused, not indexed.
                if (decoded.fileIndex >= outputs.size()) fail(L"Copying File Data", tnCopyMessage::kBadMessage);
                tnEssence& output = *outputs[decoded.fileIndex];
                // A data message carries its bytes and appends them in order of arrival; a range
                // message carries only an offset and a length, and the reader does the copying.
                const tnResult written =
                    decoded.tag == tnCopyMessage::kFileData
                        ? output.write(decoded.data.data(), static_cast<std::uint32_t>(decoded.data.size()))
                        : reader.copyFileRange(decoded.fileIndex, decoded.offset, decoded.rangeLength, output);
                if (tnFailed(written)) fail(L"Copying File Data", written);
                break;
            }
            case tnCopyMessage::kEnd:
                TL_WriteLog(6, tnLogModule().c_str(), L"Copy Transfer : Closing Files ...");
                // A failed close fails the copy. The cleanup then closes every output again, so
                // close has to bear a second call.
                for (auto& output : outputs) {
                    const tnResult closed = output->close();
                    if (tnFailed(closed)) fail(L"Closing file", closed);
                }
                return TN_S_OK;
            default:
                break;
        }
    }
}

tnResult tnGFSCopyWriter::copyTransfer(const SrvrParam& destination, IReaderClip& reader, void*) {
    if (destination.transportType != TRANSPORT_SMB && destination.transportType != TRANSPORT_FTP) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Transport (SMB or FTP) not specified for Copy Transfer.");
        return kNoTransport;
    }
    // The engine's reader streams the packets only once the writer is set up.
    // Files written here may take the source's bytes as ranges, copied
    // inside the system; an FTP server is sent the bytes.
    if (destination.transportType == TRANSPORT_SMB) {
        reader.configureFileRangeOutput();
    } else {
        reader.configureDefaultOutput();
    }
    Outputs outputs;
    std::vector<std::wstring> names;
    tnResult result = TN_S_OK;
    try {
        result = copyLoop(destination, reader, outputs, names);
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s (0x%08x); deleting output files", e.message(),
                    static_cast<std::uint32_t>(e.code()));
        result = e.code();
    } catch (...) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error during transfer, ...exception thrown");
        result = kUnexpected;
    }
    // Compared with TN_S_OK, not tested with tnFailed, so that a cancel also deletes the files.
    if (result != TN_S_OK) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Copy Transfer : Failed with error 0x%08X",
                    static_cast<std::uint32_t>(result));
        if (result == TN_S_CANCELLED) {
            reader.progressMessage(7, L"", 0, false);
        } else {
            reader.progressMessage(9999, L"", static_cast<std::uint32_t>(result), false);
        }
        // Results are ignored here so that one output that cannot be removed does not keep the
        // rest.
        for (auto& output : outputs) {
            output->close();
            output->remove();
        }
    } else {
        // Sent only after all files have closed, three messages for each: two files give six.
        for (const std::wstring& name : names) {
            for (std::int32_t code : {4, 5, 6}) reader.progressMessage(code, name, 0, false);
        }
    }
    transferFinished(result == TN_S_OK);
    return result;
}
