// The reader's parse of each source kind into its composition.
#include <functional>
#include <memory>

#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAif.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnDNxHD.h"
#include "tnDif.h"
#include "tnEssenceFile.h"
#include "tnGFSMov.h"
#include "tnGFSMpegTracks.h"
#include "tnGFSReaderPlugin.h"
#include "tnGXF.h"
#include "tnGraphicAssetItem.h"
#include "tnGraphicClip.h"
#include "tnGraphicComposition.h"
#include "tnH264.h"
#include "tnLogModule.h"
#include "tnMpeg.h"
#include "tnMpegWrapper.h"
#include "tnMxf.h"
#include "tnMxfParser.h"
#include "tnSimpleSourceClip.h"
#include "tnTrack.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2Search.h"
#include "tnWav.h"

namespace {

// With a buffer the essence reads through it. Without one it starts empty, and the caller must
// give it a path, by setPath here or through the clip's setFilePath, before parsing or validating.
std::shared_ptr<tnEssenceFile> essenceOn(const std::shared_ptr<IEssenceBuffer>& buffer, std::int32_t slot) {
    return buffer ? std::make_shared<tnEssenceFile>(buffer, slot) : std::make_shared<tnEssenceFile>(0, slot);
}

// Only GetValue's return counts. The text it fetches is dropped, so the value an attribute is set
// to plays no part here.
bool present(const SrvrParam& source, const wchar_t* key) {
    std::wstring value;
    return ServerAttributes(source.serverAttributes.str()).GetValue(key, value);
}

// Hides the wrapper type behind tnClip, which gives the makers in kEssenceKinds one common return
// type.
template <class Wrapper>
std::shared_ptr<tnClip> clipOn(std::shared_ptr<Wrapper> wrapper) {
    return std::make_shared<tnSimpleSourceClip<Wrapper>>(std::move(wrapper));
}

// One row per elementary format. Unused extension places are null and must be skipped when
// searching. The track type is 3 for video and 4 for audio, the same numbers parseMpeg gives its
// tracks. The maker is a plain function pointer, so the lambdas in the table cannot capture
// anything; all they need has to come through the essence.
struct EssenceKind {
    const wchar_t* extensions[3];
    std::uint32_t trackType;
    std::shared_ptr<tnClip> (*make)(std::shared_ptr<tnEssenceFile>);
};

// The .mxf row is handled apart: its track type comes from the file.
const EssenceKind kEssenceKinds[] = {
    {{L".dif", L".dv", nullptr}, 3, [](auto e) { return clipOn(tnDifWrapper::create(e)); }},
    {{L".mpg", L".m2v", nullptr}, 3, [](auto e) { return clipOn(tnMpegWrapper::create(e, nullptr)); }},
    {{L".aif", L".aiff", nullptr}, 4, [](auto e) { return clipOn(tnAifWrapper::create(e)); }},
    {{L".wav", nullptr, nullptr}, 4, [](auto e) { return clipOn(tnWavWrapper::create(e)); }},
    {{L".dnxhd", nullptr, nullptr}, 3, [](auto e) { return clipOn(tnDNxHDWrapper::create(e)); }},
    {{L".264", L".avc", L".m4v"}, 3, [](auto e) { return clipOn(tnH264Wrapper::create(e, nullptr)); }},
};

// The table holds lower-case extensions with their dot, so the input is lowered first: ".MPG"
// becomes ".mpg" and finds the second row, track type 3. The result points into the static table
// and stays valid; null means the extension has no row, and the caller reports that.
const EssenceKind* essenceKind(const std::wstring& extension) {
    const std::wstring lower = tnUtils::Strings::ToLower(extension);
    for (const EssenceKind& kind : kEssenceKinds) {
        for (const wchar_t* known : kind.extensions) {
            if (known && lower == known) return &kind;
        }
    }
    return nullptr;
}

// An MPEG-2 stream the sense could not match to a preset gets the long-GOP
// preset of its chroma, built from what the sense found; a chroma without
// one fails at the caller's line.
void applyLongGopPreset(tnVS& sampling, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    namespace keys = tnAttributeKeys;
    const std::wstring chroma = sampling.getString(keys::kChromaSampling, L"");
    const auto make = chroma == L"420"   ? &tnVideoSampling2::makeMPEG2_420_LongGop
                      : chroma == L"422" ? &tnVideoSampling2::makeMPEG2_422_LongGop
                                         : nullptr;
    if (!make) {
        TN_THROW_FROM(site, tnException, L"Failed to determine chroma sampling during MPEG sense",
                      tnGFSReaderPlugin::kNotValidated);
    }
    // Attributes the sense did not find go in as 0 or as an empty string, so a missing one does
    // not stop the preset from being built.
    const tnVS preset = make(sampling.getString(keys::kScan, L""), sampling.getInt(keys::kBitRate, 0),
                             sampling.getInt(keys::kMpegMaxGopLength, 0), sampling.getInt(keys::kDisplayHeight, 0),
                             sampling.getInt(keys::kDisplayWidth, 0), sampling.getInt(keys::kStoredHeight, 0),
                             sampling.getInt(keys::kStoredWidth, 0), sampling.getString(keys::kMpeg2Level, L""));
    sampling.mergeNonWildcards(preset);
}

}  // namespace

