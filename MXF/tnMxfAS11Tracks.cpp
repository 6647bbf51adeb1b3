// The AS-11 descriptive metadata of the XDCAM-style writer: the core and UK
// DPP sets on static DM tracks of the material package, and a timeline DM
// track that marks the programme parts with AS-11 segments between fillers.
#include <memory>

#include "TolvernLog.h"
#include "dmsAS11.h"
#include "dmsSets.h"
#include "tnLogModule.h"
#include "tnMxfComposition.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"

namespace {

constexpr std::uint32_t kAs11CoreTrack = 3001;
constexpr std::uint32_t kAs11DppTrack = 3002;
constexpr std::uint32_t kAs11SegmentationTrack = 3003;

// The key of a component that only keeps its place on a DM timeline.
const tnUL& as11FillerKey() {
    static const tnUL filler(
        tnUL::Bytes{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x09, 0x00});
    return filler;
}

// A DM segment (or filler) on the sequence, listed with the model, which
// takes it.
dmsSegment& as11Component(tnMxfParser& model, MXFsequence& sequence, const tnUL& key) {
    // The instance UID is made before the sequence refers to it. The model owns the segment after
    // registration, so the returned reference is good only as long as the model keeps it.
    auto* segment = new dmsSegment(key);
    segment->dataDefinition = std::make_unique<tnULRef>(tnULDictionary::entry(ul::DescriptiveMetadata));
    segment->newInstanceUid();
    sequence.structuralComponents.push_back(segment->instanceUid());
    model.registerWriterSet(segment, true);
    return *segment;
}

// Sets the duration and marks its item as set in one step. Only components of the segmentation
// track come through here; the segments that addDMTrack puts on static tracks get no duration.
void as11Timed(dmsSegment& segment, std::int64_t duration) {
    segment.duration = duration;
    segment.markItemSet(0x0202, true);
}

}  // namespace

// Builds one static track whose single segment points to the given set. False means that the set
// could not be filled from the attributes or that no sequence came back for the new track.
bool tnMxfOp1aFileExXDCamStyle::addDMTrack(tnMxfParser& model, std::unique_ptr<dmsAS_11_base> set,
                                           tnMxfComposition& composition, tnUID* material, std::uint32_t trackId,
                                           const wchar_t* name, const tnUL& scheme) {
    // Filling the set comes first, so missing attributes leave the model untouched and the set is
    // freed on return.
    if (!set->populate(composition.metadataAttributes(), timecodeRateOf(composition))) return false;
    set->newInstanceUid();
    auto* sequence = dynamic_cast<MXFsequence*>(mxfSetOf(model.addStaticTrack(material, trackId, name)));
    if (!sequence) return false;
    dmsSegment& segment = as11Component(model, *sequence, tnULDictionary::entry(ul::DMsegment));
    // The link has to be taken before the release below, which leaves the pointer empty.
    segment.dmFramework = set->instanceUid();
    model.registerWriterSet(set.release(), true);
    model.addDMScheme(std::make_unique<tnULRef>(scheme));
    return true;
}

// Adds the core track, the UK DPP track and then the segmentation track. The steps are not undone
// on failure: when the DPP attributes are missing, the core track is already in the model.
tnResult tnMxfOp1aFileExXDCamStyle::addAs11Metadata(tnMxfComposition& composition, tnUID* material,
                                                    std::uint64_t timecodeEditRate, std::uint64_t duration) {
    tnMxfParser& model = *currentParser();
    if (composition.metadataAttributes().empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Missing AS-11 Metadata");
        return kMissingAs11;
    }
    if (!addDMTrack(model, std::make_unique<dmsAS_11_Core>(*this), composition, material, kAs11CoreTrack, L"AS_11_Core",
                    tnULDictionary::entry(ul::AS11CoreSchema))) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Missing AS-11 Core attributes");
        return kMissingAs11;
    }
    auto dpp = std::make_unique<dmsAS_11_UKDPP>(*this);
    // The pointer is kept because ownership moves through addDMTrack into the model, while the
    // part total is still read from this set further down.
    dmsAS_11_UKDPP* dppSet = dpp.get();
    if (!addDMTrack(model, std::move(dpp), composition, material, kAs11DppTrack, L"UKDPP",
                    tnULDictionary::entry(ul::AS11UKDPPSchema))) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Missing AS-11 UK DPP attributes");
        return kMissingAs11;
    }
    if (composition.locatorItems().empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Missing AS-11 Partitioning information");
        return kMissingAs11;
    }
    const auto parts =
        as11PartsOf(composition.locatorItems(), timecodeRateOf(composition), composition.startTimecode().toFrames());
    // No parts is a success: the two static tracks stand and no segmentation track is made.
    if (parts.empty()) return TN_S_OK;

    auto* sequence = dynamic_cast<MXFsequence*>(
        mxfSetOf(model.addTrack(material, kAs11SegmentationTrack, 0, 0, 6, timecodeEditRate, L"AS_11_Segmentation")));
    if (!sequence) return kMissingAs11;
    // A duration with its top bit set turns negative here, and the closing filler is then left
    // out.
    const auto total = static_cast<std::int64_t>(duration);
    sequence->duration = total;
    // Readable only now that addDMTrack has filled the set. Every segment carries this declared
    // total, not the number of parts found.
    const auto partTotal = static_cast<std::uint16_t>(dppSet->number(L"UKDPP_Total_Number_Of_Parts"));
    // Part positions count from the start of the track, so the first start is also the length of
    // the leading filler.
    as11Timed(as11Component(model, *sequence, as11FillerKey()), parts.begin()->second.start);
    // Fillers keep the components in step with the timeline. With a total of 1000 and parts 100 to
    // 399 and 500 to 899, the durations are 100, 300, 100, 400 and 100, which add up to 1000.
    for (auto at = parts.begin(); at != parts.end(); ++at) {
        const auto& [number, part] = *at;
        dmsSegment& segment = as11Component(model, *sequence, tnULDictionary::entry(ul::DMsegment));
        // The end is the part's last frame, hence the 1 added here and taken off in the filler
        // lengths.
        as11Timed(segment, part.end - part.start + 1);
        auto* framework = new dmsAS_11_Segment(*this);
        framework->partNumber = static_cast<std::uint16_t>(number);
        framework->partTotal = partTotal;
        framework->newInstanceUid();
        segment.dmFramework = framework->instanceUid();
        model.registerWriterSet(framework, true);
        const auto next = std::next(at);
        // Overlapping parts leave no room for a filler between them.
        if (next != parts.end() && next->second.start > part.end)
            as11Timed(as11Component(model, *sequence, as11FillerKey()), next->second.start - part.end - 1);
        if (next == parts.end() && total >= 0 && part.end + 1 < total)
            as11Timed(as11Component(model, *sequence, as11FillerKey()), total - part.end - 1);
    }
    return TN_S_OK;
}
