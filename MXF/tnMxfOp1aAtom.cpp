// The OP-Atom writers: the shared material package, each file's own file
// package and constant-size index, the single clip-wrapped element with its
// 9-byte length, and its correction when fewer bytes came than announced.
#include "tnMxfOp1aAtom.h"

#include <array>
#include <vector>

#include "KLVWriter.h"
#include "TolvernLog.h"
#include "tnLogModule.h"
#include "tnMxfAttr.h"
#include "tnMxfComposition.h"
#include "tnMxfParser.h"

namespace {

// Rates are packed with the numerator in the high 32 bits and the denominator in the low 32, so
// this is 48000/1.
constexpr std::uint64_t kSampleRate = 48000ull << 32 | 1;

// Rounds the rate up to a whole number of frames per second for the timecode: 30000/1001 gives
// (30000 + 1000) / 1001 = 30, and 25/1 stays 25. A zero in either half gives 0 instead of a
// division by zero.
std::uint16_t roundedBase(std::uint64_t rate) {
    const auto numerator = static_cast<std::uint32_t>(rate >> 32);
    const auto denominator = static_cast<std::uint32_t>(rate & 0xFFFFFFFF);
    if (numerator == 0 || denominator == 0) return 0;
    return static_cast<std::uint16_t>((numerator + denominator - 1) / denominator);
}

// Multiplies before dividing, so the total is rounded down only once: at 30000/1001 one frame
// gives 1601 samples, but five give exactly 8008, not 5 × 1601 = 8005. A zero numerator gives 0.
std::uint64_t samplesOf(std::uint64_t frames, std::uint64_t rate) {
    const auto numerator = rate >> 32;
    return numerator ? frames * (rate & 0xFFFFFFFF) * 48000 / numerator : 0;
}

std::wstring soundName(std::uint32_t number) { return L"Sound (A" + std::to_wstring(number) + L")"; }

}  // namespace

tnMxfOp1aAtomFileBase::tnMxfOp1aAtomFileBase(std::shared_ptr<tnEssence> essence)
    : tnMxfOp1aSpineFile(std::move(essence), false) {
    videoFrameWrapping = false;
    audioFrameWrapping = false;
    m_kagSize = 1;
}

// The parser must be started first, since the header model is built in it. The rate and frame
// count are also set before the spine set-up, because buildHeaderModel derives durations and the
// announced length from them.
tnResult tnMxfOp1aAtomFileBase::init(tnMxfComposition& composition, std::uint64_t wrapFlags) {
    if (const tnResult started = startParser(tnMxfParser::kOpAtom); tnFailed(started)) return started;
    m_rate = mxfEditRate(composition.videoFrameRate());
    m_frames = composition.frameCount();
    // One sound descriptor per channel: each sound file holds one.
    const std::uint64_t flags = (wrapFlags & ~tnMxf::kPairTracks) | tnMxf::kMonoTracks;
    return tnMxfOp1aSpineFile::init(composition, flags);
}

// Track numbering is shared with the file packages: 1 is timecode, 2 the picture, and channel i,
// counted from 1, gets i + 2. Sound starts at 3 even when there is no picture. Both
// buildHeaderModel methods use the same ids and UMIDs, so a change here must be made there too.
void tnMxfOp1aAtomFileBase::addMaterialPackage(tnMxfComposition& composition) {
    tnMxfParser& model = *currentParser();
    model.addIdentification();
    const std::wstring name = composition.firstFixedText();
    tnUID* material = model.addMaterialPackage(keepUmid(&composition.materialPackageUmid()), name.c_str());
    const EFrameRate rate = composition.videoFrameRate();
    const std::uint8_t drop = rate == TN_FR_29_97 || rate == TN_FR_59_94 ? 1 : 0;
    model.addTimecodeSegment(model.addTrack(material, 1, 1, 0, 2, m_rate, L"Timecode"), m_frames,
                             composition.startTimecode().toFrames(), roundedBase(m_rate), drop);
    const auto& pictures = composition.videoUmids();
    if (composition.videoTrackCount() != 0) {
        tnUMID* picture = keepUmid(pictures.empty() ? &composition.noSourceUmid() : pictures.front().get());
        model.addSourceClip(model.addTrack(material, 2, 1, 0, 3, m_rate, L"Picture (V1)"), 3, m_frames, m_rate, picture,
                            2, false);
    }
    const auto& sounds = composition.audioUmids();
    for (std::uint32_t i = 1; i <= composition.outputChannelCount(); ++i) {
        tnUMID* sound = keepUmid(i <= sounds.size() ? sounds[i - 1].get() : &composition.noSourceUmid());
        model.addSourceClip(model.addTrack(material, i + 2, i, 0, 4, kSampleRate, soundName(i).c_str()), 4, m_frames,
                            m_rate, sound, i + 2, true);
    }
}

