#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tnEPIBase.h"
#include "tnResult.h"
#include "tnVS.h"

class IReaderClip;
class compositionInfo;
class SrvrParam;
class tnWriteComposition;
class tnMxf;
class tnMxfComposition;
class tnMxfOP1A;
class tnMxfOp1aFileEx;

// The file server's writer (epiFactory interface 4): picks the output from the
// destination's wrapper word, writes it, then runs the destination's
// post-processing programs on the written file.
class tnGFSWriterPlugin : public tnEPIWriter {
public:
    // Wrapper words of the destination that pick an output.
    static constexpr std::uint32_t kWrapperOpAtom = 0x00000001;
    static constexpr std::uint32_t kWrapperMov = 0x00000002;
    static constexpr std::uint32_t kWrapperMpegTS = 0x00000400;
    static constexpr std::uint32_t kWrapperMpegPS = 0x00000800;
    static constexpr std::uint32_t kWrapperWav = 0x00002000;
    static constexpr std::uint32_t kWrapperRawEssence = 0x00010000;
    static constexpr std::uint32_t kWrapperGxf = 0x00080000;
    static constexpr std::uint32_t kWrapperReferenceMovie = 0x00100000;
    static constexpr std::uint32_t kWrapperMp4 = 0x00800000;
    static constexpr std::uint32_t kMxfBits = 0x0042C0C1;

    static constexpr tnResult kUnsupportedOutput = TN_E_OUTPUT_TYPE_UNSUPPORTED;
    static constexpr tnResult kGxfOverFtp = TN_E_FTP_UNSUPPORTED;
    static constexpr tnResult kFolderCreationFailed = TN_E_DEST_FOLDER;

    // Audio file types: big-endian (AIFF-style) or little-endian (WAV-style) PCM.
    static constexpr std::int32_t kAudioAiff = 1;
    static constexpr std::int32_t kAudioWav = 2;
    // MXF audio layouts and byte orders.
    static constexpr std::uint8_t kMxfMonoTracks = 32;
    static constexpr std::uint8_t kMxfStereoTracks = 64;
    static constexpr std::uint8_t kMxfLittleEndian = 2;
    static constexpr std::uint8_t kMxfBigEndian = 8;
    static constexpr std::uint32_t kDefaultAacBitRate = 256000;

    // The outputs a wrapper word picks.
    enum class Output { None, Wav, MpegTS, MpegPS, RawEssence, OpAtom, Mxf, Mov, Mp4, ReferenceMovie, Gxf };
    static Output selectOutput(std::uint32_t wrapper);

    tnGFSWriterPlugin() = default;
    ~tnGFSWriterPlugin() override;

    tnResult initMOBs(SrvrParam& destination, compositionInfo& info, std::shared_ptr<MobList> mobs,
                      IReaderClip* host) override;
    tnResult transfer(compositionInfo& source, SrvrParam& destination, IReaderClip* host) override;

    // The audio rules shared by the outputs; attributes is the destination's
    // attribute text.
    static bool hasConflictingAudioAttributes(const std::wstring& attributes);
    static std::uint32_t audioTrackCount(const std::wstring& attributes, std::uint32_t channels, std::uint32_t tracks,
                                         bool aac);
    static std::int32_t audioFileType(const std::wstring& attributes, std::int32_t defaultType);
    static std::uint8_t mxfAudioLayout(const std::wstring& attributes, const compositionInfo& source);
    static std::uint8_t mxfAudioByteOrder(const std::wstring& attributes, const compositionInfo& source);
    // Whether the destination has room for the stored write composition.
    tnResult checkDiskSpace(SrvrParam& destination);
    // Bytes the stored composition needs: frames × average frame plus its
    // audio by whole cadences (0 for no frames); none when the frame size is
    // unknown.
    std::optional<std::uint64_t> diskSpaceNeeded() const;

    // The AAC bit rate for a destination's attribute text: the first supported
    // rate not below AAC_AUDIO_BITRATE, else 256000.
    static std::uint32_t aacBitRate(const std::wstring& attributes);

    // Long-GOP MPEG-2 with MOV_PRESET "XDCAM" gets the brand "xdcam"; the
    // sample-description flavour: 2 for an xdcam brand, else 0.
    static std::int32_t markXdcam(tnVS& sampling, const std::wstring& attributes);

