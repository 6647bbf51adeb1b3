/*
 * Captures the closed captions carried in a movie's ANC data into one SCC file per caption field.
 * createCaptionCapture builds the object and configures it from the INI file. The frames then go
 * through processFrame, which sorts caption byte pairs into the two SCCFile objects in memory, and
 * finish writes those to disk. A null file object means that its field is not captured, and the
 * later steps test for that.
 */
#include "ANCCapture.h"

#include <filesystem>

#include "ANCDecoder.h"
#include "CaptionDistributionPacket.h"
#include "FileFunctions.h"
#include "NativePath.h"
#include "ProfileFile.h"
#include "SCCFile.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnTimecode.h"

namespace {

bool isFolder(const std::wstring& folder) {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(tn::Path(folder, tn::Path::eFolder), error);
    return !error && std::filesystem::is_directory(native, error);
}

// The movie's name without its extension, made a legal file name so that the
// capture file stays in its folder whatever the movie is called.
std::wstring captureStem(const std::wstring& movieName) {
    std::wstring stem = movieName;
    // Only the last extension goes, so "show.final.mxf" gives "show.final". A dot in first place
    // is kept, since cutting there would leave nothing.
    const std::size_t dot = stem.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) stem.erase(dot);
    // An empty name or one made only of dots could not serve as a file name, so dashes replace it:
    // "" becomes "-".
    if (stem.empty() || stem.find_first_not_of(L'.') == std::wstring::npos) stem.assign(stem.size() + 1, L'-');
    std::wstring legal;
    tnUtils::Files::GenerateLegalFilename(stem, legal, false);
    return legal;
}

}  // namespace

tnResult ANCCapture::configure(const std::wstring& iniPath, const std::wstring& movieName) {
    const auto ini = halvex::platform::ProfileFile::load(iniPath);
    struct Field {
        const wchar_t* key;
        const wchar_t* extension;
        const wchar_t* logName;
        // References, so that the loop below fills the object's own members.
        std::shared_ptr<SCCFile>& file;
        std::wstring& path;
    } fields[] = {
        {L"Field1CaptureFolder", L".scc", L"Field1", m_field1, m_field1File},
        {L"Field2CaptureFolder", L".sc1", L"Field2", m_field2, m_field2File},
    };
    bool anySet = false;
    for (Field& field : fields) {
        std::wstring folder = ini.value(L"ClosedCaptions", field.key, L"");
        if (folder.empty()) continue;
        anySet = true;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        if (!isFolder(folder)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Bad SCC capture %s [%s]", field.key, folder);
            return TN_E_FAIL;
        }
        field.file = std::make_shared<SCCFile>();
        field.path = folder + captureStem(movieName) + field.extension;
        TL_WriteLog(6, tnLogModule().c_str(), L"SCC capture %s to [%s]", field.logName, field.path);
    }
    // Without any folder the capture still counts as configured: it runs and collects nothing.
    if (!anySet) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"SCC Capture configured, but neither Field1CaptureFolder or Field2CaptureFolder is set");
    }
    return 0;
}

tnResult ANCCapture::processFrame(const tnTimecode& timecode, TransferBuffer& ancData) {
    const ANCDecoder element(ancData);
    const auto line = element.findCaptionLine();
    if (!line) return 0;
    // Only the first caption distribution packet of the line is used; packets with other
    // identifiers are passed over.
    for (const ANCPacket& carried : line->packets) {
        if (carried.did != CaptionDistributionPacket::kDid || carried.sdid != CaptionDistributionPacket::kSdid) {
            continue;
        }
        CaptionDistributionPacket packet;
        if (!packet.parse(carried.data, carried.dataCount)) return kCaptionLoadError;
        if (!packet.header().ccdataPresent) return 0;
        for (const auto& entry : packet.ccData()) {
            // Types above kField2 are not CEA-608 pairs and have no place in an SCC file.
            if (!entry.valid || entry.type > CaptionDistributionPacket::kField2) continue;
            const std::shared_ptr<SCCFile>& file =
                entry.type == CaptionDistributionPacket::kField1 ? m_field1 : m_field2;
            if (!file) continue;
            // Rate and frame number are set before the pair is added, so that the pair belongs to
            // this frame.
            file->setFrameRate(timecode.rate());
            file->setCurrentFrame(timecode.toFrames());
            file->addFramePair(entry.byte1, entry.byte2);
        }
        return 0;
    }
    return 0;
}

// The files are saved whatever the writing's result was, so captions collected before a failure
// are kept.
tnResult ANCCapture::finish(tnResult) {
    if (m_field1 && !m_field1->save(m_field1File)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to save SCC capture [%s]", m_field1File);
    }
    if (m_field2 && !m_field2->save(m_field2File)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to save SCC capture [%s]", m_field2File);
    }
    return 0;
}

tnResult createCaptionCapture(const std::wstring& iniPath, const std::wstring& movieName,
                              std::shared_ptr<ANCDataPostProcessor>& processor) {
    auto made = std::make_shared<ANCCapture>();
    const tnResult result = made->configure(iniPath, movieName);
    // On failure the caller's processor is left as it was and the half-configured object is
    // dropped.
    if (result < 0) return result;
    processor = std::move(made);
    return result;
}
