// The one-file MXF output of the file server's writer: the writer and its
// flags word chosen from the wrapper bits, MXF_PRESET and the source, the
// caption processors attached, then header, essence and footer.
#include <memory>

#include "ANCCapture.h"
#include "IReaderClip.h"
#include "QBRANCProcessor.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnGFSWriterPlugin.h"
#include "tnLogModule.h"
#include "tnMxfComposition.h"
#include "tnMxfOP1A.h"
#include "tnMxfWriters.h"
#include "tnVideoSamplingHelper.h"
#include "tnWritePlugin.h"

namespace {

namespace keys = tnAttributeKeys;
using Choice = tnGFSWriterPlugin::MxfChoice;
using Writer = tnGFSWriterPlugin::MxfWriter;

constexpr std::uint32_t kMxfWriteBufferKB = 256;
constexpr std::uint32_t kAs11HeaderReserve = 8212;
constexpr std::uint32_t kSpineHeaderReserve = 2000384;

// Wrapper bits that choose the flavour of the one MXF file.
constexpr std::uint32_t kWrapperSpineXdcam = 0x20000;
constexpr std::uint32_t kWrapperComposedAudio = 0x80;
constexpr std::uint32_t kWrapperD10 = 0x40;
constexpr std::uint32_t kWrapperDpp = 0x400000;

// Flags words of the fixed cases.
constexpr std::uint64_t kFlagsImx = 0x1000000000402;
// The same value as composedFlags(4, 0x20).
constexpr std::uint64_t kFlagsAvcIntraAs11 = 0x400002002;
constexpr std::uint64_t kFlagsSpine = 0x400000002;
constexpr std::uint64_t kFlagsXdcamPlain = 0x1000200002002;

// Picture classes of tnVideoSamplingHelper::videoFormat.
constexpr int kPictureSd = 1;
constexpr int kPicture1080i = 3;

const wchar_t* mxfModule() {
    static const std::wstring name = tnLogModule();
    return name.c_str();
}

// Upper-cases the value so that presets and audio settings match in any letter case.
std::wstring upperMxfValue(const std::wstring& attributes, const wchar_t* key) {
    return tnUtils::Strings::ToUpper(ServerAttributes::GetStringValue(attributes, key));
}

// The audio type in bits 32 to 39, the layout in bits 8 to 15, bit 1 set.
std::uint64_t composedFlags(std::uint64_t audioType, std::uint64_t layout) {
    // For type 4 and layout 0x20: 4 << 24 with 0x20 is 0x4000020, shifted by 8 it is 0x400002000,
    // and with bit 1 it becomes 0x400002002. The arguments are 64 bits wide because the type ends
    // up above bit 31.
    return ((audioType << 24) | layout) << 8 | 2;
}

// The first video sampling alone decides the flavour. A source without video gives a default
// sampling, so callers need no test for an empty list.
tnVS outputSampling(const compositionInfo& source) {
    return source.videoSamplings.empty() ? tnVS() : source.videoSamplings.front();
}

bool isImxSource(const compositionInfo& source) {
    const tnVS sampling = outputSampling(source);
    return sampling.isEqual(keys::kFamily, L"mpeg2") && sampling.isEqual(keys::kBrand, L"imx");
}

// Counts the data tracks whose auxtracktype is 2; a track without that attribute reads as 0 and is
// left out. attachCaptionProcessors only asks whether the count is zero.
std::uint32_t ancTrackCount(const compositionInfo& source) {
    std::uint32_t count = 0;
    for (const auto& track : source.dataSamplings) {
        if (track.getInt(keys::lowered(L"auxtracktype"), 0) == 2) ++count;
    }
    return count;
}

// Leaves as an exception, whereas an unsupported wrapper is reported through result. writeMXF
// chooses the writer outside any try block, so this passes straight on to its caller, before a
// folder or file is made.
[[noreturn]] void refuseDpp(const wchar_t* text, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, text, tnGFSWriterPlugin::kMxfDppUnsuitable);
}

// Starts from a fresh Choice, so the header is closed for IMX whatever MXF_CLOSED_HEADER says.
Choice imxChoice(Writer writer) {
    Choice c;
    c.writer = writer;
    c.closedHeader = true;
    c.wrapFlags = kFlagsImx;
    return c;
}

