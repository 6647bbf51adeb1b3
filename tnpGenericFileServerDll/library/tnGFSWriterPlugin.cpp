/*
 * Picks an output format from the destination's wrapper word, hands the write to the matching
 * writer and, when a write succeeds and gives a file name, runs post-processing on that file. The
 * path runs through transfer: selectOutput turns the word into a case, and an empty name or a
 * result other than TN_S_OK ends the job before postProcess. Calling initMOBs matters only before
 * transfer, because it just sets a flag that transfer passes on to the writers. The remaining
 * functions turn the destination's attribute text and the stored write composition into audio
 * settings, an AAC rate and a disk space figure.
 */
#include "tnGFSWriterPlugin.h"

#include <array>

#include "NetworkShareConnection.h"
#include "ProfileWritePlugin.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnBaseComposition.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnVersion.h"
#include "tnVideoSamplingHelper.h"
#include "tnWriteComposition.h"
#include "tnWritePluginMpegPS.h"
#include "tnWritePluginMpegTS.h"
#include "tnWritePluginMxfAtoms.h"
#include "tnWritePluginRawEssence.h"
#include "tnWritePluginWav.h"

namespace {

// Keys looked up in the destination's attribute text. The functions below test the two KEEP_ keys
// for presence only, whatever value they carry; the other keys also have their value read.
constexpr const wchar_t* kAudioFileLayout = L"AUDIO_FILE_LAYOUT";
constexpr const wchar_t* kKeepSrcAudioLayout = L"KEEP_SRC_AUDIO_LAYOUT";
constexpr const wchar_t* kAudioFileType = L"AUDIO_FILE_TYPE";
constexpr const wchar_t* kKeepSrcAudioEndian = L"KEEP_SRC_AUDIO_ENDIAN";
constexpr const wchar_t* kMxfPreset = L"MXF_PRESET";
constexpr const wchar_t* kAacAudioBitrate = L"AAC_AUDIO_BITRATE";

using Output = tnGFSWriterPlugin::Output;

// Exact words first, so that 0x1 alone is OP-Atom and not one MXF file.
struct ExactWrapper {
    std::uint32_t word;
    Output output;
};
// A row matches the whole word, so one extra bit defeats it: 0x401 is not MPEG-TS but falls
// through to the MXF test because of its 0x1 bit.
constexpr std::array<ExactWrapper, 5> kExactBeforeMxf{{
    {tnGFSWriterPlugin::kWrapperWav, Output::Wav},
    {tnGFSWriterPlugin::kWrapperMpegTS, Output::MpegTS},
    {tnGFSWriterPlugin::kWrapperMpegPS, Output::MpegPS},
    {tnGFSWriterPlugin::kWrapperRawEssence, Output::RawEssence},
    {tnGFSWriterPlugin::kWrapperOpAtom, Output::OpAtom},
}};
// None of these words shares a bit with kMxfBits, so they survive the mask test that runs before
// them. A new row that did share one would never be reached here.
constexpr std::array<ExactWrapper, 4> kExactAfterMxf{{
    {tnGFSWriterPlugin::kWrapperMov, Output::Mov},
    {tnGFSWriterPlugin::kWrapperMp4, Output::Mp4},
    {tnGFSWriterPlugin::kWrapperReferenceMovie, Output::ReferenceMovie},
    {tnGFSWriterPlugin::kWrapperGxf, Output::Gxf},
}};

// Must stay in ascending order: aacBitRate takes the first entry that is not below the request.
constexpr std::array<std::uint32_t, 14> kAacBitRates{32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                                     128000, 160000, 192000, 224000, 256000, 320000, 384000};

// Makes attribute values case-insensitive, so callers must compare the result with upper-case
// literals.
std::wstring upperValue(const std::wstring& attributes, const wchar_t* key) {
    return tnUtils::Strings::ToUpper(ServerAttributes::GetStringValue(attributes, key));
}

const wchar_t* module() {
    // Static storage keeps the text alive after the return, so the pointer handed to the log calls
    // stays valid.
    static const std::wstring name = tnLogModule();
    return name.c_str();
}

// The outputs of the small write plug-ins, all driven by the one write loop;
// the plug-in names the file it wrote.
template <class Plugin>
tnResult writeThroughPlugin(compositionInfo& source, SrvrParam& destination, IReaderClip* host, bool initMOBs,
                            std::wstring& outputName) {
    Plugin plugin;
    const tnResult result = tnWritePlugin::transfer(plugin, source, destination, host, initMOBs ? 1 : 0);
    // The name is taken even after a failed write; transfer checks the result before it uses the
    // name.
    outputName = plugin.name();
    return result;
}

}  // namespace

