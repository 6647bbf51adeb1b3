// A byte buffer opened as an AAF file and walked as the reader walks it: every
// mob by kind and usage, its comments and attribute list, every slot's
// segment crawled for source clips (and asked whether it holds only fill),
// sequences read by index, source references followed to their mobs, file
// mobs' descriptors, locators and private properties. Failures are the
// layer's AxEx kinds or the crawler's parse exception; nothing is read
// outside the buffer, no allocation asks for more than 512 MiB, and no
// nesting or reference cycle runs the stack out. The same bytes, as a file,
// are then browsed and their essence files listed through the reader's
// entries, which answer result codes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AxInit.h"
#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnAAFBrowser.h"
#include "tnAAFFile.h"
#include "tnAAFSeqParseException.h"

namespace {

constexpr std::size_t kMostAllocation = std::size_t(512) << 20;
// Bounds the work of one input.
constexpr int kMostObjects = 64;

constexpr aaf::AUID kProbes[] = {
    {0xCE2ACA50, 0x51AB, 0x11D3, {0xA0, 0x24, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}},
    {0xCE2ACA4D, 0x51AB, 0x11D3, {0xA0, 0x24, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}},
    {0x60958183, 0x47B1, 0x11D4, {0xA0, 0x1C, 0x00, 0x04, 0xAC, 0x96, 0x9F, 0x50}},
    {0xC4C45D9A, 0x0967, 0x11D4, {0xA0, 0x8A, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}},
    {0xE96E6D44, 0xC383, 0x11D3, {0xA0, 0x69, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}},
};

template <typename F>
void attempt(F&& step) {
    try {
        step();
    } catch (const AxEx&) {
    } catch (const tnAAFSeqParseException& e) {
        FUZZ_CHECK(e.code() == TN_E_AAF_PARSE);
    }
}

void probeProperties(const tnAAFHandle& object) {
    for (const auto& property : kProbes) {
        attempt([&] {
            const aaf::PropertyValue value = object.getPropertyValue(property);
            attempt([&] { propertyInt32(value); });
            attempt([&] { propertyText(value); });
            attempt([&] { propertyRecord16(value, value.type, 3); });
            for (const auto& element : value.objects) {
                attempt([&] {
                    const tnAAFHandle tagged(element);
                    tagged.getName();
                    tagged.getValue();
                });
            }
        });
    }
}

void readSegment(const tnAAFHeaderHandle& header, const tnAAFHandle& segment) {
    tnAAFReader reader;
    AxComponent component(segment);
    reader.isFillOnly(component);
    tnAAFSourceClipList clips;
    attempt([&] { reader.collectSourceClips(component, clips); });
    for (const auto& clip : clips) {
        attempt([&] {
            const aaf::SourceRef reference = clip->getSourceReference();
            const tnAAFHandle mob = header.lookupMob(reference.sourceID);
            mob.lookupSlot(reference.slotID).getSegment().getLength();
        });
    }
    attempt([&] {
        if (!segment.isA(aaf::ObjectKind::Sequence)) return;
        const std::uint32_t count = segment.countComponents();
        for (std::uint32_t i = 0; i < count && i < kMostObjects; ++i) {
            attempt([&] {
                const tnAAFHandle item = segment.getComponentAt(i);
                item.getLength();
                if (item.isA(aaf::ObjectKind::Event)) {
                    item.getPosition();
                    item.getComment();
                    probeProperties(item);
                }
                if (item.isA(aaf::ObjectKind::Timecode)) item.getTimecode();
            });
        }
    });
}

void readMob(const tnAAFHeaderHandle& header, const tnAAFHandle& mob) {
    attempt([&] {
        mob.getName();
        mob.getMobID();
        mob.getCreateTime();
    });
    attempt([&] {
        tnAAFHandleEnumerator comments = mob.getComments();
        tnAAFHandle comment;
        for (int n = 0; n < kMostObjects && comments.nextOne(comment); ++n) {
            comment.getName();
            comment.getValue();
        }
    });
    probeProperties(mob);
    attempt([&] {
        tnAAFHandleEnumerator slots = mob.getSlots();
        tnAAFHandle slot;
        for (int n = 0; n < kMostObjects && slots.nextOne(slot); ++n) {
            attempt([&] {
                slot.getName();
                slot.getSlotID();
                if (slot.isA(aaf::ObjectKind::TimelineMobSlot) || slot.isA(aaf::ObjectKind::EventMobSlot))
                    slot.getEditRate();
                const tnAAFHandle segment = slot.getSegment();
                attempt([&] { segment.getDataDef().isPictureKind(); });
                readSegment(header, segment);
            });
        }
    });
    attempt([&] {
        if (!mob.isA(aaf::ObjectKind::SourceMob)) return;
        const tnAAFHandle descriptor = mob.getEssenceDescriptor();
        probeProperties(descriptor);
        attempt([&] {
            descriptor.getCompression();
            descriptor.getFrameLayout();
        });
        const std::uint32_t locators = descriptor.countLocators();
        for (std::uint32_t i = 0; i < locators && i < kMostObjects; ++i)
            attempt([&] { descriptor.getLocatorAt(i).getPath(); });
    });
}

// The entries open files by path: the input as an in-memory file.
void browseAsFile(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("aaf-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        FUZZ_CHECK(n > 0);
        written += static_cast<std::size_t>(n);
    }
    const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
    tnAAFBrowser browser;
    CAAFBrowseData browsed;
    const tnResult result = browser.browse(path, browsed);
    FUZZ_CHECK(tnSucceeded(result) || result == TN_E_AAF_READ || result == TN_E_AAF_NO_COMPOSITION ||
               result == TN_E_AAF_NO_PICTURE_SEGMENT || result == TN_E_AAF_READ_FRAME_SAMPLE_SIZE);
    std::list<std::wstring> files;
    const tnResult listed = browser.buildSourceFileList(path, files);
    FUZZ_CHECK(listed == TN_S_OK || listed == TN_E_AAF_READ_ESSENCE_FILE_NAMES);
    for (auto& file : files) locatorUrlToPath(file);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvex::fuzz::AllocationWatch::install();
    // Every line formatted (a text and its arguments must agree), none shown.
    TL_ConfigChanged(7);
    TL_SetLogToConsole(false);
    TL_SetLogToService(false);
    AxInit::processWide().ensureLoaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const halvex::fuzz::AllocationWatch watch(kMostAllocation);
    attempt([&] {
        const auto file = tnAAFFile::openBuffer(std::vector<std::uint8_t>(data, data + size));
        const tnAAFHeaderHandle header = file->getHeader();
        attempt([&] { header.getDictionary(); });
        const aaf::MobCriteria searches[] = {aaf::MobCriteria::ofUsage(aaf::kUsageTopLevel),
                                             aaf::MobCriteria::ofUsage(aaf::kUsageSubClip),
                                             aaf::MobCriteria::ofKind(aaf::ObjectKind::CompositionMob),
                                             aaf::MobCriteria::ofKind(aaf::ObjectKind::MasterMob),
                                             aaf::MobCriteria::fileMob(),
                                             aaf::MobCriteria()};
        int read = 0;
        for (const auto& criteria : searches) {
            attempt([&] {
                tnAAFHandleEnumerator mobs = header.getMobs(criteria);
                tnAAFHandle mob;
                while (read < kMostObjects) {
                    bool more = false;
                    attempt([&] { more = mobs.nextOne(mob); });
                    if (!more) break;
                    ++read;
                    readMob(header, mob);
                }
            });
        }
    });
    browseAsFile(data, size);
    return 0;
}