// Parses the movie straight into m_composition. The essence is opened with slot -1, and the movie
// object gets the thread slot instead, so parse() must have allocated the slot by now.
tnResult tnGFSReaderPlugin::parseQuickTime(const SrvrParam& source, const std::shared_ptr<IEssenceBuffer>& buffer) {
    const tn::Path first = source.firstFile();
    auto essence = essenceOn(buffer, -1);
    essence->setPath(first);
    auto movie = tnGFSMov::create(essence, m_threadSlot.index());
    // The attribute is looked up only while the flag is off. It can therefore switch index reading
    // on, but it cannot undo an earlier setReadAsIndex(true), and the flag stays set for later
    // parses by the same object.
    if (!m_readAsIndex)
        m_readAsIndex = ServerAttributes::GetBoolValue(source.serverAttributes.str(), L"READ_AS_KXR_INDEX");
    const std::wstring path = first.str();
    // The attribute works in reverse: when it is present the validation argument is 0, otherwise
    // 1.
    const tnResult result =
        movie->parse(m_composition.get(), present(source, L"QT_NO_ESSENCE_VALIDATION_ON_PARSE") ? 0 : 1,
                     m_readAsIndex ? 1 : 0, path.c_str(), path.c_str(), nullptr);
    if (tnFailed(result)) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Parsing Quicktime \"%s\" - failed, err %x", path,
                    static_cast<std::uint32_t>(result));
        return result;
    }
    // applySubclip compares the request with the composition's duration, so frame rate and
    // duration are brought up to date before returning to parse().
    m_composition->determineFrameRate();
    m_composition->updateDuration();
    return result;
}

// Lets tnMxf fill m_composition directly. The path is stored in m_sourcePath before the parse, so
// release can delete the file even when parsing fails.
tnResult tnGFSReaderPlugin::parseMxf(const SrvrParam& source, const std::shared_ptr<IEssenceBuffer>& buffer) {
    auto essence = essenceOn(buffer, m_threadSlot.index());
    auto mxf = tnMxf::create(essence);
    m_sourcePath = source.firstFile();
    essence->setPath(m_sourcePath);
    const tnResult result = mxf->parse(*m_composition);
    if (tnFailed(result)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to parse MXF File? (\"%s\", error <0x%08X>)", m_sourcePath.str(),
                    static_cast<std::uint32_t>(result));
        return result;
    }
    // A file without a video track passes this check. One with video needs a sampling family on
    // its first video track; otherwise the parse is refused although the MXF itself was readable.
    if (auto video = m_composition->getVideoTrack(0)) {
        if (!video->essenceAttr().m_Sampling.hasAttribute(tnAttributeKeys::kFamily)) {
            TL_WriteLog(5, tnLogModule().c_str(), L"Unsupported video type");
            return kUnsupportedVideo;
        }
    }
    return result;
}

