/*
 * Opens an AAF file, chooses the mob that stands for its content, and has the browse data filled
 * from it. browse drives this: it tries findCompositionMob first, falls back to findMasterMob, and
 * turns exceptions into result codes. Finding a sub-clip also sets m_subClip and reads its start
 * and end marks into members. The remaining methods answer questions about single components and
 * mobs: which clips they hold, whether they are only fill, and where their timecode is.
 */
#include "tnAAFReader.h"

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAAFFile.h"
#include "tnAAFParserMobCrawler.h"
#include "tnAAFStoredObject.h"
#include "tnLogModule.h"

namespace {

// The key under which readMobAttributes asks a mob for its attribute list; the property is looked
// up by this AUID, not by one of the local ids in the model header.
constexpr aaf::AUID kMobAttributes{0x60958183, 0x47B1, 0x11D4, {0xA0, 0x1C, 0x00, 0x04, 0xAC, 0x96, 0x9F, 0x50}};

std::wstring logModule() { return tnLogModule(); }

}  // namespace

tnAAFReader::tnAAFReader() = default;
tnAAFReader::~tnAAFReader() = default;

// The collector appends and never clears, so the result is also true when the list already held
// clips on entry. Parse exceptions go on to the caller.
bool tnAAFReader::collectSourceClips(AxComponent& component, tnAAFSourceClipList& list) {
    tnAAFParserGetSourceClipsFromComponent collector(list);
    collector.processComponent(component);
    return !list.empty();
}

// True when the crawl meets no source clip, which includes an empty sequence. A component that
// cannot be parsed is logged and counts as not fill, so damaged content is not passed over as
// empty.
bool tnAAFReader::isFillOnly(AxComponent& component) {
    try {
        tnAAFSourceClipList clips;
        tnAAFParserGetSourceClipsFromComponent collector(clips);
        collector.processComponent(component);
        return clips.empty();
    } catch (const tnAAFSeqParseException& e) {
        e.logFillTestFailure();
        return false;
    }
}

// Returns TN_E_AAF_READ for any exception caught here and TN_E_AAF_NO_COMPOSITION when the file
// was readable but gave no usable mob. The data is reset first, so nothing from an earlier file
// remains, but after a failure it may hold what was set before the error, such as the file names.
tnResult tnAAFReader::browse(const std::wstring& path, CAAFBrowseData& data) {
    const std::wstring module = logModule();
    data.reset();
    tnResult result = TN_S_OK;
    try {
        m_file = tnAAFFile::openExistingRead(tnUtils::Strings::ToNarrow(path));
        const tnAAFHeaderHandle header = m_file->getHeader();
        // The dictionary itself is not used; a file whose dictionary cannot be reached fails here,
        // before any data is set.
        header.getDictionary();
        data.setFileNames(path);

        tnAAFMobHandle mob;
        if (findCompositionMob(header, mob) || (mob && m_subClip)) {
            result = readCompositionMob(header, mob, data);
        } else if (tnAAFMobHandle master; findMasterMob(header, master)) {
            result = readMasterMob(header, master, data);
        } else {
            TL_WriteLog(3, module.c_str(), L"No composition or master mob found");
            result = TN_E_AAF_NO_COMPOSITION;
        }
    } catch (const AxExHResult& e) {
        TL_WriteLog(3, module.c_str(), L"Error (0x%08x) Browsing AAF file : %s", e.failedCode(), e.wideText());
        result = TN_E_AAF_READ;
    } catch (const AxEx& e) {
        TL_WriteLog(3, module.c_str(), L"Error Browsing AAF file : %s", e.wideText());
        result = TN_E_AAF_READ;
    } catch (...) {
        TL_WriteLog(3, module.c_str(), L"Unknown Error Browsing AAF file");
        result = TN_E_AAF_READ;
    }
    // Reached on every path, since the handlers above swallow the exceptions. The header and mob
    // handles declared inside the try block are already gone when the file closes. The pointer is
    // null if opening threw.
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    return result;
}

