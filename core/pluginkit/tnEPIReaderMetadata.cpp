// The result metadata file every reader writes beside a transfer's source:
// the EDL of one clip, keeping the identity and custom data of a file an
// earlier step left there. Here rather than in core because it reads and
// writes the system's EDL XML.
#include <cerrno>

#include "CXOBJ.h"
#include "EDLDocument.h"
#include "FileFunctions.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnComposition.h"
#include "tnEDLWriter.h"
#include "tnEPIReader.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnTrack.h"
#include "tnXobjReader.h"

namespace {

// Range and counts always come from the composition just parsed.
void refreshFromComposition(const tnComposition& composition, EDLDocument& document) {
    document.Start = composition.getStartTimecode();
    document.End = document.Start + (composition.getDuration() - 1);
    const auto* video = composition.trackList(0);
    document.NumberVideoTracks = video ? static_cast<std::int32_t>(video->size()) : 0;
    std::int32_t channels = 0;
    if (const auto* audio = composition.trackList(1)) {
        for (const auto& track : *audio) channels += static_cast<std::int32_t>(track->essenceAttr().m_Channels);
    }
    document.NumberAudioTracks = channels;
}

void importClip(const CXOBJ& clip, EDLDocument& document) {
    document.Title = clip.getChild(L"Title")->text();
    document.UID = clip.getChild(L"UID")->text();
    if (auto file = clip.findChild(L"File")) {
        document.File = file->text();
    } else if (auto fileName = clip.findChild(L"FileName")) {
        document.File = fileName->text();
    }
    auto custom = clip.findRecursive(L"CustomMetadata");
    if (!custom) return;
    for (const auto& child : custom->children()) {
        if (child->kind() != CXOBJ::Kind::Element) continue;
        if (tnUtils::Strings::ToUpper(child->tag()) != L"CUSTOMDATA") continue;
        document.customData[child->attribute(L"name")] += child->text();
    }
}

// A name holding a separator would put the file outside the metadata folder.
std::wstring legalMovieName(const std::wstring& movieName) {
    if (movieName.empty()) return movieName;
    std::wstring legal;
    tnUtils::Files::GenerateLegalFilename(movieName, legal, false);
    return legal;
}

}  // namespace

// The destructor lives with the metadata operations so that the reader's
// virtual table, which names them, is emitted in the library that holds them.
tnEPIReader::~tnEPIReader() { m_composition.reset(); }

tnResult tnEPIReader::importMetadata(const tn::Path& path, EDLDocument& document) {
    tnXobjReader reader(L"TolvernEDL");
    const tnResult parsed = reader.parseFile(path.str());
    if (tnFailed(parsed)) return parsed;
    try {
        const auto clip = reader.root()->getClipRecursive();
        importClip(*clip, document);
        const std::shared_ptr<tnComposition> composition = m_composition;
        if (composition) refreshFromComposition(*composition, document);
    } catch (const tnException& e) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Failed to update existing output metadata file [%d - %s]",
                    static_cast<std::int32_t>(e.code()), e.message());
        return e.code();
    }
    return TN_S_OK;
}

tnResult tnEPIReader::writeResultMetadata(const SrvrParam& source) {
    if (source.metadataOutputMode <= 0) return TN_S_OK;
    const std::shared_ptr<tnComposition> composition = m_composition;
    if (!composition) return TN_S_OK;
    const std::wstring fileName =
        source.metadataTempPath.str() + L"/" + L"$SRV." + legalMovieName(source.movieName) + L"_TN.xml";
    const tn::Path path(fileName, tn::Path::eFile);
    const EFrameRate rate = composition->getStartTimecode().rate();
    EDLDocument document(rate);

    tnResult imported = TN_S_OK;
    const bool exists = tnUtils::Files::FileExists(path);
    if (exists) imported = importMetadata(path, document);
    if (!exists || tnFailed(imported)) {
        // Nothing half-imported survives into the rewritten file.
        document = EDLDocument(rate);
        refreshFromComposition(*composition, document);
        document.Title += composition->getName();
        document.UID += composition->getName();
        document.File += composition->getName();
    }

    tnEDLWriter writer(L"");
    writer.setFrameRate(rate);
    writer.addClip(document);
    if (!writer.writeFile(path.str())) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Failed to output metadata (SUCCESS or FAILURE) file (0x%x)",
                    static_cast<std::uint32_t>(errno));
        return kMetadataNotWritten;
    }
    return imported;
}
