#pragma once

#include <cstdint>
#include <memory>

#include "tnMxfWriters.h"

// The OP-Atom writers: one file per track, the picture or one sound channel,
// each holding a single clip-wrapped element of all its frames or samples.
// Every file's material package lists all tracks of the output, so that any
// one file names its siblings. The caller gives each writer its file (and a
// sound writer its channel), calls init, write for the bytes, and close.
class tnMxfOp1aAtomFileBase : public tnMxfOp1aSpineFile {
public:
    static constexpr tnResult kCannotReposition = TN_E_BER_LENGTH_ENCODE;

    explicit tnMxfOp1aAtomFileBase(std::shared_ptr<tnEssence> essence);
    // The OP-Atom model, clip-wrapped labels and one sound descriptor per
    // channel, then the spine set-up.
    tnResult init(tnMxfComposition& composition, std::uint64_t wrapFlags) override;
    virtual tnResult write(const std::uint8_t* bytes, std::uint32_t count);
    // A shorter element than announced has its length and the header's
    // durations corrected first.
    tnResult close(bool writeFailed);
    std::pair<bool, bool> footerLayout() const override { return {false, false}; }
    std::uint64_t announcedLength() const { return m_announced; }
    std::uint64_t bytesWritten() const { return m_written; }

protected:
    // The material package every file of the output shares.
    void addMaterialPackage(tnMxfComposition& composition);
    // Edit units the bytes written make, for the corrected durations.
    virtual std::uint64_t framesWritten() const = 0;
    // The same in the index's edit units: frames, or samples of sound.
    virtual std::uint64_t indexUnitsWritten() const = 0;
    virtual const tnUL& elementKey() const = 0;
    virtual void correctContainerDuration(std::uint64_t frames) = 0;

    std::uint64_t m_rate = 0;
    std::uint64_t m_frames = 0;
    std::uint64_t m_announced = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_lengthAt = 0;
    bool m_started = false;
};

class tnMxfOp1aAtomVideoFile : public tnMxfOp1aAtomFileBase {
public:
    using tnMxfOp1aAtomFileBase::tnMxfOp1aAtomFileBase;
    static std::shared_ptr<tnMxfOp1aAtomVideoFile> create(std::shared_ptr<tnEssence> essence);
    tnResult buildHeaderModel(tnMxfComposition& composition) override;
    // One frame: a frame shorter than the index's edit-unit size is padded
    // with zeros, so that the constant-size index stays true.
    tnResult write(const std::uint8_t* bytes, std::uint32_t count) override;

protected:
    std::uint64_t framesWritten() const override;
    std::uint64_t indexUnitsWritten() const override { return framesWritten(); }
    const tnUL& elementKey() const override { return *m_pictureKey; }
    void correctContainerDuration(std::uint64_t frames) override;

private:
    std::uint32_t m_frameBytes = 0;
};

class tnMxfOp1aAtomAudioFile : public tnMxfOp1aAtomFileBase {
public:
    tnMxfOp1aAtomAudioFile(std::shared_ptr<tnEssence> essence, std::uint32_t channel);
    static std::shared_ptr<tnMxfOp1aAtomAudioFile> create(std::shared_ptr<tnEssence> essence, std::uint32_t channel);
    tnResult buildHeaderModel(tnMxfComposition& composition) override;

protected:
    std::uint64_t framesWritten() const override;
    std::uint64_t indexUnitsWritten() const override;
    const tnUL& elementKey() const override { return *m_soundKey; }
    void correctContainerDuration(std::uint64_t frames) override;

private:
    std::uint32_t m_channel;
    std::uint32_t m_bytesPerSample = 0;
};