// Builds the composition from the asset item alone, without reading any buffer. It relies on
// createComposition having made a tnGraphicComposition, which happens only for the graphic kind.
tnResult tnGFSReaderPlugin::parseGraphic(const SrvrParam& source) {
    auto* composition = dynamic_cast<tnGraphicComposition*>(m_composition.get());
    const auto* item = dynamic_cast<const tnGraphicAssetItem*>(source.m_assetItem);
    // Either cast also gives null for a null pointer, so a source with no asset item ends here
    // too.
    if (!composition || !item) {
        TN_THROW(tnException, L"Failed to convert timeline to Graphic Composiiton", kNotGraphicComposition);
    }
    // The file name is appended to the present name. parse() replaces the result afterwards if the
    // source lists any files.
    composition->setName(composition->getName() + source.file.str());
    composition->setGraphicFrameRate(source.eExpectedFrameRate);
    auto clip = std::make_shared<tnGraphicClip>(*item);
    clip->setPath(source.path.str(), source.file.str());
    clip->setFrameRate(source.eExpectedFrameRate);
    composition->setRasterKind(item->resolution);
    std::shared_ptr<tnTrack> track;
    // With two or more video tracks the clip joins the one at index 1. With none or one, a new
    // track is added and takes its attributes from the clip, after which the expected frame rate
    // overrides the clip's own.
    if (composition->getVideoTrackCount() < 2) {
        track = std::make_shared<tnTrack>();
        track->setType(tnTrack::kVideo);
        clip->getEssenceAttr(track->essenceAttr());
        track->essenceAttr().m_FrameRate = source.eExpectedFrameRate;
        composition->addTrack(track, tnTrack::kVideo);
    } else {
        track = composition->getVideoTrack(1);
    }
    track->addClip(clip);
    return TN_S_OK;
}

// Handles program streams (streamKind 1) and transport streams (streamKind 2). One wrapper is
// shared by the video clip and all audio tracks. The steps depend on each other: validate the
// file, set up the streams, settle the sampling, fix the length, and only then build the tracks
// from those values.
tnResult tnGFSReaderPlugin::parseMpeg(SrvrParam& source, std::int32_t streamKind,
                                      const std::shared_ptr<IEssenceBuffer>& buffer) {
    auto wrapper = tnMpegWrapper::create(essenceOn(buffer, m_threadSlot.index()), std::make_unique<tnMpeg>(streamKind));
    m_sourcePath = source.firstFile();
    auto clip = std::make_shared<tnSimpleSourceClip<tnMpegWrapper>>(wrapper);
    // The path has to be set before the media can be validated. No frame rate is demanded, hence
    // TN_FR_UNDEF, and both kinds of failure give the same result.
    if (tnFailed(clip->setFilePath(m_sourcePath.str())) || !clip->validateMedia(TN_FR_UNDEF)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to validate MPEG stream file (0x%x)", 0);
        return kNotValidated;
    }
    const auto* mpeg = dynamic_cast<const tnMpeg*>(wrapper->getCodec());
    if (!mpeg) return kNotValidated;
    wrapper->setupStreams();
    tnEssenceAttr attributes;
    clip->getEssenceAttr(attributes);
    if (!tnVideoSampling2::hasPreset(attributes.m_Sampling)) {
        // The stream type is kept aside while the long-GOP preset is merged in, then written back
        // if there was one, so the merge cannot change it.
        const std::wstring streamType = attributes.m_Sampling.getString(tnAttributeKeys::kMpegStreamType, L"");
        applyLongGopPreset(attributes.m_Sampling);
        if (!streamType.empty()) attributes.m_Sampling.set(tnAttributeKeys::kMpegStreamType, streamType);
        // The codec gets the completed attributes as well, so that it and the video track describe
        // the stream alike.
        wrapper->getCodec()->setEssenceAttr(attributes);
    }

    // A duration of -1 means none was requested. The cast would turn it into 4294967295, but both
    // branches below replace that value: a program stream is measured, and a transport stream gets
    // the unknown length.
    std::uint32_t frames = static_cast<std::uint32_t>(source.m_Duration);
    if (source.m_Duration == -1) {
        if (streamKind == 1) {
            const tnResult measured = wrapper->durationFrames(attributes.m_FrameRate, frames);
            if (tnFailed(measured)) return measured;
        } else {
            TL_WriteLog(6, tnLogModule().c_str(), L"Not able to determine duration of MPEG Transport Stream file");
            frames = kTransportStreamFrames;
        }
    }
    // The default is written into the caller's source, so applySubclip later sees 0 and not -1. A
    // request with only a duration of 100 is thus checked as frames 0 to 100.
    if (source.inPoint == -1) source.inPoint = 0;
    const auto inPoint = static_cast<std::uint32_t>(source.inPoint);
    clip->setInPoint(inPoint);
    clip->setLength(frames);

    auto video = std::make_shared<tnTrack>();
    video->setType(3);
    video->essenceAttr() = attributes;
    // One frame per read, sized from the bit rate over the sensed group.
    const std::uint64_t bitRate =
        static_cast<std::uint32_t>(attributes.m_Sampling.getInt(tnAttributeKeys::kBitRate, 0));
    // The product is formed in 64 bits because it can outgrow 32: 300,000,000 times a group of 15
    // is 4,500,000,000, while the quotient of 22,500,000 fits again. An unknown bit rate counts as
    // 0 and gives a frame size of 0.
    video->essenceAttr().m_FrameBytes = static_cast<std::uint32_t>(bitRate * attributes.m_GroupLength / 200);
    // Changed on the track's copy only, and after the size above was worked out from the sensed
    // group length.
    video->essenceAttr().m_GroupLength = 1;
    video->addClip(clip);
    m_composition->addTrack(video, 3);
    m_composition->setStartTimecode(mpeg->attributes().m_FirstGopTimecode);

    std::shared_ptr<tnTrack> lastAudio;
    const auto audioStreams = static_cast<std::uint8_t>(mpeg->audioStreams().size());
    // Each audio track gets the same wrapper, in point, frame count and frame rate as the video,
    // which keeps them aligned.
    for (std::uint32_t n = 0; n < audioStreams; ++n) {
        auto audio = mpegAudioTrack(wrapper, inPoint, frames, attributes.m_FrameRate);
        m_composition->addTrack(audio, 4);
        lastAudio = audio;
    }
    video->updateLength();
    // A stream without audio leaves this pointer null.
    if (lastAudio) lastAudio->updateLength();
    m_composition->updateDuration();
    m_composition->determineFrameRate();
    return TN_S_OK;
}

