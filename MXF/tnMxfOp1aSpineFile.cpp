// The set-up of the spine-file writers: labels and descriptors of the tracks,
// the header model (one package per track, or XDCAM style with one file
// package), the header partition and the opened essence partition; and the
// end of the file: index, footer and random index pack.
#include <algorithm>

#include "KLVWriter.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnFrameRateHelper.h"
#include "tnLogModule.h"
#include "tnMxfAttr.h"
#include "tnMxfComposition.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"

namespace keys = tnAttributeKeys;

namespace {

// All bits set, which reads as -1 once it is converted to a signed duration.
constexpr std::uint64_t kUnknownDuration = ~std::uint64_t{0};

// The rounded timecode base of a rate: its numerator, in thousands when it
// counts thousandths of frames.
std::uint16_t timecodeBase(std::uint64_t rate) {
    // A rate packs its numerator into the high 32 bits and its denominator into the low 32 bits.
    auto numerator = static_cast<std::uint32_t>(rate >> 32);
    // Covers rates given in thousandths over 1: 25000/1 becomes 25. With a larger denominator the
    // value is computed afresh from the full numerator below, rounding up: (30000 + 1000) / 1001 =
    // 30 and (24000 + 1000) / 1001 = 24.
    if (numerator > 1000) numerator /= 1000;
    const auto denominator = static_cast<std::uint32_t>(rate & 0xFFFFFFFF);
    // 30000/1001 rounds to 30, 25/1 stays 25.
    if (denominator > 1 && numerator > 0)
        numerator = (static_cast<std::uint32_t>(rate >> 32) + denominator - 1) / denominator;
    return static_cast<std::uint16_t>(numerator);
}

// 23.976 is left out although its rate is fractional too: its time code counts without drops.
bool dropFrame(EFrameRate rate) { return rate == TN_FR_29_97 || rate == TN_FR_59_94; }

std::uint64_t startFrames(const tnMxfComposition& composition) { return composition.startTimecode().toFrames(); }

}  // namespace

// For an open-ended composition the header is written with the unknown marker; writeEssence sets
// the real number in the model once the packages are counted.
std::uint64_t tnMxfOp1aSpineFile::modelDuration(const tnMxfComposition& composition) const {
    return composition.isOpenEnded() ? kUnknownDuration : composition.frameCount();
}

// The order of preference is an explicit time code rate, the rate of the start time code, and last
// the video frame rate.
EFrameRate tnMxfOp1aSpineFile::timecodeRateOf(tnMxfComposition& composition) {
    const EFrameRate override = composition.getTimecodeRate();
    if (override != TN_FR_UNDEF) return override;
    const EFrameRate start = composition.startTimecode().rate();
    return start != TN_FR_UNDEF ? start : composition.videoFrameRate();
}

// Makes a copy owned by this writer and returns a pointer to it. The pointer stays valid while
// m_umids grows, because the vector moves the unique_ptr and not the UMID itself. Null in gives
// null out, which callers use to detect a missing identifier.
tnUMID* tnMxfOp1aSpineFile::keepUmid(const tnUMID* umid) {
    if (!umid) return nullptr;
    m_umids.push_back(std::make_unique<tnUMID>());
    m_umids.back()->setValue(umid->value());
    return m_umids.back().get();
}

// The last four bytes of an element key, most significant first, form the track number: 16 02 01
// 00 in hex gives 0x16020100. This is what ties a track to its elements in the essence.
std::uint32_t tnMxfOp1aSpineFile::trackNumberOf(const tnUL& key) {
    const auto& b = key.bytes();
    return std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15];
}

// Byte 13 is part of the track number, so this has to run before trackNumberOf is applied to the
// sound key. The bytes are changed in place, hence the refreshed hash.
void tnMxfOp1aSpineFile::setSoundElementCount() {
    if (!m_soundKey) return;
    m_soundKey->bytes()[13] = static_cast<std::uint8_t>(audioTrackTotal());
    m_soundKey->refreshHash();
}

