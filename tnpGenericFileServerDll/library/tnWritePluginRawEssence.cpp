/*
 * Spreads a transfer over plain files: coded video frames appended to one file, PCM audio divided
 * among WAV or AIFF files. The layout settled while initialising, files times channels per file,
 * decides how many audio files are opened, how large the interleave buffer is and which source
 * channels each file receives. Video and audio writes then append in call order, ignoring the
 * frame number. The composition object lives from initialise to finish, so buffer sizes and audio
 * writes are valid only between those two calls.
 */
#include "tnWritePluginRawEssence.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnAif.h"
#include "tnAttributeKeys.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"
#include "tnWav.h"
#include "tnWrapper.h"
#include "tnWriteComposition.h"
#include "tnWritePluginShared.h"

namespace {

constexpr const wchar_t* kRawAudioFileLayout = L"AUDIO_FILE_LAYOUT";
constexpr const wchar_t* kRawAudioFileType = L"AUDIO_FILE_TYPE";

struct RawExtension {
    const wchar_t* family;
    const wchar_t* extension;
};
// Matched exactly, case included. A family with no row here gives an empty extension, so the video
// file then carries the bare base name.
constexpr std::array<RawExtension, 4> kRawExtensions{{
    {L"dv", L".dv"},
    {L"mpeg2", L".mpg"},
    {L"dnxhd", L".dnxhd"},
    {L"mpeg4", L".264"},
}};

// The attribute's value when present, after logging it.
bool rawAttribute(const std::wstring& attributes, const wchar_t* key, std::wstring& value) {
    // A missing key leaves value untouched, so the caller must test the result before reading it.
    if (!ServerAttributes::Contains(attributes, key)) return false;
    value = ServerAttributes::GetStringValue(attributes, key);
    TL_WriteLog(6, tnLogModule().c_str(), L"Server Attribute [%s=%s]", key, value);
    return true;
}

}  // namespace

tnWritePluginRawEssence::tnWritePluginRawEssence() = default;
tnWritePluginRawEssence::~tnWritePluginRawEssence() = default;

std::wstring tnWritePluginRawEssence::videoExtension(const std::wstring& family) {
    for (const auto& row : kRawExtensions) {
        if (family == row.family) return row.extension;
    }
    return {};
}

std::wstring tnWritePluginRawEssence::layoutNotice(std::uint32_t channels, std::uint32_t files, std::uint32_t perFile,
                                                   bool wav) {
    std::wstring text = L"Writing " + std::to_wstring(channels) + L" channel" + (channels == 1 ? L"" : L"s") +
                        L" of audio into " + std::to_wstring(files) + L" ";
    if (perFile == 1) text += L"mono ";
    if (perFile == 2) text += L"stereo ";
    text += wav ? L"wav " : L"aiff ";
    text += files > 1 ? L"files" : L"file";
    // With pairs and an odd count the last file has no source for its second channel: 5 channels
    // in 3 stereo files leave the sixth slot silent.
    text += perFile == 2 && channels % 2 != 0 ? L" (last channel will be silent)." : L".";
    return text;
}

void tnWritePluginRawEssence::readLayout(const std::wstring& attributes, std::uint32_t channels) {
    // Without a layout attribute one file takes every channel. With no channels both counts stay
    // 0, which also makes the interleave buffer empty.
    if (channels != 0) {
        m_files = 1;
        m_perFile = channels;
    }
    std::wstring value;
    if (rawAttribute(attributes, kRawAudioFileLayout, value)) {
        if (value == L"MONO") {
            m_files = channels;
            m_perFile = channels != 0 ? 1 : 0;
        } else if (value == L"STEREO") {
            // Rounds up so an odd channel still gets a file: 5 channels give (5 + 1) / 2 = 3
            // files, 0 channels give none.
            m_files = (channels + 1) / 2;
            m_perFile = channels != 0 ? 2 : 0;
        } else {
            // An unknown layout is only logged; the single file set up above stays in force.
            TL_WriteLog(4, tnLogModule().c_str(), L"Invalid value for %s", kRawAudioFileLayout);
        }
    }
    if (rawAttribute(attributes, kRawAudioFileType, value)) {
        // m_wav starts out true, so AIFF files are made only on this exact value.
        if (value == L"AIFF") {
            m_wav = false;
        } else {
            TL_WriteLog(4, tnLogModule().c_str(), L"Invalid value for %s", kRawAudioFileType);
        }
    }
}

