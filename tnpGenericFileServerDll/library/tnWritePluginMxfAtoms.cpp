/*
 * Writes a composition as a set of separate MXF files, one for the picture and one for each sound
 * channel. initialise checks the request, makes the package identifiers and opens every file
 * through openEssence, which also records it in m_essences. The write calls then pass picture data
 * straight on and split sound data by channel. finish closes the set and uses that record to
 * delete all of it if anything failed.
 */
#include "tnWritePluginMxfAtoms.h"

#include "MobList.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"
#include "tnMxfComposition.h"
#include "tnMxfOp1aAtom.h"
#include "tnWritePluginShared.h"

tnWritePluginMxfAtoms::tnWritePluginMxfAtoms() = default;
tnWritePluginMxfAtoms::~tnWritePluginMxfAtoms() = default;

std::shared_ptr<tnEssence> tnWritePluginMxfAtoms::openEssence(SrvrParam& destination, const tn::Path& folder,
                                                              const std::wstring& file) {
    // The overwrite check comes before the essence for the same path is created.
    checkOverwrite(destination, folder, file);
    auto essence = std::make_shared<tnEssenceFile>(writeBufferKB(destination), tnEssence::kNoFileManager);
    essence->setPath(folder + tn::Path::file(file));
    // Recorded before the file's writer is initialised, so finish can also remove a file whose
    // opening failed halfway.
    m_essences.push_back(essence);
    return essence;
}

tnResult tnWritePluginMxfAtoms::initialise(compositionInfo& source, SrvrParam& destination) {
    namespace keys = tnAttributeKeys;
    TL_WriteLog(5, tnLogModule().c_str(), L"Initialising for MXF Atom Write ...");
    if (destination.videoWrapper != kWrapper && destination.videoWrapper != kWrapperAlternative) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Inappropriate use of MXF Atom writer");
        return kUnsupportedOutput;
    }
    // A composition without video samplings gets an empty one, which passes the MPEG-2 test below.
    const tnVS sampling = source.videoSamplings.empty() ? tnVS() : source.videoSamplings.front();
    if (sampling.isEqual(keys::kFamily, L"mpeg2") && !sampling.isEqual(keys::kBrand, L"imx")) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported Video Type for Generic MXF Atoms");
        return kUnsupportedVideo;
    }
    const std::wstring base = destination.file.str();
    // This changes the caller's composition, and must come before m_composition is built from it.
    if (source.name.empty()) source.name = base;
    m_composition = std::make_unique<tnMxfComposition>(source, m_host);
    auto mobs = std::make_shared<MobList>();
    // The identifiers are made once, before any file is initialised, as all the files are set up
    // from this one composition.
    if (const tnResult made = m_composition->makePackageIds(&mobs); made != TN_S_OK) {
        throwStep(L"failed to make the MXF package identifiers", made);
    }
    m_name = base;
    const tn::Path folder = destination.transferFolder();

    m_video = tnMxfOp1aAtomVideoFile::create(openEssence(destination, folder, base + L".mxf"));
    if (const tnResult opened = m_video->init(*m_composition, kWrapFlags); opened != TN_S_OK) {
        throwStep(L"failed to open Video MXF Atom file", opened);
    }
    // Without audio tracks the count is zero, and only the picture file is made.
    m_channels = source.audioTrackCount != 0 ? m_composition->getChannelCount() : 0;
    for (std::uint32_t channel = 1; channel <= m_channels; ++channel) {
        auto essence = openEssence(destination, folder, gfsWrite::numberedFileName(base, channel, L".mxf"));
        // File names count channels from 1, while the writer takes an index from 0.
        m_audio.push_back(tnMxfOp1aAtomAudioFile::create(essence, channel - 1));
        if (const tnResult opened = m_audio.back()->init(*m_composition, kWrapFlags); opened != TN_S_OK) {
            throwStep(L"failed to open Audio MXF Atom file", opened);
        }
    }
    return TN_S_OK;
}

void tnWritePluginMxfAtoms::bufferSizes(BufferSizes& sizes) { gfsWrite::commonBufferSizes(*m_composition, sizes); }

tnResult tnWritePluginMxfAtoms::writeVideo(std::uint32_t, const std::uint8_t* data, std::uint32_t length) {
    if (const tnResult written = m_video->write(data, length); written != TN_S_OK) {
        throwStep(L"writing Video MXF Atom essence data", written);
    }
    return TN_S_OK;
}

tnResult tnWritePluginMxfAtoms::writeAudio(std::uint32_t, const std::uint8_t* data, std::uint32_t length,
                                           std::uint32_t& consumed) {
    consumed = length;
    const std::uint32_t bytes = m_composition->getBytesPerSample();
    if (bytes == 0 || m_channels == 0) return TN_S_OK;
    // Bytes for one channel, rounded down to whole samples. With 3 bytes a sample and 2 channels,
    // 11520 bytes give 1920 samples and a block of 5760, so the second channel starts at offset
    // 5760.
    const std::uint32_t block = bytes * (length / (bytes * m_channels));
    for (std::uint32_t channel = 0; channel < m_audio.size(); ++channel) {
        if (const tnResult written = m_audio[channel]->write(data + channel * block, block); written != TN_S_OK) {
            throwStep(L"writing Audio MXF Atom essence data", written);
        }
    }
    return TN_S_OK;
}

tnResult tnWritePluginMxfAtoms::finish(bool success) {
    // Every file of the set is finished; one that cannot be (its length or
    // footer not written) discards the whole set, so that no part of an
    // unfinished output is left looking complete.
    tnResult result = TN_S_OK;
    auto finishOne = [&](tnMxfOp1aAtomFileBase& file) {
        const tnResult closed = file.close(!success);
        // Only the first failure is kept, and the remaining files are still closed. When the
        // caller already reports failure, closing errors are ignored and TN_S_OK is returned.
        if (success && tnFailed(closed) && result == TN_S_OK) result = closed;
    };
    // There is no picture writer if initialise stopped early.
    if (m_video) finishOne(*m_video);
    for (const auto& audio : m_audio) finishOne(*audio);
    if (!success || result != TN_S_OK) {
        // Removal waits until every file has been closed.
        for (const auto& essence : m_essences) essence->remove();
    }
    m_video.reset();
    m_audio.clear();
    m_essences.clear();
    m_composition.reset();
    return result;
}