// Goes from the composition to a file ready for its first content package. Attributes, labels and
// descriptors come first, then the header model, because the partition pack states the size of the
// metadata behind it. The header partition, an optional index partition and the opened essence
// partition follow.
tnResult tnMxfOp1aSpineFile::init(tnMxfComposition& composition, std::uint64_t wrapFlags) {
    if (const tnResult set = setupWrite(composition, wrapFlags); tnFailed(set)) return set;
    // The composition counts as finished, yet its frame count is the unknown marker. writeEssence
    // then calls restateLength to replace the marker in the header already written.
    m_lengthUnknown = !composition.isOpenEnded() && composition.frameCount() == tnBaseComposition::kUnknownDuration;
    if (!currentParser()) {
        if (const tnResult started = startParser(tnMxfParser::kOp1a); tnFailed(started)) return started;
    }
    const compositionInfo& info = composition.info();
    const bool picture = composition.videoTrackCount() != 0;
    const bool sound = composition.outputChannelCount() != 0;
    if (!picture && !sound) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unable to create MXF Attributes - no video or audio or vbi?");
        return kNoAttributes;
    }
    // Picture attributes take precedence; sound attributes are made just for a file without
    // picture. The same object later supplies the sound labels in both cases.
    const tnResult made = picture ? makeVideoAttr(info, wrapFlags, m_attr) : makeSoundAttr(info, wrapFlags, m_attr);
    // Success without an object is treated as a failure too, since everything below dereferences
    // m_attr.
    if (tnFailed(made) || !m_attr) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unknown video type");
        return kUnknownVideo;
    }
    m_attr->m_Channels = composition.outputChannelCount();
    m_editRate = mxfEditRate(composition.videoFrameRate());

    if (picture) {
        const tnResult labelled =
            m_attr->essenceLabels(videoFrameWrapping, m_pictureContainer, m_pictureCoding, m_pictureKey);
        if (tnFailed(labelled)) {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Video type not supported in MXF file [setVideoEssenceULs failed 0x%08x]", labelled);
            return labelled;
        }
        // The attributes may build a descriptor of their own. If they do not, MPEG-2 and AVC-Intra
        // get the MPEG-2 descriptor and everything else the CDCI one.
        m_picture = m_attr->createDescriptor(*this, m_pictureSubDescriptors);
        if (!m_picture) {
            const tnVS sampling = composition.videoSampling();
            if (sampling.isEqual(keys::kFamily, L"mpeg2") || sampling.isAvcIntra()) {
                m_picture = std::make_shared<MXFmpeg2EssenceDescriptor>(*this);
                m_picture->setKey(tnULDictionary::entry(ul::MPEG2EssenceDescriptor));
            } else {
                m_picture = std::make_shared<MXFcdciEssenceDescriptor>(*this);
                m_picture->setKey(tnULDictionary::entry(ul::CDCIEssenceDescriptor));
            }
        }
        m_attr->fillDescriptor(*m_picture);
        // A rate set by fillDescriptor is kept; the edit rate just replaces a zero.
        if (m_picture->sampleRate == 0) m_picture->sampleRate = m_editRate;
        m_picture->essenceContainer = std::make_unique<tnULRef>(*m_pictureContainer);
        if (m_pictureCoding)
            m_picture->pictureEssenceCoding =
                std::make_unique<tnULRef>(m_pictureCoding->label(), m_pictureCoding->tail());
        // The identifier must exist before buildHeaderModel, where the XDCAM style lists
        // descriptors by their instance UID.
        m_picture->newInstanceUid();
    }
    if (sound) {
        if (const tnResult r = m_attr->soundLabels(audioFrameWrapping, m_soundContainer, m_soundKey); tnFailed(r))
            return r;
        if (!m_soundKey) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Unable to create MXF Attributes - no video or audio or vbi?");
            return kNoAttributes;
        }
        // AES3 elements of D-10 style have no container of their own: they
        // travel in the picture's.
        m_attr->soundDescriptors(m_sounds, 0, m_soundContainer ? m_soundContainer.get() : m_pictureContainer.get());
        for (const auto& descriptor : m_sounds) descriptor->newInstanceUid();
    }
    // Done before the header model is built, as both the sub-descriptor list and chooseIndexMode
    // look at the data tracks.
    makeDataDescriptors(composition);

    if (const tnResult built = buildHeaderModel(composition); tnFailed(built)) return built;

    tnMxfParser& model = *currentParser();
    tnEssence& out = *essence();
    MXFpackHeader& pack = model.writerPack();
    // Starts the list for the random index pack afresh, with the header partition under body SID 0
    // because it carries no essence.
    model.ripEntries().clear();
    model.ripEntries()[out.position()] = 0;
    // The pack is written ahead of the metadata it measures, so the model must be complete here: a
    // set added after this line would make the count wrong.
    pack.headerByteCount = kagAlignedSize(m_kagSize, model.headerMetadataSize(m_kagSize));
    pack.thisPartition = out.position();
    pack.previousPartition = 0;
    pack.footerPartition = 0;
    pack.indexSID = 0;
    pack.indexByteCount = 0;
    pack.bodySID = 0;
    pack.bodyOffset = 0;
    const bool complete = !composition.isOpenEnded();
    if (const tnResult r = pack.write(out, tnULDictionary::entry(ul::PartitionPackHeader), closedHeader, complete);
        tnFailed(r))
        return r;
    if (const tnResult r = out.writeKagFill(m_kagSize); tnFailed(r)) return r;
    // Remembered so that restateLength can overwrite the metadata in place.
    m_headerMetadataAt = out.position();
    if (const tnResult r = model.writeHeaderMetadata(m_kagSize, out); tnFailed(r)) return r;
    if (const tnResult r = writeIndexAfterHeader(); tnFailed(r)) return r;
    // The index partition, if there is one, ends exactly here. restateLength steps back from this
    // position to find the index segments.
    m_essencePartitionAt = out.position();
    return model.writeBodyPartition(out, 0, 0, 1, 0);
}