// The first call, even one of zero bytes, puts the 16-byte key and the announced length ahead of
// the data. Only the bytes passed in are counted in m_written, so it compares directly with
// m_announced.
tnResult tnMxfOp1aAtomFileBase::write(const std::uint8_t* bytes, std::uint32_t count) {
    tnEssence& out = *essence();
    if (!m_started) {
        m_started = true;
        const tnUL& key = elementKey();
        if (const tnResult r = out.write(key.bytes().data(), 16); tnFailed(r)) return r;
        // Taken after the key and before the length, so that close can overwrite just the length
        // field.
        m_lengthAt = out.position();
        if (const tnResult r = out.writeBerLength8(m_announced); tnFailed(r)) return r;
    }
    m_written += count;
    return count ? out.write(bytes, count) : TN_S_OK;
}

// The correction runs on any difference between written and announced bytes, provided an element
// was begun and no write failed. It overwrites the header sets and index where they stand, so only
// values of fixed width may change; a set that grew would run into what follows it.
tnResult tnMxfOp1aAtomFileBase::close(bool writeFailed) {
    if (!writeFailed && m_started && m_written != m_announced) {
        tnEssence& out = *essence();
        const std::uint64_t end = out.position();
        if (tnFailed(out.seek(m_lengthAt))) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Unable to reposition the MXF file to correct its element length");
            essence()->close();
            return kCannotReposition;
        }
        // 0x88 says that eight length bytes follow, highest byte first. For 3840 bytes written
        // (0x0F00) the field becomes 88 00 00 00 00 00 00 0F 00.
        std::array<std::uint8_t, 9> length{0x88};
        for (int i = 0; i < 8; ++i) length[1 + i] = static_cast<std::uint8_t>(m_written >> 8 * (7 - i));
        tnResult r = out.writeAt(m_lengthAt, 9, length.data());
        // The header and the index announce the edit units written, so that
        // they agree with the element: the index counts its own edit units,
        // samples in a sound file.
        tnMxfParser& model = *currentParser();
        const std::uint64_t frames = framesWritten();
        setModelDurations(frames);
        correctContainerDuration(frames);
        for (const auto& segment : model.openIndexSegments())
            segment->indexDuration = static_cast<std::int64_t>(indexUnitsWritten());
        if (!tnFailed(r)) r = out.seek(m_headerMetadataAt);
        if (!tnFailed(r)) r = model.writeHeaderMetadata(m_kagSize, out);
        // The index ends where the essence partition begins, so its start is found by stepping
        // back its own size.
        if (!tnFailed(r)) r = out.seek(m_essencePartitionAt - model.indexByteCount(m_kagSize));
        if (!tnFailed(r)) r = model.writeIndexSegments(m_kagSize, out);
        // Returns to the end of the element, because closeFile carries on from the current
        // position.
        if (!tnFailed(r)) r = out.seek(end);
        if (tnFailed(r)) {
            essence()->close();
            return r;
        }
    }
    return closeFile(writeFailed);
}

// ---- the picture file ---------------------------------------------------------------------------

std::shared_ptr<tnMxfOp1aAtomVideoFile> tnMxfOp1aAtomVideoFile::create(std::shared_ptr<tnEssence> essence) {
    return std::make_shared<tnMxfOp1aAtomVideoFile>(std::move(essence));
}

// The package takes the same UMID that the material package's picture clip refers to, which is
// what ties the two together.
tnResult tnMxfOp1aAtomVideoFile::buildHeaderModel(tnMxfComposition& composition) {
    if (!m_picture) return kNoAttributes;
    addMaterialPackage(composition);
    tnMxfParser& model = *currentParser();
    const auto& pictures = composition.videoUmids();
    tnUMID* umid = keepUmid(pictures.empty() ? &composition.noSourceUmid() : pictures.front().get());
    model.addEssenceContainerData(umid);
    model.addEssenceContainerLabel(*m_pictureContainer);
    m_picture->linkedTrackId = 2;
    m_picture->containerDuration = static_cast<std::int64_t>(m_frames);
    tnUID* file = model.addSourcePackage(umid, *m_picture, L"Picture (V1)");
    model.addSourceClip(model.addTrack(file, 2, trackNumberOf(*m_pictureKey), 0, 3, m_rate, L"Picture (V1)"), 3,
                        m_frames, m_rate, nullptr, 0, false);
    m_frameBytes = composition.maxVideoFrameBytes();
    model.addIndexTableSegment(false, m_rate, 0, m_frames, m_frameBytes, 2, 1, nullptr);
    constantSizeIndex = true;
    m_announced = std::uint64_t{m_frameBytes} * m_frames;
    return TN_S_OK;
}

