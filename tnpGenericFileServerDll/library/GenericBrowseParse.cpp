// The browse parse: one media file into a composition, by the kind its
// extension and first bytes tell, so the catalogue learns its duration,
// video type and start timecode.
#include <memory>

#include "GenericBrowse.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"
#include "tnFileTypeDiscovery.h"
#include "tnGFSMov.h"
#include "tnGFSMpegTracks.h"
#include "tnGXF.h"
#include "tnLogModule.h"
#include "tnMpeg.h"
#include "tnMpegWrapper.h"
#include "tnMxf.h"
#include "tnMxfParser.h"
#include "tnSimpleSourceClip.h"
#include "tnTrack.h"

namespace {

// Throws when the path cannot be set. The parsers call it inside the lambda they hand to guarded,
// so the failure comes back as a result code.
std::shared_ptr<tnEssenceFile> essenceOn(const std::wstring& path) {
    auto essence = std::make_shared<tnEssenceFile>(0, -1);
    if (tnFailed(essence->setPath(tn::Path(path, tn::Path::eFile)))) {
        TN_THROW(tnException, L"Cannot name the file to parse", TN_E_SOURCE_OPEN);
    }
    return essence;
}

// Runs one parse and lets no exception out: a tnException gives its own code, anything else
// TN_E_FAIL. kind and path serve the log text alone; the result of a parse that does not throw is
// passed on unchanged.
template <typename Parse>
tnResult guarded(const wchar_t* kind, const std::wstring& path, Parse&& parse) {
    try {
        return parse();
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"GenricFileServer: caught exception whilst browsing %s movie [%s]", kind,
                    path);
        return e.code();
    } catch (...) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"GenricFileServer: caught unexpected exception whilst browsing %s movie [%s]", kind, path);
        return TN_E_FAIL;
    }
}

tnResult parseQuickTime(const std::wstring& path, tnComposition& composition) {
    return guarded(L"QT", path, [&] {
        auto movie = tnGFSMov::create(essenceOn(path), -1);
        const tnResult result = movie->openFolder(&composition, 0, nullptr, nullptr);
        if (tnFailed(result)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"GenericFileServer: Parsing Quicktime \"%s\" - failed, err %x", path,
                        static_cast<std::uint32_t>(result));
        }
        return result;
    });
}

tnResult parseGxf(const std::wstring& path, tnComposition& composition) {
    return guarded(L"GXF", path, [&] {
        auto gxf = tnGxf::create(essenceOn(path));
        const tnResult result = gxf->parse(-1, composition);
        if (tnFailed(result)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"GenericFileServer: Parsing GXF file \"%s\" - failed, err %x", path,
                        static_cast<std::uint32_t>(result));
        }
        return result;
    });
}

tnResult parseMxf(const std::wstring& path, tnComposition& composition) {
    return guarded(L"MXF", path, [&] {
        auto mxf = tnMxf::create(essenceOn(path));
        const tnResult result = mxf->parse(composition);
        // Worked out before close(), because the answer comes from the parser that is current for
        // the open file. The pointer test covers a parse that leaves no current parser; such a
        // file counts as not atom.
        const bool atom =
            tnSucceeded(result) && mxf->currentParser() && mxf->currentParser()->opKind() == tnMxfParser::kOpAtom;
        // Stands ahead of both refusals below, so the file is closed whether the parse failed,
        // found an atom or went well.
        mxf->close();
        if (tnFailed(result)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"GenericFileServer: Parsing MXF \"%s\" - failed, err %x", path,
                        static_cast<std::uint32_t>(result));
            return result;
        }
        // The parse itself succeeded here and has already had the composition to fill, so a caller
        // must go by the returned code and not by whether the composition holds tracks.
        if (atom) {
            TL_WriteLog(3, tnLogModule().c_str(), L"GenericFileServer: Parsing MXF \"%s\" - MXF Atoms not supported",
                        path);
            return GenericBrowse::kAtomsNotSupported;
        }
        return result;
    });
}