// Stands in for a writer without a header model of its own; init returns this error before it
// writes anything itself.
tnResult tnMxfOp1aSpineFile::buildHeaderModel(tnMxfComposition&) { return TN_E_NOTIMPL; }

// Puts the final number of packages into the model in memory; nothing is written here. Source
// clips come before sequences, because a sequence takes over the duration of its clip.
void tnMxfOp1aSpineFile::setModelDurations(std::uint64_t frames) {
    tnMxfParser& model = *currentParser();
    const auto duration = static_cast<std::int64_t>(frames);
    for (const auto& [hash, clip] : model.sourceClips()) {
        const auto numerator = clip->videoEditRate >> 32;
        const auto denominator = clip->videoEditRate & 0xFFFFFFFF;
        // A clip counted at 48 kHz needs samples and not frames: 300 frames at 30000/1001 give 300
        // * 1001 * 48000 / 30000 = 480480. A zero numerator falls back to the frame count and
        // avoids a division by zero.
        clip->duration = clip->audio48k && numerator
                             ? static_cast<std::int64_t>(frames * denominator * 48000 / numerator)
                             : duration;
    }
    for (const auto& [hash, segment] : model.timecodeSegments()) segment->duration = duration;
    // A sequence lasts as long as its one component.
    for (const auto& [hash, sequence] : model.sequences()) {
        sequence->duration = duration;
        // The frame count set above stands for time code components; a source clip replaces it
        // with its own duration, which may be in samples.
        for (tnUID* component : sequence->structuralComponents)
            if (auto* clip = dynamic_cast<MXFsourceClip*>(mxfSetOf(component))) sequence->duration = clip->duration;
    }
}