// Tries three rules in order: the first mob marked top-level, then the first marked sub-clip, then
// a choice among all composition mobs by timecode track. The first two take the first match
// without looking for a second.
bool tnAAFReader::findCompositionMob(const tnAAFHeaderHandle& header, tnAAFMobHandle& mob) {
    const std::wstring module = logModule();
    tnAAFHandle found;
    if (header.getMobs(aaf::MobCriteria::ofUsage(aaf::kUsageTopLevel)).nextOne(found)) {
        mob = tnAAFMobHandle(found);
        return true;
    }
    if (header.getMobs(aaf::MobCriteria::ofUsage(aaf::kUsageSubClip)).nextOne(found)) {
        mob = tnAAFMobHandle(found);
        m_subClip = true;
        readMobAttributes(header, mob);
        TL_WriteLog(6, module.c_str(), L"Sub-clip Composition mob found.");
        return true;
    }
    tnAAFHandleEnumerator compositions = header.getMobs(aaf::MobCriteria::ofKind(aaf::ObjectKind::CompositionMob));
    std::uint32_t mobs = 0;
    std::uint32_t withTimecode = 0;
    while (compositions.nextOne(found)) {
        const tnAAFMobHandle candidate(found);
        const bool timecode = hasTimecodeTrack(candidate);
        // Holds the first mob until one with a timecode track replaces it. With three mobs of
        // which only the second has a track, mob ends as the second, and withTimecode is 1.
        if (mobs == 0 || timecode) mob = candidate;
        ++mobs;
        if (timecode) ++withTimecode;
    }
    if (mobs == 0) return false;
    if (withTimecode == 1) return true;
    // Two tracks leave no way to choose, so this is an error and browse does not go on to the
    // master mobs.
    if (withTimecode > 1) aaf::throwText(L"Duplicate Composition mobs found - more than one has a timecode track.");
    if (mobs == 1) {
        m_subClip = true;
        readMobAttributes(header, mob);
        TL_WriteLog(6, module.c_str(),
                    L"Single Composition mob found but no timecode track - treat as simple sub-clip.");
        return true;
    }
    TL_WriteLog(4, module.c_str(), L"Duplicate Composition mobs found - none have a timecode track.");
    // Several mobs without a track: browse can still try the master mobs. Here mob has been left
    // at the first composition, so callers must go by the return value too.
    return false;
}

// Accepts exactly one master mob. None gives false and leaves mob untouched; a second one throws,
// which browse reports as a read error.
bool tnAAFReader::findMasterMob(const tnAAFHeaderHandle& header, tnAAFMobHandle& mob) {
    tnAAFHandleEnumerator masters = header.getMobs(aaf::MobCriteria::ofKind(aaf::ObjectKind::MasterMob));
    tnAAFHandle first;
    if (!masters.nextOne(first)) return false;
    if (tnAAFHandle second; masters.nextOne(second)) {
        const std::wstring module = logModule();
        TL_WriteLog(3, module.c_str(), L"Duplciate Master Mobs found - throwing an exception");
        aaf::throwText(L"Duplicate master mobs found.");
    }
    mob = tnAAFMobHandle(first);
    return true;
}

// Counts only a slot whose segment is itself a timecode. A sequence that begins with a timecode
// does not count here, though searchMobForTimecode accepts it.
bool tnAAFReader::hasTimecodeTrack(const tnAAFMobHandle& mob) {
    tnAAFHandleEnumerator slots = mob.getSlots();
    tnAAFHandle slot;
    while (slots.nextOne(slot)) {
        if (slot.isA(aaf::ObjectKind::TimelineMobSlot) && slot.getSegment().isA(aaf::ObjectKind::Timecode)) return true;
    }
    return false;
}