// Wrapper bit 0x20000: the spine writer of XDCAM style.
Choice spineXdcamChoice(const std::wstring& attributes, const compositionInfo& source, Choice c) {
    const std::wstring preset = ServerAttributes::GetStringValue(attributes, L"MXF_PRESET");
    if (tnUtils::Strings::ToUpper(preset) == L"FOR_AS_11_DPP") {
        c.as11Mode = 1;
        c.writer = Writer::XdcamStyle;
        c.closedHeader = true;
        switch (tnVideoSamplingHelper::videoFormat(outputSampling(source))) {
            case kPictureSd:
                c.wrapFlags = kFlagsImx;
                return c;
            case kPicture1080i:
                c.kag = 1;
                c.wrapFlags = kFlagsAvcIntraAs11;
                return c;
            default:
                // Does not return, so the switch cannot fall out into the code for the other
                // presets.
                refuseDpp(L"DPP/AS-11 Wrappers only SD or 1080i");
        }
    }
    if (isImxSource(source)) return imxChoice(Writer::Plain);
    c.wrapFlags = composedFlags(tnGFSWriterPlugin::mxfAudioByteOrder(attributes, source),
                                tnGFSWriterPlugin::mxfAudioLayout(attributes, source));
    c.writer = Writer::XdcamStyle;
    // Compared exactly: "xdcam" in lower case keeps the header open.
    c.closedHeader = c.closedHeader || preset == L"XDCAM";
    return c;
}

}  // namespace

std::wstring tnGFSWriterPlugin::mxfFileName(const SrvrParam& destination) {
    const bool bare = ServerAttributes::Contains(destination.serverAttributes, L"SEACHANGE_NO_FILE_EXTENSION");
    return bare ? destination.file.str() : withExtension(destination.file.str(), L".mxf");
}

// The first match wins: wrapper bit 0x20000, then the OP1A-SPINE and XDCAM presets, then bits
// 0x80, 0x40 and 0x400000. A wrapper of 0xC0 therefore gets composed flags and is not held to the
// IMX rule of 0x40. The returned choice is to be used only when result is TN_S_OK.
tnGFSWriterPlugin::MxfChoice tnGFSWriterPlugin::chooseMxfWriter(const std::wstring& attributes, std::uint32_t wrapper,
                                                                const compositionInfo& source, tnResult& result) {
    result = TN_S_OK;
    Choice c;
    c.closedHeader = ServerAttributes::GetBoolValue(attributes, L"MXF_CLOSED_HEADER");
    if (wrapper & kWrapperSpineXdcam) return spineXdcamChoice(attributes, source, c);

    const std::wstring layoutText = upperMxfValue(attributes, L"AUDIO_FILE_LAYOUT");
    // Any other text, or none, leaves the layout at 0.
    const std::uint64_t layout = layoutText == L"STEREO" ? 0x40 : layoutText == L"MONO" ? 0x20 : 0;
    // Everything but BWF counts as type 4, a missing attribute included.
    const std::uint64_t audioType = upperMxfValue(attributes, L"AUDIO_FILE_TYPE") == L"BWF" ? 2 : 4;
    const std::wstring preset = upperMxfValue(attributes, L"MXF_PRESET");
    if (preset == L"OP1A-SPINE") {
        c.writer = Writer::Legacy;
        // Only MONO gives mono tracks; STEREO and an unset layout both give pairs.
        c.wrapFlags = kFlagsSpine + (layout == 0x20 ? tnMxf::kMonoTracks : tnMxf::kPairTracks);
        return c;
    }
    if (preset == L"XDCAM") {
        if (isImxSource(source)) return imxChoice(Writer::Plain);
        // The conditional applies to the whole "or": two channels give 4, eight channels at 16
        // bits give 8, and eight channels at 24 bits give 4.
        c.outputChannels = source.channelCount < 5 || source.bitsPerSample == 24 ? 4 : 8;
        c.wrapFlags = kFlagsXdcamPlain;
        return c;
    }
    if (wrapper & kWrapperComposedAudio) {
        c.wrapFlags = composedFlags(audioType, layout);
        return c;
    }
    if (wrapper & kWrapperD10) {
        if (isImxSource(source)) return imxChoice(Writer::Plain);
        // D-10 carries IMX alone: other video in its sound layout would be a
        // file no reader takes. Refused before anything is written.
        TL_WriteLog(3, mxfModule(), L"D-10 (wrapper 0x40) holds IMX video only; the video to write is %s",
                    outputSampling(source).getString(keys::kFamily, L"of no family"));
        result = kUnsupportedOutput;
        return c;
    }
    if (wrapper & kWrapperDpp) {
        // IMX is tested first, because it would fail the AVC-Intra test below and be refused. It
        // takes the XDCAM style writer here, not the plain one it gets under 0x40.
        if (isImxSource(source)) {
            Choice imx = imxChoice(Writer::XdcamStyle);
            imx.as11Mode = 2;
            return imx;
        }
        if (!outputSampling(source).isAvcIntra100()) refuseDpp(L"DPP/AS-11 Wrappers must contain IMX-50 or AVCI-100");
        c.as11Mode = 2;
        c.writer = Writer::XdcamStyle;
        c.closedHeader = true;
        c.kag = 1;
        c.wrapFlags = kFlagsAvcIntraAs11;
        return c;
    }
    // Only 0x1, 0x4000 or 0x8000: no flavour is known for these words, and a
    // file written with an empty flags word would be neither.
    result = kUnsupportedOutput;
    return c;
}

