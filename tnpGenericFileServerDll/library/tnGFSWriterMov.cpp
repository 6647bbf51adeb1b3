// The self-contained QuickTime and MP4 output of the file server's writer.
#include <memory>

#include "IReaderClip.h"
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
#include "tnMovAttr.h"
#include "tnSimpleMov.h"
#include "tnUmidLinkedComposition.h"
#include "tnWritePlugin.h"

namespace {

constexpr std::uint32_t kDefaultWriteBufferKB = 256;

// The static string keeps the returned pointer valid; a pointer into a temporary would dangle as
// soon as the function returned.
const wchar_t* module() {
    static const std::wstring name = tnLogModule();
    return name.c_str();
}

// OUTPUT_AAC_AUDIO absent or empty: AAC only in MP4; a true value: AAC; any
// other value: PCM.
bool wantsAac(const std::wstring& attributes, bool mp4) {
    switch (ServerAttributes::GetOutputAacAudio(attributes)) {
        case 0:
            return mp4;
        case 2:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Marks long-GOP MPEG-2 as XDCAM when MOV_PRESET asks for it in any letter case. The answer is 2
// for any sampling branded xdcam, whether marked here or already before, and 0 otherwise; writeMOV
// hands it to tnMovAttr::create.
std::int32_t tnGFSWriterPlugin::markXdcam(tnVS& sampling, const std::wstring& attributes) {
    namespace keys = tnAttributeKeys;
    if (sampling.isEqual(keys::kCodec, L"mpeg2") && sampling.getInt(keys::kMpegMaxGopLength, 0) > 1 &&
        tnUtils::Strings::ToUpper(ServerAttributes::GetStringValue(attributes, L"MOV_PRESET")) == L"XDCAM") {
        sampling.set(keys::kBrand, L"xdcam");
    }
    return sampling.isEqual(keys::kBrand, L"xdcam") ? 2 : 0;
}

// Failures before the try block return directly, with no movie to remove. From checkOverwrite on,
// each failed step is thrown, so that one handler logs it, removes the output and picks the code
// to return.
tnResult tnGFSWriterPlugin::writeMOV(compositionInfo& source, SrvrParam& destination, IReaderClip* host, bool initMOBs,
                                     std::uint32_t wrapper) {
    const bool mp4 = wrapper == kWrapperMp4;
    TL_WriteLog(6, module(), L"Starting transform to write %s file", mp4 ? L"MP4" : L"MOV");
    if (!m_writeComposition) m_writeComposition = std::make_shared<tnUmidLinkedComposition>(source);
    tnWriteComposition& composition = *m_writeComposition;

    if (const tnResult space = checkDiskSpace(destination); space != TN_S_OK) return space;

    const std::wstring folder = outputFolder(destination);
    // Only a negative answer stops the write, unlike the disk space check above, where anything
    // but TN_S_OK does.
    if (const tnResult made = createIntermediateFolders(folder.c_str()); made < 0) {
        TL_WriteLog(3, module(), L"Creating folder(s) on Generic File Server");
        return made;
    }

    const std::wstring attributes = destination.serverAttributes;
    const bool aac = wantsAac(attributes, mp4);
    // Depends on the AAC choice, so wantsAac has to be settled first.
    const std::uint32_t tracks =
        audioTrackCount(attributes, composition.getChannelCount(), composition.getAudioTrackCount(), aac);
    const std::int32_t fileType = audioFileType(attributes, kAudioAiff);

    tnVS sampling;
    composition.getVideoSampling(sampling);

    const auto bufferKB = ServerAttributes::GetWriteBufferSize(attributes);
    // A buffer size that is missing, zero or negative falls back to 256.
    auto essence = std::make_shared<tnEssenceFile>(
        bufferKB.isSet() && bufferKB.get() > 0 ? static_cast<std::uint32_t>(bufferKB.get()) : kDefaultWriteBufferKB,
        tnEssence::kNoFileManager);
    std::shared_ptr<tnSimpleMov> mov = tnSimpleMov::create(essence);
    // The test avoids a division by zero for a movie without sound. Eight channels over four
    // tracks give two channels per track.
    if (tracks != 0) mov->setChannelsPerTrack(composition.getChannelCount() / tracks);

    const std::wstring name = movieFileName(destination, wrapper);

    try {
        // Has to come before the movie is given its path and written: the handler below recognises
        // this refusal by its code and leaves the existing file alone.
        tnWritePlugin::checkOverwrite(destination, tn::Path::folder(folder), name);
        mov->setPath(folder.c_str(), name.c_str());
        TL_WriteLog(6, module(), L"Creating %s %s", folder, name);

        std::shared_ptr<tnMovAttr> attr;
        const tnResult described = tnMovAttr::create(composition.info(), markXdcam(sampling, attributes), attr);
        // A good result without an attribute object is a failure too. It is thrown as TN_E_FAIL,
        // since passing TN_S_OK on would make the handler return success.
        if (described != TN_S_OK || !attr)
            tnWritePlugin::throwStep(L"create mov essence", described != TN_S_OK ? described : TN_E_FAIL);
        attr->setAudioFileType(static_cast<std::uint32_t>(fileType));
        mov->setAudioTrackCount(tracks);

        const std::uint32_t bitRate = aac ? aacBitRate(attributes) : kDefaultAacBitRate;
        if (const tnResult r = mov->beginWrite(composition, attr, aac, bitRate); r != TN_S_OK) {
            tnWritePlugin::throwStep(L"create mov essence", r);
        }
        // The host is dereferenced from here on, so it must exist. By now the output has been
        // begun, and throwing instead of returning lets the handler remove it.
        if (!host) tnWritePlugin::throwStep(L"writing mov essence", TN_E_FAIL);
        if (const tnResult written = mov->writeFrames(composition, *host); written != TN_S_OK)
            tnWritePlugin::throwStep(L"writing mov essence", written);
        if (const tnResult r = mov->writeMovieHeader(); r != TN_S_OK) tnWritePlugin::throwStep(L"closing mov file", r);

        const std::wstring fileName = mov->getFileName();
        host->progressMessage(IReaderProgress::kEssenceFile, fileName, 0, false);
        const std::wstring clip = destination.dynamicPath.str() + fileName;
        host->progressMessage(IReaderProgress::kClipName, clip, 0, false);
        if (!initMOBs) host->progressMessage(IReaderProgress::kMovieInternalName, clip, 0, false);
        TL_WriteLog(6, module(), L"Successfully Wrote File");
        return TN_S_OK;
    } catch (const tnException& e) {
        tnResult code = e.code();
        // A recording that ends during the write is handed back as an error. Only code changes;
        // the two tests further down still look at the code that was thrown.
        if (code == TN_S_RECORDING_FINISHED) code = TN_E_PREMATURE_END_OF_FILE;
        // Negative codes are errors; the others are logged as a cancellation, at a less severe
        // level. The output is removed in both cases.
        if (code < 0) {
            TL_WriteLog(3, module(), L"Error while writing MOV: [%s] tnError: 0x%08x; deleting output files",
                        e.message(), static_cast<std::uint32_t>(code));
        } else {
            TL_WriteLog(6, module(), L"cancelled while writing MOV, tnError: 0x%08x; deleting output files",
                        static_cast<std::uint32_t>(code));
        }
        // A movie refused before it was created has nothing to discard: the
        // file of that name is somebody else's.
        if (e.code() != tnWritePlugin::kCannotOverwrite) mov->remove();
        // The host is tested again because a step before the null check above may have thrown.
        if (e.code() == IReaderClip::kCancelled && host) {
            host->progressMessage(IReaderProgress::kMovieCancelled, L"", 0, false);
        }
        TL_WriteLog(7, module(), L"WriteMov cleanup done");
        return code;
    }
}