tnResult tnWritePluginRawEssence::initialise(compositionInfo& source, SrvrParam& destination) {
    TL_WriteLog(5, tnLogModule().c_str(), L"Initialising for Raw Essence Write ...");
    // Checked before any file is opened, so a refusal leaves nothing to clean up.
    if (destination.videoWrapper != kWrapper) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Inappropriate use of Raw Essence writer");
        return kUnsupportedOutput;
    }
    // The channel count matters only when there are audio tracks. Zero makes readLayout plan no
    // files and skips openAudioFiles below.
    const std::uint32_t channels = source.audioTrackCount != 0 ? source.channelCount : 0;
    // Must come before the audio files are opened and the buffer is sized, since both use the
    // counts it sets.
    readLayout(destination.serverAttributes, channels);
    TL_WriteLog(5, tnLogModule().c_str(), L"%s", layoutNotice(channels, m_files, m_perFile, m_wav));
    m_composition = std::make_unique<tnWriteComposition>(source);

    const std::wstring base = destination.file.str();
    const tn::Path folder = destination.transferFolder();
    // Without video tracks m_video stays null, which writeVideo takes as nothing to write and
    // closeOutputs skips.
    if (source.videoTrackCount != 0) {
        m_name = base;
        tnVS sampling;
        m_composition->getVideoSampling(sampling);
        const std::wstring fileName = base + videoExtension(sampling.getString(tnAttributeKeys::kFamily, L""));
        m_video = gfsWrite::createOutputFile(destination, folder, fileName, L"failed to open raw essence video file");
    }
    if (channels != 0) openAudioFiles(destination, folder);
    // Same lower limit as in commonBufferSizes, so the buffer sized here covers the number of
    // frames reported there.
    const std::uint32_t cadence = std::max<std::uint32_t>(m_composition->getAudioFrameGroup(), 1);
    // Room for one cadence over all files, silent slots included. For 1920 samples of 3 bytes and
    // 3 channels in stereo files this is 1920 * 3 * 2 * 2 = 23040 bytes, one channel more than the
    // source has. The first factor is widened so the product is worked out in size_t.
    m_interleave.assign(
        std::size_t{m_composition->getAudioSamples(cadence)} * m_composition->getBytesPerSample() * m_files * m_perFile,
        0);
    return TN_S_OK;
}

void tnWritePluginRawEssence::openAudioFiles(SrvrParam& destination, const tn::Path& folder) {
    const std::wstring base = destination.file.str();
    // Numbering starts at 1, so the first file is F_01 even when it is the only one.
    for (std::uint32_t file = 1; file <= m_files; ++file) {
        const std::wstring fileName = gfsWrite::numberedFileName(base, file, m_wav ? L".wav" : L".aiff");
        checkOverwrite(destination, folder, fileName);
        auto essence = std::make_shared<tnEssenceFile>(writeBufferKB(destination), tnEssence::kNoFileManager);
        tnResult made = TN_S_OK;
        if (m_wav) {
            auto wav = tnWavWrapper::create(essence);
            wav->setPath(folder.str().c_str(), fileName.c_str());
            // Listed before the header is written, so a file whose header fails is still known to
            // finish, which can close and delete it.
            m_audio.push_back(wav);
            made = wav->writeHeader(*m_composition, m_perFile);
        } else {
            auto aif = tnAifWrapper::create(essence);
            aif->setPath(folder.str().c_str(), fileName.c_str());
            m_audio.push_back(aif);
            made = aif->writeHeader(*m_composition, m_perFile);
        }
        if (made != TN_S_OK) throwStep(L"failed to open raw essence audio file", made);
    }
}