// Chooses the writer, checks space and name, builds the output object, attaches captions and
// leaves the writing to runMxfWrite. The early returns on the way remove nothing; removing the
// output is the business of runMxfWrite alone.
tnResult tnGFSWriterPlugin::writeMXF(compositionInfo& source, SrvrParam& destination, IReaderClip* host,
                                     bool initMOBs) {
    // A composition of another output, or one reading from another host,
    // is not reused: its frames would come from elsewhere.
    auto composition = std::dynamic_pointer_cast<tnMxfComposition>(m_writeComposition);
    const bool made = !composition || composition->frameSource() != host;
    if (made) {
        composition = std::make_shared<tnMxfComposition>(source, host);
        m_writeComposition = composition;
    }

    const std::wstring attributes = destination.serverAttributes;
    // Nothing would be written, so the transfer must not look complete.
    if (hasConflictingAudioAttributes(attributes)) return kMxfConflictingAudio;

    tnResult chosen = TN_S_OK;
    // Has to come before the output channel count is set and before the writer is created, as both
    // follow from it.
    const MxfChoice choice = chooseMxfWriter(attributes, destination.videoWrapper, composition->info(), chosen);
    if (chosen != TN_S_OK) {
        TL_WriteLog(3, mxfModule(), L"Unsupported outputType %d", static_cast<std::int32_t>(destination.videoWrapper));
        return chosen;
    }
    // Zero means the choice has no say, and the composition keeps its own channel count.
    if (choice.outputChannels != 0) composition->setOutputChannelCount(choice.outputChannels);
    // Package ids are made for a new composition only; a reused one keeps those it has.
    if (made) {
        if (const tnResult ids = composition->makePackageIds(nullptr); tnFailed(ids)) return ids;
    }
    if (const tnResult space = checkDiskSpace(destination); space != TN_S_OK) return space;

    const std::wstring folder = outputFolder(destination);
    if (const tnResult r = createIntermediateFolders(folder.c_str()); r < 0) {
        TL_WriteLog(3, mxfModule(), L"Creating folder(s) on Generic File Server");
        return r;
    }
    const std::wstring name = mxfFileName(destination);
    // Called before runMxfWrite, whose handlers remove the output on failure. A refusal thrown
    // here leaves writeMXF directly, so the existing file is not removed.
    tnWritePlugin::checkOverwrite(destination, tn::Path::folder(folder), name);

    const auto bufferKB = ServerAttributes::GetWriteBufferSize(attributes);
    auto essence = std::make_shared<tnEssenceFile>(
        bufferKB.isSet() && bufferKB.get() > 0 ? static_cast<std::uint32_t>(bufferKB.get()) : kMxfWriteBufferKB,
        tnEssence::kNoFileManager);
    // Exactly one of plain and spine gets set, and wrapper points to the same object. The later
    // steps test plain or spine to know which writer they have.
    MxfOutput out;
    out.choice = choice;
    if (choice.writer == MxfWriter::Plain) {
        out.plain = tnMxfOP1A::create(choice.wrapFlags, essence);
        out.wrapper = out.plain;
    } else {
        std::shared_ptr<tnMxfOp1aFileEx> spine;
        if (choice.writer == MxfWriter::Legacy) {
            spine = tnMxfOp1aFileExLegacy::create(essence);
        } else {
            // Kept under its own type until dppMode is set, since it is then stored as the base
            // class pointer.
            auto xdcam = tnMxfOp1aFileExXDCamStyle::create(essence);
            xdcam->dppMode = choice.as11Mode;
            spine = xdcam;
        }
        spine->setKag(choice.kag);
        spine->closedHeader = choice.closedHeader;
        // An AS-11 file gets its own small reserve, and NO_MXF_HEAD_BUF is not consulted for it.
        // Other spine files get the large one unless that attribute is true, in which case the
        // writer's own setting stands.
        if (choice.as11Mode != 0) {
            spine->setHeaderReserve(kAs11HeaderReserve);
        } else if (!ServerAttributes::GetBoolValue(attributes, L"NO_MXF_HEAD_BUF")) {
            spine->setHeaderReserve(kSpineHeaderReserve);
        }
        out.spine = spine;
        out.wrapper = spine;
    }
    out.wrapper->setPath(folder.c_str(), name.c_str());
    TL_WriteLog(6, mxfModule(), L"Creating %s %s", folder, name);

    // Attached before the write starts, because the spine writer is initialised at the beginning
    // of runMxfWrite.
    if (const tnResult r = attachCaptionProcessors(out, *composition, attributes, name); r != TN_S_OK) return r;
    return runMxfWrite(out, *composition, destination, host, initMOBs);
}