tnGFSWriterPlugin::~tnGFSWriterPlugin() = default;

tnGFSWriterPlugin::Output tnGFSWriterPlugin::selectOutput(std::uint32_t wrapper) {
    for (const auto& row : kExactBeforeMxf) {
        if (wrapper == row.word) return row.output;
    }
    // One MXF bit is enough, whatever else is set: 0x3 gives Mxf because it contains 0x1 and
    // equals no exact word, while 0x402 has no MXF bit, matches no row and ends as None.
    if ((wrapper & kMxfBits) != 0) return Output::Mxf;
    for (const auto& row : kExactAfterMxf) {
        if (wrapper == row.word) return row.output;
    }
    return Output::None;
}

tnResult tnGFSWriterPlugin::initMOBs(SrvrParam&, compositionInfo&, std::shared_ptr<MobList>, IReaderClip*) {
    // The writers take the sub-clip's identifiers from its description.
    m_initMOBs = true;
    return TN_S_OK;
}

// Only the tail of the name is lowered for the comparison, so the extension must be passed in
// lower case with its dot; "Promo.MOV" then keeps its own spelling. The size test comes first
// because the unsigned subtraction would wrap for a shorter name.
std::wstring tnGFSWriterPlugin::withExtension(const std::wstring& name, const std::wstring& extension) {
    // A name given with the writer's own extension ("promo.mov") keeps it
    // once: never "promo.mov.mov".
    const bool ends = name.size() > extension.size() &&
                      tnUtils::Strings::ToLower(name.substr(name.size() - extension.size())) == extension;
    return ends ? name : name + extension;
}

std::wstring tnGFSWriterPlugin::movieFileName(const SrvrParam& destination, std::uint32_t wrapper) {
    // A sequence archive names its movie by the movie, not by the clip.
    const std::wstring base =
        destination.eSrvrType == SRVR_SEQUENCE_ARCHIVE ? destination.movieName.str() : destination.file.str();
    return withExtension(base, wrapper == kWrapperMp4 ? L".mp4" : L".mov");
}

std::wstring tnGFSWriterPlugin::outputFolder(const SrvrParam& destination) {
    return destination.transferFolder().str();
}

tnResult tnGFSWriterPlugin::transfer(compositionInfo& source, SrvrParam& destination, IReaderClip* host) {
    TL_WriteLog(5, module(), L"DLL version %s", tnVersion::kWideText);
    const std::uint32_t wrapper = destination.videoWrapper;
    tnResult result = TN_S_OK;
    std::wstring outputName;
    switch (selectOutput(wrapper)) {
        case Output::Mov:
        case Output::Mp4:
            result = writeMOV(source, destination, host, m_initMOBs, wrapper);
            // Worked out from the same destination and wrapper that writeMOV received, so it has
            // to agree with the name that writer gives its file.
            outputName = movieFileName(destination, wrapper);
            break;
        case Output::Mxf:
            result = writeMXF(source, destination, host, m_initMOBs);
            // The name actually written, with or without its extension.
            outputName = mxfFileName(destination);
            break;
        // outputName stays empty in this case, and that is what skips postProcess after the
        // switch.
        case Output::ReferenceMovie:
            // Its essence files are several; no post-processing runs on them.
            result = writeReferenceMovie(source, destination, host, m_initMOBs);
            break;
        case Output::Wav:
            result = writeThroughPlugin<tnWritePluginWav>(source, destination, host, m_initMOBs, outputName);
            break;
        case Output::MpegTS:
            result = writeThroughPlugin<tnWritePluginMpegTS>(source, destination, host, m_initMOBs, outputName);
            break;
        case Output::MpegPS:
            result = writeThroughPlugin<tnWritePluginMpegPS>(source, destination, host, m_initMOBs, outputName);
            break;
        case Output::RawEssence:
            result = writeThroughPlugin<tnWritePluginRawEssence>(source, destination, host, m_initMOBs, outputName);
            break;
        case Output::OpAtom:
            result = writeThroughPlugin<tnWritePluginMxfAtoms>(source, destination, host, m_initMOBs, outputName);
            break;
        // Both ways out of this case bypass the common ending: FTP throws instead of returning a
        // code, before a writer is made, and other transports return the GXF writer's result
        // directly.
        case Output::Gxf:
            if (destination.transportType == TRANSPORT_FTP) {
                TN_THROW(tnException, L"GenericFileServer does not support writing GXF files over FTP", kGxfOverFtp);
            }
            // The GXF writer tells the host of its file and deletes a failed one itself.
            return ProfileWritePlugin().transfer(source, destination, host);
        case Output::None:
            TL_WriteLog(3, module(), L"Unsupported outputType %d", static_cast<std::int32_t>(wrapper));
            return kUnsupportedOutput;
    }
    // Only a complete write is handed on: a cancel (0x00E08005) leaves no file.
    if (outputName.empty() || result != TN_S_OK) return result;
    // The write's result is TN_S_OK at this point, so a post-processing program that fails turns
    // the whole transfer into a failure.
    return postProcess(destination, host, outputName, result);
}