// Overwrites the header metadata and, under a constant-size index, the index segments with the
// real length, then returns to the end of the file. It works in place, so the new bytes must fill
// exactly the room of the old ones.
tnResult tnMxfOp1aSpineFile::restateLength(std::uint64_t packages) {
    tnMxfParser& model = *currentParser();
    tnEssence& out = *essence();
    // Both sizes are measured before the durations change, to be compared afterwards.
    const std::uint32_t metadataBytes = model.headerMetadataSize(m_kagSize);
    const std::uint64_t indexBytes = constantSizeIndex ? model.indexByteCount(m_kagSize) : 0;
    setModelDurations(packages);
    constexpr auto kStated = static_cast<std::int64_t>(tnBaseComposition::kUnknownDuration);
    const auto frames = static_cast<std::int64_t>(packages);
    // The list may contain null pointers, such as a missing Multiple Descriptor or picture; the
    // loop below skips them.
    std::vector<MXFfileDesc*> descriptors{m_multiple.get(), m_picture.get()};
    for (const auto& sound : m_sounds) descriptors.push_back(sound.get());
    for (const auto& data : m_dataTracks) descriptors.push_back(data.descriptor.get());
    for (MXFfileDesc* descriptor : descriptors) {
        // Just durations that still hold the marker are replaced, so a descriptor that was given
        // no duration keeps it that way.
        if (descriptor && descriptor->containerDuration == kStated) descriptor->containerDuration = frames;
    }
    if (constantSizeIndex) {
        for (const auto& segment : model.openIndexSegments()) {
            if (segment->indexDuration == kStated) segment->indexDuration = frames;
        }
    }
    // Every length is of fixed size: the header and index keep their bytes.
    const std::uint32_t metadataNow = model.headerMetadataSize(m_kagSize);
    // Checked before the first seek: on a mismatch the file has not been touched, whereas larger
    // sets would run into the essence that follows.
    if (metadataNow != metadataBytes || (constantSizeIndex && model.indexByteCount(m_kagSize) != indexBytes)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MXF header sets changed size (%u bytes, were %u)", metadataNow,
                    metadataBytes);
        return TN_E_WRITE;
    }
    const std::uint64_t end = out.position();
    tnResult result = out.seek(m_headerMetadataAt);
    if (tnSucceeded(result)) result = model.writeHeaderMetadata(m_kagSize, out);
    if (tnSucceeded(result) && constantSizeIndex) {
        // The segments end the index partition that ends where the essence's begins.
        result = out.seek(m_essencePartitionAt - indexBytes);
        if (tnSucceeded(result)) result = model.writeIndexSegments(m_kagSize, out);
        // Ending anywhere but at the essence partition means that the segments did not fill their
        // old place.
        if (tnSucceeded(result) && out.position() != m_essencePartitionAt) result = TN_E_WRITE;
    }
    // Carried out even after a failed rewrite, so that the position is back at the end. The
    // earlier error takes precedence over one from this seek.
    const tnResult back = out.seek(end);
    return tnFailed(result) ? result : back;
}

// A constant-size index is complete before the essence, so it can stand in front of it. A variable
// one has no entries yet and is left to the body partitions and finishFile.
tnResult tnMxfOp1aSpineFile::writeIndexAfterHeader() {
    if (!constantSizeIndex) return TN_S_OK;
    return currentParser()->writeIndexPartition(*essence(), 0, 0);
}

// Ends the file with a variable index, the footer and the random index pack. The index goes either
// into a partition of its own before the footer or into the footer itself; a constant-size index
// was written after the header and is not repeated here.
tnResult tnMxfOp1aSpineFile::finishFile(bool indexBeforeFooter, bool metadataInFooter) {
    tnMxfParser& model = *currentParser();
    tnEssence& out = *essence();
    std::uint32_t footerIndexSID = 0;
    if (!constantSizeIndex && indexBeforeFooter) {
        if (const tnResult r = model.writeIndexPartition(out, 0, 0); tnFailed(r)) return r;
    } else if (!constantSizeIndex) {
        // Segments a body partition carried already are not repeated.
        model.flushIndexEntryCache();
        footerIndexSID = 2;
    }
    if (const tnResult r = model.writeFooterPartition(out, footerIndexSID, metadataInFooter, closedHeader); tnFailed(r))
        return r;
    // The segments follow directly after the footer partition that announced them by its index
    // SID.
    if (footerIndexSID != 0) {
        if (const tnResult r = model.writeIndexSegments(m_kagSize, out); tnFailed(r)) return r;
    }
    // Comes last, when the positions of all partitions are known.
    return model.writeRandomIndexPack(out);
}

// Closes the essence file in either case. After a failed write the footer is left out, and of two
// errors the one from finishing wins over the one from closing.
tnResult tnMxfOp1aSpineFile::closeFile(bool writeFailed) {
    tnResult result = TN_S_OK;
    if (!writeFailed) {
        const auto [indexBeforeFooter, metadataInFooter] = footerLayout();
        result = finishFile(indexBeforeFooter, metadataInFooter);
    }
    const tnResult closed = essence()->close();
    return tnFailed(result) ? result : closed;
}