    // The self-contained QuickTime (wrapper 0x2) or MP4 (0x800000) output.
    tnResult writeMOV(compositionInfo& source, SrvrParam& destination, IReaderClip* host, bool initMOBs,
                      std::uint32_t wrapper);
    // The reference movie with separate video and WAV/AIFF essence files
    // (wrapper 0x100000). Replaces the stored write composition.
    tnResult writeReferenceMovie(compositionInfo& source, SrvrParam& destination, IReaderClip* host, bool initMOBs);

    // The one-MXF-file output (any MXF bit but the OP-Atom word 0x1 alone),
    // tnGFSWriterMxf.cpp.
    tnResult writeMXF(compositionInfo& source, SrvrParam& destination, IReaderClip* host, bool initMOBs);
    // What the MXF output writes, chosen before the file is made from the
    // wrapper word, MXF_PRESET and the source: the writer, its flags word,
    // the closed header, KAG, AS-11 mode and, for XDCAM through the plain
    // writer, the channels to write (0: unchanged).
    enum class MxfWriter { Plain, Legacy, XdcamStyle };
    struct MxfChoice {
        MxfWriter writer = MxfWriter::Plain;
        std::uint64_t wrapFlags = 0;
        bool closedHeader = false;
        std::uint32_t kag = 512;
        std::int32_t as11Mode = 0;
        std::uint32_t outputChannels = 0;
    };
    static constexpr tnResult kMxfDppUnsuitable = TN_E_OUTPUT_TYPE_UNSUPPORTED;
    static constexpr tnResult kMxfConflictingAudio = TN_E_INVALID_PARAMETERS;
    static constexpr tnResult kCaptionLegacyMxf = TN_E_SCC_LEGACY_MXF;
    static constexpr tnResult kCaptionNoAncTrack = TN_E_SCC_NO_ANC_TRACK;
    // Throws tnException kMxfDppUnsuitable for an AS-11 choice the source
    // cannot meet; kUnsupportedOutput in result for MXF bits that name no
    // writer (only among 0x1, 0x4000 and 0x8000).
    static MxfChoice chooseMxfWriter(const std::wstring& attributes, std::uint32_t wrapper,
                                     const compositionInfo& source, tnResult& result);
    // The MXF file's name: file + ".mxf", or file alone with
    // SEACHANGE_NO_FILE_EXTENSION.
    static std::wstring mxfFileName(const SrvrParam& destination);

    // The name of the QuickTime or MP4 file written: movieName for a sequence
    // archive (type 22), else file; ".mp4" for the MP4 word, else ".mov".
    static std::wstring movieFileName(const SrvrParam& destination, std::uint32_t wrapper);
    // The name with the extension, unless it ends with it already (any case).
    static std::wstring withExtension(const std::wstring& name, const std::wstring& extension);
    // The destination's folder: \\host\path\ (path alone without a host).
    static std::wstring outputFolder(const SrvrParam& destination);

    // Runs the destination's POST_PROCESS programs, in key order, on the
    // written file (outputName in the destination's folder) after a write
    // whose result is 0; gives the last program's result, else writeResult.
    virtual tnResult postProcess(SrvrParam& destination, IReaderClip* host, const std::wstring& outputName,
                                 tnResult writeResult);

    const std::shared_ptr<tnWriteComposition>& writeComposition() const { return m_writeComposition; }
    void setWriteComposition(std::shared_ptr<tnWriteComposition> composition) {
        m_writeComposition = std::move(composition);
    }

    // Where the post-processing programs come from: "plugins" beside the
    // running program unless set (tests).
    void setPluginFolder(std::filesystem::path folder) { m_pluginFolder = std::move(folder); }

private:
    // The MXF writer made for one output: the plain one or a spine one.
    struct MxfOutput {
        MxfChoice choice;
        std::shared_ptr<tnMxfOP1A> plain;
        std::shared_ptr<tnMxfOp1aFileEx> spine;
        std::shared_ptr<tnMxf> wrapper;
    };
    tnResult attachCaptionProcessors(MxfOutput& out, tnMxfComposition& composition, const std::wstring& attributes,
                                     const std::wstring& name);
    tnResult runMxfWrite(MxfOutput& out, tnMxfComposition& composition, SrvrParam& destination, IReaderClip* host,
                         bool initMOBs);
    static tnResult beginMxf(MxfOutput& out, tnMxfComposition& composition, const std::wstring& attributes);

    std::shared_ptr<tnWriteComposition> m_writeComposition;
    std::filesystem::path m_pluginFolder;
    bool m_initMOBs = false;
};