// The order matters: the path is set, validation finds the codec, setupStreams follows, and only
// then are the attributes and the duration asked for. The tracks are added last, so each early
// return leaves the composition untouched.
tnResult parseMpeg(const std::wstring& path, tnComposition& composition) {
    // The codec tells the stream kind itself when it validates.
    auto wrapper = tnMpegWrapper::create(std::make_shared<tnEssenceFile>(0, -1), nullptr);
    auto clip = std::make_shared<tnSimpleSourceClip<tnMpegWrapper>>(wrapper);
    if (tnFailed(clip->setFilePath(path))) return GenericBrowse::kNotValidated;
    TL_WriteLog(7, tnLogModule().c_str(), L"About to validate MPEG file");
    const bool valid = clip->validateMedia(TN_FR_UNDEF);
    // Null when the wrapper has no codec or one that is not tnMpeg, which counts as not validated.
    // The pointer is used down to the audio loop, so wrapper has to stay alive until then.
    const auto* mpeg = dynamic_cast<const tnMpeg*>(wrapper->getCodec());
    if (!valid || !mpeg) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to validate MPEG stream file (0x%x)", 0);
        return GenericBrowse::kNotValidated;
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"Validated MPEG file");
    wrapper->setupStreams();
    tnEssenceAttr attributes;
    clip->getEssenceAttr(attributes);
    std::uint32_t frames = 0;
    // The duration is counted in frames of the stream's own rate, so the attributes must have been
    // fetched first.
    const tnResult durationResult = wrapper->durationFrames(attributes.m_FrameRate, frames);
    if (tnFailed(durationResult)) return durationResult;

    clip->setInPoint(0);
    clip->setLength(frames);
    auto video = std::make_shared<tnTrack>();
    video->setType(3);
    video->essenceAttr() = attributes;
    // The track reads whole frames: one frame per read, sized from the bit
    // rate over the clip's group.
    const std::uint64_t bitRate =
        static_cast<std::uint32_t>(attributes.m_Sampling.getInt(tnAttributeKeys::kBitRate, 0));
    video->essenceAttr().m_GroupLength = 1;
    // Takes the group length from attributes, since the track's copy has just been set to 1. With
    // a bit rate of 50,000,000 and a group of 12 this gives 600,000,000 / 200 = 3,000,000.
    video->essenceAttr().m_FrameBytes = static_cast<std::uint32_t>(bitRate * attributes.m_GroupLength / 200);
    video->addClip(clip);
    video->updateLength();
    composition.addTrack(video, 3);
    composition.setStartTimecode(mpeg->attributes().m_FirstGopTimecode);

    // A program or transport stream gets one sound track for each audio stream found, so none when
    // it carries none; any other stream kind gets exactly one.
    const std::size_t audioTracks =
        (mpeg->streamKind() == tnMpeg::kProgramStream || mpeg->streamKind() == tnMpeg::kTransportStream)
            ? mpeg->audioStreams().size()
            : 1;
    for (std::size_t n = 0; n < audioTracks; ++n) {
        auto audio = mpegAudioTrack(wrapper, 0, frames, attributes.m_FrameRate);
        audio->updateLength();
        composition.addTrack(audio, 4);
    }
    return TN_S_OK;
}

}  // namespace

// The buffer serves discovery alone; each parser then opens the file through an essence file of
// its own. Files that cannot be opened and files no test recognises both end in the default branch
// with TN_E_FAIL.
tnResult GenericBrowse::parseFile(const std::wstring& path, tnComposition& composition) {
    tnFileTypeDiscovery::Buffers buffers{std::make_shared<tnEssenceFileBuffer>(0)};
    switch (tnFileTypeDiscovery::discover(tn::Path(path, tn::Path::eFile), buffers)) {
        case tnFileTypeDiscovery::kMxf:
            return parseMxf(path, composition);
        case tnFileTypeDiscovery::kQuickTime:
            return parseQuickTime(path, composition);
        case tnFileTypeDiscovery::kTransportStream:
        case tnFileTypeDiscovery::kProgramStream:
            return parseMpeg(path, composition);
        case tnFileTypeDiscovery::kGxf:
            return parseGxf(path, composition);
        default:
            TL_WriteLog(4, tnLogModule().c_str(), L"Problem Parsing - unsupported file type? (\"%s\")", path);
            return TN_E_FAIL;
    }
}