// Every frame must fill exactly m_frameBytes, since the index locates frame n by multiplication. A
// larger frame is refused before any of it is written; a call with zero bytes yields a whole frame
// of zeros.
tnResult tnMxfOp1aAtomVideoFile::write(const std::uint8_t* bytes, std::uint32_t count) {
    if (count > m_frameBytes) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Frame of %u bytes is larger than the largest frame size %u", count,
                    m_frameBytes);
        return kCannotReposition;
    }
    if (const tnResult r = tnMxfOp1aAtomFileBase::write(bytes, count); tnFailed(r)) return r;
    if (count == m_frameBytes) return TN_S_OK;
    const std::vector<std::uint8_t> zeros(m_frameBytes - count, 0);
    // Padding goes through the base write so that it is counted too, which keeps m_written a whole
    // multiple of the frame size for framesWritten.
    return tnMxfOp1aAtomFileBase::write(zeros.data(), static_cast<std::uint32_t>(zeros.size()));
}

void tnMxfOp1aAtomVideoFile::correctContainerDuration(std::uint64_t frames) {
    m_picture->containerDuration = static_cast<std::int64_t>(frames);
}

std::uint64_t tnMxfOp1aAtomVideoFile::framesWritten() const { return m_frameBytes ? m_written / m_frameBytes : 0; }

// ---- a sound file -------------------------------------------------------------------------------

tnMxfOp1aAtomAudioFile::tnMxfOp1aAtomAudioFile(std::shared_ptr<tnEssence> essence, std::uint32_t channel)
    : tnMxfOp1aAtomFileBase(std::move(essence)), m_channel(channel) {}

std::shared_ptr<tnMxfOp1aAtomAudioFile> tnMxfOp1aAtomAudioFile::create(std::shared_ptr<tnEssence> essence,
                                                                       std::uint32_t channel) {
    return std::make_shared<tnMxfOp1aAtomAudioFile>(std::move(essence), channel);
}

// m_channel counts from 0, so channel 0 is track 3, named A1, and takes the UMID that
// addMaterialPackage uses for i = 1.
tnResult tnMxfOp1aAtomAudioFile::buildHeaderModel(tnMxfComposition& composition) {
    if (m_channel >= m_sounds.size() || !m_soundKey) return kNoAttributes;
    addMaterialPackage(composition);
    tnMxfParser& model = *currentParser();
    const auto& sounds = composition.audioUmids();
    tnUMID* umid = keepUmid(m_channel < sounds.size() ? sounds[m_channel].get() : &composition.noSourceUmid());
    model.addEssenceContainerData(umid);
    // This byte of the key is the count of sound elements, and the file holds one. The key must be
    // final before the track number is taken from it below.
    m_soundKey->bytes()[13] = 1;
    m_soundKey->refreshHash();
    model.addEssenceContainerLabel(*m_soundContainer);
    // Duration, index and length all count samples here: 250 frames at 25/1 make 480000 samples,
    // announced as 1440000 bytes at 3 bytes each.
    const std::uint64_t samples = samplesOf(m_frames, m_rate);
    MXFsoundEssenceDescriptor& descriptor = *m_sounds[m_channel];
    descriptor.linkedTrackId = m_channel + 3;
    descriptor.containerDuration = static_cast<std::int64_t>(samples);
    tnUID* file = model.addSourcePackage(umid, descriptor, soundName(m_channel + 1).c_str());
    model.addSourceClip(model.addTrack(file, m_channel + 3, trackNumberOf(*m_soundKey), 0, 4, kSampleRate,
                                       soundName(m_channel + 1).c_str()),
                        4, m_frames, m_rate, nullptr, 0, true);
    m_bytesPerSample = composition.bytesPerSample();
    model.addIndexTableSegment(false, kSampleRate, 0, samples, m_bytesPerSample, 2, 1, nullptr);
    constantSizeIndex = true;
    m_announced = samples * m_bytesPerSample;
    return TN_S_OK;
}

// Ignores the frame count and uses the samples written, so that a part frame at the end is still
// counted.
void tnMxfOp1aAtomAudioFile::correctContainerDuration(std::uint64_t) {
    m_sounds[m_channel]->containerDuration = static_cast<std::int64_t>(indexUnitsWritten());
}

std::uint64_t tnMxfOp1aAtomAudioFile::indexUnitsWritten() const {
    return m_bytesPerSample ? m_written / m_bytesPerSample : 0;
}

// The inverse of samplesOf, rounded down to whole frames: at 30000/1001, 8008 samples give 5
// frames and 8007 give 4.
std::uint64_t tnMxfOp1aAtomAudioFile::framesWritten() const {
    const std::uint64_t samples = indexUnitsWritten();
    const auto numerator = m_rate >> 32;
    const auto denominator = m_rate & 0xFFFFFFFF;
    return denominator ? samples * numerator / (denominator * 48000) : 0;
}