// MXF_SCC_INSERT switches all of this on; SCC_CAPTURE without it has no effect. The insert
// processor is added ahead of the capture one. Any failure ends the transfer before runMxfWrite is
// reached.
tnResult tnGFSWriterPlugin::attachCaptionProcessors(MxfOutput& out, tnMxfComposition& composition,
                                                    const std::wstring& attributes, const std::wstring& name) {
    if (!ServerAttributes::Contains(attributes, L"MXF_SCC_INSERT")) return TN_S_OK;
    // True for the plain writer only. MxfWriter::Legacy is held in out.spine, so it gets past this
    // test.
    if (!out.spine) {
        TL_WriteLog(4, mxfModule(), L"SCC Caption insert not supported for legacy MXF file");
        return kCaptionLegacyMxf;
    }
    const bool anc = ancTrackCount(composition.info()) != 0;
    // The captions are merged into an existing data track, so a source without one is refused.
    if (!anc) {
        TL_WriteLog(4, mxfModule(), L"MXF source file has no ANC data track for SCC data merging");
        return kCaptionNoAncTrack;
    }
    std::shared_ptr<ANCDataPostProcessor> insert;
    const tnResult configured = createCaptionInsertProcessor(
        ServerAttributes::GetStringValue(attributes, L"MXF_SCC_INSERT"), composition.getFrameRate(), name, insert);
    // Only negative codes are failures here; anything else means the processor can be added.
    if (configured < 0) return configured;
    out.spine->addAncProcessor(insert);
    if (!ServerAttributes::Contains(attributes, L"SCC_CAPTURE")) return TN_S_OK;
    std::shared_ptr<ANCDataPostProcessor> capture;
    const tnResult captured =
        createCaptionCapture(ServerAttributes::GetStringValue(attributes, L"SCC_CAPTURE"), name, capture);
    if (captured < 0) return captured;
    out.spine->addAncProcessor(capture);
    return TN_S_OK;
}