// Tests presence, not values: keeping a source property and setting the same property contradict
// each other even if the values would agree. The first pair found is logged and ends the search.
bool tnGFSWriterPlugin::hasConflictingAudioAttributes(const std::wstring& attributes) {
    static constexpr std::array<std::pair<const wchar_t*, const wchar_t*>, 2> kPairs{{
        {kKeepSrcAudioLayout, kAudioFileLayout},
        {kKeepSrcAudioEndian, kAudioFileType},
    }};
    for (const auto& [keep, set] : kPairs) {
        if (ServerAttributes::Contains(attributes, keep) && ServerAttributes::Contains(attributes, set)) {
            TL_WriteLog(3, module(), L"Conflicting Server Attributes (%s) and (%s)", keep, set);
            return true;
        }
    }
    return false;
}

std::uint32_t tnGFSWriterPlugin::audioTrackCount(const std::wstring& attributes, std::uint32_t channels,
                                                 std::uint32_t tracks, bool aac) {
    // Default without attributes: AAC keeps the source's track count, other audio goes into a
    // single track, and no channels means no track.
    std::uint32_t count = aac ? tracks : (channels != 0 ? 1 : 0);
    // A layout key shuts out KEEP_SRC_AUDIO_LAYOUT even when its value is neither STEREO nor MONO;
    // the default count then stands.
    if (ServerAttributes::Contains(attributes, kAudioFileLayout)) {
        const std::wstring layout = upperValue(attributes, kAudioFileLayout);
        if (layout == L"STEREO" || layout == L"MONO") {
            // Eight channels give four stereo tracks or eight mono ones, however the source
            // grouped them.
            count = layout == L"STEREO" ? channels / 2 : channels;
            TL_WriteLog(6, module(), L"Server attribute \"%s\" forcing %d audio tracks", layout,
                        static_cast<std::int32_t>(count));
        }
    } else if (ServerAttributes::Contains(attributes, kKeepSrcAudioLayout)) {
        count = tracks;
        TL_WriteLog(6, module(), L"Server attribute \"KEEP_SRC_AUDIO_LAYOUT\" forcing %d audio tracks",
                    static_cast<std::int32_t>(count));
    }
    return count;
}

// An unrecognised value counts as no value, so the caller's default applies in both cases.
std::int32_t tnGFSWriterPlugin::audioFileType(const std::wstring& attributes, std::int32_t defaultType) {
    if (!ServerAttributes::Contains(attributes, kAudioFileType)) return defaultType;
    const std::wstring type = upperValue(attributes, kAudioFileType);
    if (type == L"AIFF") return kAudioAiff;
    if (type == L"WAV") return kAudioWav;
    return defaultType;
}

std::uint8_t tnGFSWriterPlugin::mxfAudioLayout(const std::wstring& attributes, const compositionInfo& source) {
    const bool layoutSet = ServerAttributes::Contains(attributes, kAudioFileLayout);
    const std::wstring layout = upperValue(attributes, kAudioFileLayout);
    // This first choice is what a source without channels or tracks gets; it also keeps the
    // divisions by tracks below from being reached with zero.
    std::uint8_t result = layoutSet && layout == L"MONO" ? kMxfMonoTracks : kMxfStereoTracks;
    const std::uint32_t channels = source.channelCount;
    const std::uint32_t tracks = source.audioTrackCount;
    if (channels == 0 || tracks == 0) return result;
    if (ServerAttributes::Contains(attributes, kKeepSrcAudioLayout)) {
        std::wstring groups;
        std::uint32_t channel = 1;
        for (std::uint32_t track = 0; track < tracks; ++track) {
            groups += L"[";
            // Used for the log only. The channel number runs on across tracks, so four channels in
            // two tracks read "[A1A2] [A3A4]".
            for (std::uint32_t n = 0; n < channels / tracks; ++n) groups += L"A" + std::to_wstring(channel++);
            groups += L"] ";
        }
        TL_WriteLog(6, module(), L"Keeping source clip's audio track layout : %s", groups);
        // Eight channels in eight tracks are mono and in four tracks stereo; eight in two tracks
        // fit neither layout and give 0.
        result = channels == tracks ? kMxfMonoTracks : (channels == 2 * tracks ? kMxfStereoTracks : 0);
    } else if (ServerAttributes::GetStringValue(attributes, kMxfPreset) == L"XDCAM") {
        result = kMxfMonoTracks;
    }
    // Comes last so that an explicit STEREO or MONO overrides both the kept source layout and the
    // preset.
    if (layoutSet) {
        if (layout == L"STEREO") result = kMxfStereoTracks;
        if (layout == L"MONO") result = kMxfMonoTracks;
    }
    return result;
}