void tnWritePluginRawEssence::bufferSizes(BufferSizes& sizes) {
    gfsWrite::commonBufferSizes(*m_composition, sizes);
    // Replaces the common figure with the whole interleave buffer, so this must follow
    // commonBufferSizes. The audio layout set there, one block per channel, is kept because
    // writeAudio depends on it.
    sizes.audioChunkBytes = static_cast<std::uint32_t>(m_interleave.size());
    // WAV samples are little-endian (2), AIFF samples big-endian (1); writeAudio copies sample
    // bytes without swapping them.
    sizes.byteOrder = m_wav ? 2 : 1;
}

tnResult tnWritePluginRawEssence::writeVideo(std::uint32_t, const std::uint8_t* data, std::uint32_t length) {
    if (!m_video) return TN_S_OK;
    if (const tnResult written = m_video->writeBlock(data, length); written != TN_S_OK) {
        throwStep(L"writing raw essence video data", written);
    }
    return TN_S_OK;
}

tnResult tnWritePluginRawEssence::writeAudio(std::uint32_t, const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t& consumed) {
    // The whole chunk counts as taken, even when there is no audio file to write it to.
    consumed = length;
    const std::uint32_t bytes = m_composition->getBytesPerSample();
    const std::uint32_t channels = m_composition->getChannelCount();
    if (bytes == 0 || channels == 0 || m_audio.empty()) return TN_S_OK;
    // Whole samples per channel; a remainder is dropped. 11520 bytes of 2 channels at 3 bytes give
    // 1920 samples, so each channel's block is 5760 bytes.
    const std::size_t samples = length / (bytes * channels);
    const std::size_t block = samples * bytes;
    const std::size_t fileBytes = block * m_perFile;
    // Only grows, for a chunk longer than the planned cadence. The buffer may therefore be larger
    // than one file's share, and the write below passes fileBytes rather than its size.
    if (m_interleave.size() < fileBytes) m_interleave.resize(fileBytes);
    for (std::uint32_t file = 0; file < m_audio.size(); ++file) {
        std::uint8_t* out = m_interleave.data();
        for (std::size_t sample = 0; sample < samples; ++sample) {
            for (std::uint32_t n = 0; n < m_perFile; ++n, out += bytes) {
                // Files take consecutive channels: with two per file, file 1 holds channels 2 and
                // 3. Of 3 source channels, number 3 does not exist.
                const std::uint32_t channel = file * m_perFile + n;
                // The second channel of an odd stereo layout's last file is silence.
                if (channel < channels) {
                    // The input holds one block per channel, the output alternates channels sample
                    // by sample. With 5760-byte blocks of 3-byte samples, sample 10 of channel 2
                    // is read at 2 * 5760 + 30 = 11550.
                    std::memcpy(out, data + channel * block + sample * bytes, bytes);
                } else {
                    std::memset(out, 0, bytes);
                }
            }
        }
        if (const tnResult written =
                m_audio[file]->writeBlock(m_interleave.data(), static_cast<std::uint32_t>(fileBytes));
            written != TN_S_OK) {
            throwStep(L"writing raw essence audio data", written);
        }
    }
    return TN_S_OK;
}

tnResult tnWritePluginRawEssence::finish(bool success) {
    // Video and audio are closed as one set, so a failure in one file deletes them all.
    std::vector<std::shared_ptr<tnWrapper>> outputs{m_video};
    outputs.insert(outputs.end(), m_audio.begin(), m_audio.end());
    const tnResult result = gfsWrite::closeOutputs(outputs, success);
    m_video.reset();
    m_audio.clear();
    m_interleave.clear();
    m_composition.reset();
    return result;
}