// Keeps the first failure in result: the closing steps still run after it, but their codes count
// only while result is TN_S_OK. A failed or cancelled write has its output removed and the code
// returned.
tnResult tnGFSWriterPlugin::runMxfWrite(MxfOutput& out, tnMxfComposition& composition, SrvrParam& destination,
                                        IReaderClip* host, bool initMOBs) {
    const std::wstring attributes = destination.serverAttributes;
    tnResult result = TN_S_OK;
    try {
        // Fills in OpenGOP for long-GOP video that does not state it, and must do so before
        // beginMxf hands the composition to the writer. A value already present is respected. The
        // pointer is null-tested for a composition without video, and a GOP length of 1 or 0 is
        // passed over.
        if (tnVS* sampling = composition.firstVideoSampling(); sampling &&
                                                               sampling->getInt(keys::kMpegMaxGopLength, 0) >= 2 &&
                                                               !sampling->hasAttribute(keys::lowered(L"OpenGOP"))) {
            sampling->set(keys::lowered(L"OpenGOP"),
                          ServerAttributes::GetBoolValue(attributes, L"ENCODE_MPEG2_OPEN_GOP") ? 1 : 0);
        }
        result = beginMxf(out, composition, attributes);
        const std::wstring clip = destination.dynamicPath.str() + out.wrapper->getFileName();
        if (result == TN_S_OK) {
            // Sent once the writer has begun and before any essence; it is sent again at the end
            // when initMOBs is false.
            if (host) host->progressMessage(IReaderProgress::kMovieInternalName, clip, 0, false);
            result =
                out.plain ? out.plain->writeEssence(composition, host) : out.spine->writeEssence(composition, host);
            // The plain writer gets a footer only after good essence. The spine writer is closed
            // in either case and told whether the write failed.
            const tnResult closed =
                out.plain ? (result == TN_S_OK ? out.plain->writeFooter(out.choice.closedHeader) : TN_S_OK)
                          : out.spine->closeFile(result != TN_S_OK);
            if (result == TN_S_OK) result = closed;
            if (out.plain) {
                // Runs after a failed write as well, so the plain file is closed before it is
                // removed below.
                const tnResult plainClosed = out.plain->close();
                if (result == TN_S_OK) result = plainClosed;
            }
        }
        if (result != TN_S_OK) {
            // kCreateFailed means that the plain writer's file was never made, so there is no
            // output to remove.
            if (result != tnMxf::kCreateFailed) out.wrapper->remove();
            if (result == IReaderClip::kCancelled && host)
                host->progressMessage(IReaderProgress::kMovieCancelled, L"", 0, false);
            return result;
        }
        if (host) {
            if (!initMOBs) host->progressMessage(IReaderProgress::kMovieInternalName, clip, 0, false);
            host->progressMessage(IReaderProgress::kClipName, clip, 0, false);
        }
        return TN_S_OK;
    } catch (const tnException& e) {
        // A half-written file is no movie: it goes too.
        TL_WriteLog(3, mxfModule(), L"Error while writing MXF: [%s] tnError: 0x%08x; deleting output files",
                    e.message(), static_cast<std::uint32_t>(e.code()));
        out.wrapper->remove();
        return e.code();
    } catch (const std::exception& e) {
        TL_WriteLog(3, mxfModule(), L"Error while writing MXF: [%s]; deleting output files",
                    tnUtils::Strings::ToWide(e.what()));
        out.wrapper->remove();
        // A standard exception carries no result code. A failure already recorded is kept;
        // otherwise TN_E_FAIL, because result could still be TN_S_OK and would look like a
        // finished file.
        return result != TN_S_OK ? result : TN_E_FAIL;
    }
}

// The plain writer was given its flags word when it was created; the spine writer gets it here,
// through init. The name and data track options are therefore set before that call, and they apply
// to the spine writers alone.
tnResult tnGFSWriterPlugin::beginMxf(MxfOutput& out, tnMxfComposition& composition, const std::wstring& attributes) {
    if (out.plain) {
        // The plain writer writes into a file its caller has made.
        if (tnFailed(out.plain->tnWrapper::create())) return tnMxf::kCreateFailed;
        return out.plain->writeHeader(composition, out.choice.closedHeader);
    }
    if (ServerAttributes::GetBoolValue(attributes, L"SUPPRESS_MXF_NAME")) {
        // Only the XDCAM style class has this switch. For the legacy writer the attribute is
        // logged and the write goes on.
        if (auto* xdcam = dynamic_cast<tnMxfOp1aFileExXDCamStyle*>(out.spine.get())) {
            xdcam->suppressName = true;
        } else {
            TL_WriteLog(4, mxfModule(), L"SUPPRESS_MXF_NAME attribute set for non XDCAM wrapper");
        }
    }
    if (ServerAttributes::GetBoolValue(attributes, L"DISCARD_DATA_TRACKS")) out.spine->noDataTracks = true;
    return out.spine->init(composition, out.choice.wrapFlags);
}