// ---- one package per track ----------------------------------------------------------------------

tnResult tnMxfOp1aFileExLegacy::buildHeaderModel(tnMxfComposition& composition) {
    // Builds a material package and one file package per track. Track 1 is the time code, 2 the
    // picture, and sound starts at 3, even when there is no picture. Clips in the material package
    // point to the file packages by UMID and track number.
    tnMxfParser& model = *currentParser();
    model.addIdentification();
    tnUMID* materialUmid = keepUmid(&composition.materialPackageUmid());
    tnUID* material = model.addMaterialPackage(materialUmid, L"Simple Version");

    const auto& pictureUmids = composition.videoUmids();
    const auto& soundUmids = composition.audioUmids();
    tnUMID* pictureUmid = nullptr;
    tnUID* pictureFile = nullptr;
    if (m_picture) {
        // Without a video UMID keepUmid returns null, and the next line substitutes the
        // composition's identifier for a missing source.
        pictureUmid = keepUmid(pictureUmids.empty() ? nullptr : pictureUmids.front().get());
        if (!pictureUmid) pictureUmid = keepUmid(&composition.noSourceUmid());
        m_picture->linkedTrackId = 2;
        pictureFile = model.addSourcePackage(pictureUmid, *m_picture, L"Video");
        model.addEssenceContainerData(pictureUmid);
    }
    std::vector<tnUMID*> soundPackageUmids;
    std::vector<tnUID*> soundFiles;
    for (std::size_t i = 0; i < m_sounds.size(); ++i) {
        tnUMID* umid = keepUmid(i < soundUmids.size() ? soundUmids[i].get() : &composition.noSourceUmid());
        // Must equal the ID given to the sound track in the material and file packages below:
        // sound 0 is track 3, sound 1 is track 4.
        m_sounds[i]->linkedTrackId = static_cast<std::uint32_t>(i + 3);
        soundFiles.push_back(
            model.addSourcePackage(umid, *m_sounds[i], soundTrackName(static_cast<std::uint32_t>(i)).c_str()));
        soundPackageUmids.push_back(umid);
        model.addEssenceContainerData(umid);
    }
    if (!m_sounds.empty()) {
        // Needed before the track numbers are formed below, as they contain the element count.
        setSoundElementCount();
        if (m_soundContainer) model.addEssenceContainerLabel(*m_soundContainer);
    }
    if (m_pictureContainer) model.addEssenceContainerLabel(*m_pictureContainer);

    const EFrameRate rate = composition.videoFrameRate();
    const std::uint64_t t = m_editRate;
    const std::uint16_t base = timecodeBase(t);
    const std::uint8_t drop = dropFrame(rate) ? 1 : 0;
    const std::uint64_t d = modelDuration(composition);
    const std::uint64_t start = startFrames(composition);

    model.addTimecodeSegment(model.addTrack(material, 1, 0, 0, 2, t, L"Timecode"), d, start, base, drop);
    if (m_picture)
        model.addSourceClip(model.addTrack(material, 2, 0, 0, 3, t, L"Picture"), 3, d, t, pictureUmid, 2, false);
    for (std::size_t i = 0; i < m_sounds.size(); ++i) {
        const auto id = static_cast<std::uint32_t>(i + 3);
        model.addSourceClip(model.addTrack(material, id, 0, 0, 4, t, L"Sound"), 4, d, t, soundPackageUmids[i], id,
                            false);
    }
    if (pictureFile) {
        model.addTimecodeSegment(model.addTrack(pictureFile, 1, 0, 0, 2, t, L"Timecode"), d, start, base, drop);
        // A file package is where the chain of references ends, so its clips name no source
        // package and track 0.
        model.addSourceClip(model.addTrack(pictureFile, 2, trackNumberOf(*m_pictureKey), 0, 3, t, L"Picture"), 3, d, t,
                            nullptr, 0, false);
    }
    for (std::size_t i = 0; i < soundFiles.size(); ++i) {
        const auto id = static_cast<std::uint32_t>(i + 3);
        // Consecutive numbers follow the element numbering in the last key byte that
        // writeSoundElements applies.
        const auto number = trackNumberOf(*m_soundKey) + static_cast<std::uint32_t>(i);
        model.addSourceClip(model.addTrack(soundFiles[i], id, number, 0, 4, t, L"Sound"), 4, d, t, nullptr, 0, false);
    }
    // Data tracks continue after the last sound track: with two sounds they start at ID 5.
    addDataTracks(material, nullptr, nullptr, static_cast<std::uint32_t>(m_sounds.size() + 3), d);
    // Comes after the descriptors are complete and before init asks whether an index partition
    // follows the header. The result can be ignored, since the choice is kept in members.
    chooseIndexMode(composition, t);
    return TN_S_OK;
}