// Parses one MXF file into a scratch composition, so that its tracks do not land in m_composition,
// and hands back just the clip and its track type. The caller puts that clip on a track of its
// own. The clip is shared, so it outlives the scratch composition.
tnGFSReaderPlugin::AtomClip tnGFSReaderPlugin::parseAtomFile(const tn::Path& path,
                                                             const std::shared_ptr<IEssenceBuffer>& buffer) {
    auto essence = essenceOn(buffer, m_threadSlot.index());
    auto mxf = tnMxf::create(essence);
    essence->setPath(path);
    tnComposition scratch(true);
    AtomClip atom;
    atom.result = mxf->parse(scratch);
    if (tnFailed(atom.result)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to parse MXF File? (\"%s\", error <0x%08X>)", path.str(),
                    static_cast<std::uint32_t>(atom.result));
        return atom;
    }
    const std::size_t videoTracks = scratch.trackList(0)->size();
    const std::size_t audioTracks = scratch.trackList(1)->size();
    std::shared_ptr<tnTrack> track;
    // Exactly one track is allowed in total. One video track gives type 3 and one audio track type
    // 4; one of each, or two of a kind, leaves the track null and is refused below.
    if (videoTracks == 1 && audioTracks == 0) {
        track = scratch.getVideoTrack(0);
        atom.trackType = 3;
    } else if (videoTracks == 0 && audioTracks == 1) {
        track = scratch.audioTrack(0);
        atom.trackType = 4;
    }
    // This only adds a more exact log line. The refusal comes from the next check, which also
    // catches a track without clips.
    if (track && track->clipCount() > 1) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Too many clips on track (%d)",
                    static_cast<std::int32_t>(track->clipCount()));
    }
    if (!track || track->clipCount() != 1) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported MXF File for Raw Essence (not an Atom file). (%s)",
                    path.str());
        atom.result = kNotAtomFile;
        return atom;
    }
    // The clip the MXF parse made reads the file through its own wrapper.
    atom.clip = track->clips().front();
    return atom;
}