std::uint8_t tnGFSWriterPlugin::mxfAudioByteOrder(const std::wstring& attributes, const compositionInfo& source) {
    // Little-endian is the answer unless the source has audio and the destination asks to keep its
    // byte order.
    if (source.channelCount == 0 || source.audioTrackCount == 0 ||
        !ServerAttributes::Contains(attributes, kKeepSrcAudioEndian)) {
        return kMxfLittleEndian;
    }
    const bool big = source.byteOrder == 1;
    TL_WriteLog(6, module(), L"Keeping source clip's audio byte order : %s",
                big ? L"Big Endian / AIFF" : L"Little Endian / WAV");
    return big ? kMxfBigEndian : kMxfLittleEndian;
}

// An empty optional means the size cannot be worked out, which checkDiskSpace treats as failure; 0
// is a real answer and lets the check go on.
std::optional<std::uint64_t> tnGFSWriterPlugin::diskSpaceNeeded() const {
    if (!m_writeComposition) return std::nullopt;
    const tnWriteComposition& composition = *m_writeComposition;
    const std::uint64_t frames = composition.getDuration();
    if (frames >= tnBaseComposition::kUnknownDuration) {
        // An endless read's length is no size: nothing is known to need room.
        TL_WriteLog(5, module(), L"The source's length is not known: no free disk space is counted on for it");
        return 0;
    }
    std::uint64_t videoBytes = 0;
    tnVS sampling;
    if (composition.getVideoTrackCount() != 0 && composition.getVideoSampling(sampling)) {
        videoBytes = tnVideoSamplingHelper::frameBytes(sampling, composition.getFrameRate());
    }
    // A composition without video ends here too, so audio alone never yields a size.
    if (videoBytes == 0) return std::nullopt;
    const std::uint32_t cadence = composition.getAudioFrameGroup();
    std::uint64_t audioBytes = 0;
    // Also catches a group of 0, which would otherwise divide by zero below.
    if (cadence <= 1) {
        audioBytes = frames * composition.getAudioBytes(1);
    } else {
        // Audio per frame can be uneven: at 48 kHz and 29.97 frames per second, five frames hold
        // 8008 samples. Whole groups are therefore counted first and the rest separately: 12
        // frames in groups of 5 are two groups plus 2 frames. The cast makes the product 64-bit.
        audioBytes = static_cast<std::uint64_t>(composition.getAudioBytes(cadence)) * (frames / cadence) +
                     composition.getAudioBytes(static_cast<std::uint32_t>(frames % cadence));
    }
    return frames * videoBytes + audioBytes;
}

tnResult tnGFSWriterPlugin::checkDiskSpace(SrvrParam& destination) {
    const std::optional<std::uint64_t> needed = diskSpaceNeeded();
    if (!needed) {
        TL_WriteLog(3, module(), L"Could not determine available disk-space on destination, don't know avg frame size");
        return TN_E_FAIL;
    }
    const tnResult answer = tnUtils::Storage::CheckForDiskSpace(&destination, *needed);
    // Only negative answers are errors and pass through unchanged; other success codes are folded
    // into TN_S_OK.
    return answer < 0 ? answer : TN_S_OK;
}

std::uint32_t tnGFSWriterPlugin::aacBitRate(const std::wstring& attributes) {
    if (!ServerAttributes::Contains(attributes, kAacAudioBitrate)) return kDefaultAacBitRate;
    // Text that is no number asks for the lowest rate.
    const std::int64_t requested = ServerAttributes::GetIntValue(attributes, kAacAudioBitrate, 0);
    // Rounds up to a supported rate: 100000 becomes 112000, and zero or a negative number becomes
    // 32000.
    for (const std::uint32_t rate : kAacBitRates) {
        if (rate >= requested) {
            TL_WriteLog(6, module(), L"Setting AAC audio encoding bit rate %d", static_cast<std::int32_t>(rate));
            return rate;
        }
    }
    // Reached only above 384000, so a request for 400000 gets the 256000 default and not the
    // highest rate.
    TL_WriteLog(6, module(), L"Setting default AAC audio encoding bit rate %d",
                static_cast<std::int32_t>(kDefaultAacBitRate));
    return kDefaultAacBitRate;
}