// ---- XDCAM style: one file package for every track ----------------------------------------------

tnResult tnMxfOp1aFileExXDCamStyle::buildHeaderModel(tnMxfComposition& composition) {
    // Builds a material package and a single file package that holds every track. A Multiple
    // Descriptor gathers the track descriptors, and IDs run on from 2 in the order picture, sound,
    // data, so without a picture the first sound is track 2.
    tnMxfParser& model = *currentParser();
    model.addIdentification();
    model.writerPack().majorVersion = 1;
    model.writerPack().minorVersion = 3;
    // The same version as in the partition pack, major number in the high byte and minor in the
    // low byte.
    if (MXFpreface* preface = model.preface()) preface->version = 0x0103;

    const std::uint64_t d = modelDuration(composition);
    // Modes 1 and 2 share the AS-11 settings for durations, track numbers and picture levels; mode
    // 2 also adds the descriptive metadata further down.
    const bool as11 = dppMode == 1 || dppMode == 2;
    m_multiple = std::make_unique<MXFmultiEssence>(tnULDictionary::entry(ul::MultiEssenceDescriptor));
    m_multiple->essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(ul::MultipleWrappings));
    m_multiple->sampleRate = m_editRate;
    if (as11) {
        // Outside AS-11 these durations are not set here. If the length is unknown, the marker
        // stored now is what restateLength looks for later.
        m_multiple->containerDuration = static_cast<std::int64_t>(d);
        if (m_picture) m_picture->containerDuration = static_cast<std::int64_t>(d);
        for (const auto& sound : m_sounds) sound->containerDuration = static_cast<std::int64_t>(d);
        for (const auto& data : m_dataTracks) data.descriptor->containerDuration = static_cast<std::int64_t>(d);
    }
    // Counts in the same order as id does for the tracks below. A change to one order without the
    // other would link descriptors to the wrong tracks.
    std::uint32_t linked = 2;
    if (m_picture) {
        m_picture->linkedTrackId = linked++;
        m_multiple->subDescriptors.push_back(m_picture->instanceUid());
    }
    for (const auto& sound : m_sounds) {
        sound->linkedTrackId = linked++;
        m_multiple->subDescriptors.push_back(sound->instanceUid());
    }
    // The data descriptors join before the file package lists the Multiple
    // Descriptor's sub-descriptors: one added later would be referenced from
    // the file without being written in it.
    for (const auto& data : m_dataTracks) {
        data.descriptor->linkedTrackId = linked++;
        m_multiple->subDescriptors.push_back(data.descriptor->instanceUid());
    }

    tnUMID* fileUmid = keepUmid(&composition.filePackageUmid());
    model.addEssenceContainerData(fileUmid);
    model.addEssenceContainerLabel(tnULDictionary::entry(ul::MultipleWrappings));
    if (m_pictureContainer) model.addEssenceContainerLabel(*m_pictureContainer);
    if (!m_sounds.empty()) {
        // Changes the sound key, so it stands ahead of the file package tracks that read their
        // numbers from it.
        setSoundElementCount();
        if (m_soundContainer) model.addEssenceContainerLabel(*m_soundContainer);
    }

    std::wstring name;
    if (!suppressName) {
        // The first text that is not empty names the package; with suppressName set the name stays
        // empty.
        name = composition.firstFixedText();
        if (name.empty()) name = composition.thirdFixedText();
        if (name.empty()) name = L"Simple Version";
    }
    tnUID* material = model.addMaterialPackage(keepUmid(&composition.materialPackageUmid()), name.c_str());

    // The material and file time code tracks may run at another rate than the essence, so t is
    // used for them and m_editRate for picture and sound.
    const EFrameRate timecodeRate = timecodeRateOf(composition);
    const std::uint64_t t = mxfEditRate(timecodeRate);
    const std::uint16_t base = timecodeBase(m_editRate);
    const std::uint8_t drop = dropFrame(timecodeRate) ? 1 : 0;
    const std::uint64_t start = startFrames(composition);

    model.addTimecodeSegment(model.addTrack(material, 1, 0, 0, 2, t, L"Timecode"), d, start, base, drop);
    std::uint32_t id = 2;
    if (m_picture) {
        // The material clip points to the track with the same ID in the file package. Track
        // numbers here count from 1 for AS-11 and are 0 otherwise.
        model.addSourceClip(model.addTrack(material, id, as11 ? 1 : 0, 0, 3, m_editRate, L"Picture"), 3, d, m_editRate,
                            fileUmid, id, false);
        ++id;
    }
    for (std::size_t i = 0; i < m_sounds.size(); ++i, ++id) {
        const auto number = as11 ? static_cast<std::uint32_t>(i + 1) : 0;
        model.addSourceClip(model.addTrack(material, id, number, 0, 4, m_editRate, L"Sound"), 4, d, m_editRate,
                            fileUmid, id, false);
    }

    if (as11 && m_picture) {
        // AS-11 picture levels: the MPEG-2 items it leaves out, and the
        // black, white and range of the video's bit depth.
        if (auto* mpeg = dynamic_cast<MXFmpeg2EssenceDescriptor*>(m_picture.get())) {
            mpeg->closedGop = 0;
            mpeg->lowDelay = 0;
            mpeg->imageAlignmentOffset = 0;
            // Values set to 0 are not enough to drop the items; marking them as not set does that.
            mpeg->markItemSet(mpeg->closedGopTag, false);
            mpeg->markItemSet(mpeg->lowDelayTag, false);
            mpeg->markItemSet(0x3211, false);
            const bool tenBit = composition.videoSampling().getInt(keys::lowered(L"bit depth"), 8) == 10;
            // The levels scale with bit depth: 16 and 235 in 8 bits, four times as much in 10. The
            // colour range counts codes inclusively, from 16 to 240 (225) or from 64 to 960 (897).
            mpeg->blackReferenceLevel = tenBit ? 64 : 16;
            mpeg->whiteReferenceLevel = tenBit ? 940 : 235;
            mpeg->colorRange = tenBit ? 897 : 225;
        }
    }
    if (dppMode == 2) {
        // Needs the material package with its picture and sound tracks in place, and a failure
        // ends the set-up before the file package is added.
        if (const tnResult r = addAs11Metadata(composition, material, t, d); tnFailed(r)) return r;
    }

    const std::uint32_t origin = 0;
    tnUID* file = model.addSourcePackage(fileUmid, *m_multiple, nullptr);
    model.addTimecodeSegment(model.addTrack(file, 1, 0, origin, 2, t, L"Timecode"), d, start, base, drop);
    // Restarts at 2 so that the file package repeats the track IDs the material clips refer to.
    id = 2;
    if (m_picture) {
        model.addSourceClip(model.addTrack(file, id, trackNumberOf(*m_pictureKey), origin, 3, m_editRate, L"Picture"),
                            3, d, m_editRate, nullptr, 0, false);
        ++id;
    }
    for (std::size_t i = 0; i < m_sounds.size(); ++i, ++id) {
        // Unlike the material tracks, these need the number from the element key, because they
        // describe the essence in this file.
        const auto number = trackNumberOf(*m_soundKey) + static_cast<std::uint32_t>(i);
        model.addSourceClip(model.addTrack(file, id, number, 0, 4, m_editRate, L"Sound"), 4, d, m_editRate, nullptr, 0,
                            false);
    }
    // id now stands one past the last sound track, which keeps the data track IDs in line with the
    // linkedTrackId values given above.
    addDataTracks(material, file, fileUmid, id, d);
    // The index counts content packages, so it takes the essence edit rate and not the time code
    // rate.
    chooseIndexMode(composition, m_editRate);
    return TN_S_OK;
}