// Turns each listed file into one track of m_composition, in list order. Files and buffers are
// paired by position; a file beyond the end of the buffers gets a null buffer and is opened by its
// path. The first failure ends the work, and tracks added before it stay in the composition.
tnResult tnGFSReaderPlugin::parseEssenceFiles(const SrvrParam& source, const Buffers& buffers) {
    const SrvrParam::FileList files = source.sourceFiles();
    if (files.empty()) return kNoSourceFiles;
    tnResult result = TN_S_OK;
    for (std::size_t i = 0; i < files.size() && !tnFailed(result); ++i) {
        const tn::Path& path = files[i].path;
        const std::shared_ptr<IEssenceBuffer> buffer = i < buffers.size() ? buffers[i] : nullptr;
        const std::wstring extension = tnUtils::Strings::ToLower(path.components().ext());
        std::shared_ptr<tnClip> clip;
        std::uint32_t trackType = 0;
        if (extension == L".mxf") {
            // An MXF clip skips the validateMedia call that the other formats go through; the
            // single-track test in parseAtomFile decides whether it is usable.
            AtomClip atom = parseAtomFile(path, buffer);
            if (tnFailed(atom.result)) return atom.result;
            clip = atom.clip;
            trackType = atom.trackType;
        } else if (const EssenceKind* kind = essenceKind(extension)) {
            clip = kind->make(essenceOn(buffer, m_threadSlot.index()));
            trackType = kind->trackType;
            if (tnFailed(clip->setFilePath(path.str())) || !clip->validateMedia(source.eExpectedFrameRate)) {
                result = kNotValidated;
                break;
            }
        } else {
            TL_WriteLog(3, tnLogModule().c_str(), L"Unable to determine type of file [%s]", path.str());
            return kUnknownEssenceType;
        }
        // The in point belongs to the single file, whereas the length below comes from the
        // transfer and is the same for all files.
        clip->setInPoint(static_cast<std::uint32_t>(files[i].startFrame));
        // Without a length from the transfer the clip keeps what its file holds.
        if (source.srcDuration >= 1) {
            clip->setLength(static_cast<std::uint32_t>(source.srcDuration));
        } else if (source.m_Duration != -1) {
            clip->setLength(static_cast<std::uint32_t>(source.m_Duration));
        }
        auto track = std::make_shared<tnTrack>();
        track->setType(trackType);
        tnEssenceAttr attributes;
        clip->getEssenceAttr(attributes);
        if (attributes.m_Sampling.getString(tnAttributeKeys::kFamily, L"") == L"mpeg2" &&
            !tnVideoSampling2::hasPreset(attributes.m_Sampling)) {
            applyLongGopPreset(attributes.m_Sampling);
            // The cast fits clips made by the .mpg and .m2v row. For a clip of another type it
            // gives null, and only the track's attributes receive the preset.
            if (auto* mpegClip = dynamic_cast<tnSimpleSourceClip<tnMpegWrapper>*>(clip.get())) {
                if (auto* codec = mpegClip->getCodec()) codec->setEssenceAttr(attributes);
            }
        }
        // The expected rate replaces the sensed one on every track, so files sensed at different
        // rates still share one.
        attributes.m_FrameRate = source.eExpectedFrameRate;
        track->essenceAttr() = attributes;
        track->addClip(clip);
        track->updateLength();
        m_composition->addTrack(track, trackType);
    }
    if (tnFailed(result)) return result;
    // The start timecode comes from the transfer, not from the files. It is packed as BCD and is
    // unpacked at the expected frame rate.
    tnTimecode start;
    start.fromSmpteBcd(static_cast<std::uint32_t>(source.startTimecode), source.eExpectedFrameRate);
    m_composition->setStartTimecode(start);
    m_composition->determineFrameRate();
    m_composition->updateDuration();
    return result;
}

// Passes the in point to the GXF parser unchanged, -1 included. As with MXF, the path is stored
// first so that release can delete the file.
tnResult tnGFSReaderPlugin::parseGxf(const SrvrParam& source, const std::shared_ptr<IEssenceBuffer>& buffer) {
    auto essence = essenceOn(buffer, -1);
    m_sourcePath = source.firstFile();
    essence->setPath(m_sourcePath);
    auto gxf = tnGxf::create(essence);
    const tnResult result = gxf->parse(source.inPoint, *m_composition);
    if (tnFailed(result)) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Parsing GXF \"%s\" - failed, err %x", m_sourcePath.str(),
                    static_cast<std::uint32_t>(result));
        return result;
    }
    // Needed before applySubclip, which measures the request against this duration.
    m_composition->determineFrameRate();
    m_composition->updateDuration();
    return result;
}