// Reading the marks is optional: an AxEx is logged and goes no further, so the mob is still used.
// Marks stored before the error keep their new values.
void tnAAFReader::readMobAttributes(const tnAAFHeaderHandle& header, const tnAAFMobHandle& mob) {
    const std::wstring module = logModule();
    try {
        header.getDictionary();
        const aaf::PropertyValue list = mob.getPropertyValue(kMobAttributes);
        if (list.type != aaf::kTypeTaggedValueVector)
            aaf::throwFailure(TN_E_AAF_WRONG_TYPE, L"Reading the mob attribute list as tagged values");
        for (const auto& element : list.objects) {
            const tnAAFHandle tagged(element);
            if (!tagged.isA(aaf::ObjectKind::TaggedValue))
                aaf::throwFailure(TN_E_NOINTERFACE, L"Taking an attribute as a tagged value");
            const std::wstring name = tagged.getName();
            const bool start = name == L"_START";
            // Other attributes are skipped before their values are read, so their size does not
            // matter.
            if (!start && name != L"_END") continue;
            const std::vector<std::uint8_t> value = tagged.getValue();
            // A value of the wrong length is logged and passed over, and the entries after it are
            // still read.
            if (value.size() != 4) {
                TL_WriteLog(4, module.c_str(), L"AAF Tagged Value expected to be uint32 but had value length of %d",
                            value.size());
                continue;
            }
            const std::uint32_t mark = aaf::ValueReader(value, false).u32();
            (start ? m_subClipStart : m_subClipEnd) = mark;
            TL_WriteLog(7, module.c_str(),
                        start ? L"Found _START value in Mob Attributes list : %d"
                              : L"Found _END value in Mob Attributes list : %d",
                        mark);
        }
    } catch (const AxEx& e) {
        TL_WriteLog(4, module.c_str(), L"Error reading Mob Attributes List : %s", e.wideText());
    }
}

// Takes the first match in slot order, either a timecode segment or a sequence whose first
// component is one; later components are not examined. On false, the caller's timecode handle is
// unchanged.
bool tnAAFReader::searchMobForTimecode(const tnAAFHandle& mob, tnAAFHandle& timecode) {
    const std::wstring module = logModule();
    TL_WriteLog(7, module.c_str(), L"Searching Mob for timecode");
    tnAAFHandleEnumerator slots = mob.getSlots();
    tnAAFHandle slot;
    while (slots.nextOne(slot)) {
        if (!slot.isA(aaf::ObjectKind::TimelineMobSlot)) continue;
        const tnAAFHandle segment = slot.getSegment();
        tnAAFHandle found;
        if (segment.isA(aaf::ObjectKind::Sequence)) {
            const tnAAFHandle first = segment.getComponentAt(0);
            if (first.isA(aaf::ObjectKind::Timecode)) found = first;
        } else if (segment.isA(aaf::ObjectKind::Timecode)) {
            found = segment;
        }
        if (found) {
            timecode = found;
            logTimecode(timecode);
            return true;
        }
    }
    TL_WriteLog(7, module.c_str(), L"No time code segment found in mob");
    return false;
}

// Follows the clip's reference one step, by mob id alone; its slot id and start time play no part.
// A failed lookup, a mob of another kind and a mob without timecode all give the same result code,
// because AxExHResult is swallowed here.
tnResult tnAAFReader::findSourceMobTimecode(const tnAAFHeaderHandle& header, const tnAAFHandle& sourceClip,
                                            tnAAFHandle& timecode) {
    const std::wstring module = logModule();
    try {
        const tnAAFHandle mob = header.lookupMob(sourceClip.getSourceReference().sourceID);
        if (!mob.isA(aaf::ObjectKind::SourceMob))
            aaf::throwFailure(TN_E_NOINTERFACE, L"Taking the referenced mob as a source mob");
        if (searchMobForTimecode(mob, timecode)) return TN_S_OK;
    } catch (const AxExHResult&) {}
    TL_WriteLog(7, module.c_str(), L"No time code segment found in Tape Mob");
    return TN_E_AAF_NO_PICTURE_SEGMENT;
}

// Catches a failed read itself, so a timecode that cannot be logged still counts as found in
// searchMobForTimecode. Any nonzero drop value is logged as "yes".
void tnAAFReader::logTimecode(const tnAAFHandle& timecode) {
    const std::wstring module = logModule();
    try {
        const aaf::TimecodeValue value = timecode.getTimecode();
        TL_WriteLog(7, module.c_str(), L"Found timecode. FPS : %u, Drop : %s, Frames : %lld", value.fps,
                    value.drop != 0 ? L"yes" : L"no", value.startFrame);
    } catch (const AxEx&) {
        TL_WriteLog(7, module.c_str(), L"Found invalid time-code");
    }
}
