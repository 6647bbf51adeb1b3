// The VBI and ANC data tracks of the spine-file writers: their descriptors and
// package tracks, and one data element per track in every content package,
// run through the writer's ANC processors (caption insertion and capture)
// before it is written.
#include <cstring>
#include <vector>

#include "ANCDataPostProcessor.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnAttributeKeys.h"
#include "tnLogModule.h"
#include "tnMxfAttr.h"
#include "tnMxfComposition.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"

namespace {

constexpr std::int32_t kVbiData = 1;
constexpr std::int32_t kAncData = 2;
// An absent frame's element: an ANC element of no lines.
constexpr std::uint32_t kEmptyDataElement = 2;
// The UMID material type of a Legacy data file package: a group of components.
constexpr std::uint8_t kDataPackageMaterialType = 0x0D;

std::uint32_t dataTrackNumberOf(const tnUL& key) {
    const auto& b = key.bytes();
    return std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15];
}

}  // namespace

void tnMxfOp1aSpineFile::makeDataDescriptors(const tnMxfComposition& composition) {
    m_dataTracks.clear();
    if (noDataTracks) return;
    static const std::wstring kTrackType = tnAttributeKeys::lowered(L"auxtracktype");
    for (const auto& sampling : composition.info().dataSamplings) {
        const std::int32_t type = sampling.getInt(kTrackType, 0);
        if (type != kVbiData && type != kAncData) continue;
        DataTrack track;
        m_attr->dataLabels(type == kVbiData, track.container, track.key);
        if (!track.container || !track.key) continue;
        // Two elements of one kind in a package tell themselves apart by the
        // element number.
        track.key->bytes()[15] = static_cast<std::uint8_t>(m_dataTracks.size() + 1);
        track.key->refreshHash();
        track.descriptor = std::make_shared<MXFdataEssenceDescriptor>(
            tnULDictionary::entry(type == kVbiData ? ul::VBIDataDescriptor : ul::ANCDataDescriptor));
        track.descriptor->essenceContainer = std::make_unique<tnULRef>(*track.container);
        track.descriptor->sampleRate = m_editRate;
        track.descriptor->newInstanceUid();
        m_dataTracks.push_back(std::move(track));
    }
}

void tnMxfOp1aSpineFile::addDataTracks(tnUID* material, tnUID* filePackage, tnUMID* fileUmid,
                                       std::uint32_t firstTrackId, std::uint64_t duration) {
    tnMxfParser& model = *currentParser();
    std::uint32_t id = firstTrackId;
    for (DataTrack& track : m_dataTracks) {
        model.addEssenceContainerLabel(*track.container);
        track.descriptor->linkedTrackId = id;
        tnUID* file = filePackage;
        tnUMID* umid = fileUmid;
        if (!file) {
            // A package of its own needs an identity of its own: a zero UMID
            // would be shared with any other package the source left without.
            tnUMID fresh;
            fresh.generate(kDataPackageMaterialType);
            umid = keepUmid(&fresh);
            file = model.addSourcePackage(umid, *track.descriptor, L"Data");
            model.addEssenceContainerData(umid);
        }
        model.addSourceClip(model.addTrack(material, id, 0, 0, 5, m_editRate, L"AuxData"), 5, duration, m_editRate,
                            umid, id, false);
        model.addSourceClip(model.addTrack(file, id, dataTrackNumberOf(*track.key), 0, 5, m_editRate, L"AuxData"), 5,
                            duration, m_editRate, nullptr, 0, false);
        ++id;
    }
}

tnResult tnMxfOp1aFileEx::writeDataElements(tnMxfComposition& composition, std::uint32_t frame,
                                            const tnTimecode& timecode, bool held) {
    tnEssence& out = *essence();
    for (std::size_t j = 0; j < m_dataTracks.size(); ++j) {
        std::shared_ptr<TransferBuffer> read;
        // A held package takes no source frame, so no data of one either.
        if (!held && (composition.isOpenEnded() || frame < composition.frameCount())) {
            composition.readDataFrame(frame, read);
        }
        // The processors may grow the element: they get a copy with room.
        const std::uint32_t length = read ? read->length() : kEmptyDataElement;
        TransferBuffer element(std::max<std::uint32_t>(length, tnWriteComposition::kMaxDataFrameBytes), length);
        if (read) {
            std::memcpy(element.data(), read->data(), length);
        } else {
            std::memset(element.data(), 0, length);
        }
        for (const auto& processor : m_ancProcessors) {
            if (const tnResult r = processor->processFrame(timecode, element); r != TN_S_OK) return r;
        }
        tnResult r = out.write(m_dataTracks[j].key->bytes().data(), 16);
        if (!tnFailed(r)) r = out.writeBerLength(element.length());
        if (!tnFailed(r) && element.length()) r = out.write(element.data(), element.length());
        if (!tnFailed(r)) r = out.writeKagFill(m_kagSize);
        if (tnFailed(r)) return r;
        if (j < 2) m_dataBytes[j] = element.length();
        ++m_dataElementsWritten;
    }
    return TN_S_OK;
}

tnResult tnMxfOp1aFileEx::finishAncProcessors(tnResult result) {
    for (const auto& processor : m_ancProcessors) processor->finish(result);
    return result;
}
