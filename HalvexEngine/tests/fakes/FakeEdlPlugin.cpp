/*
 * Plays a server plug-in whose answers are set beforehand in one control object for the module.
 * The engine asks epiFactory for an interface, and each object made there reads its answers from
 * that shared object when it is called, so the settings must be in place before the engine gets to
 * them. Most calls also add a line to the journal, which is how a test sees what was asked and in
 * which order. For a sub-clip with a source folder, the EDL reader loads a further plug-in and
 * hands it to the engine's own reader.
 */
#include <string>

#include "FakeEdlControl.h"
#include "IReaderClip.h"
#include "MobList.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnEPIBase.h"
#include "tnEPIReader.h"
#include "tnException.h"
#include "tnExport.h"
#include "tnPluginLibraryCache.h"

// A server plug-in that does what its FakeEdlControl says and writes down
// what it was asked: an EDL source (capabilities and EDL reader) or an EDL
// destination (capabilities, writer, sequence writer, restore-from-archive
// writer).

namespace {

// The single state behind all objects of this module. They keep no copy of the settings, so a
// change made between two calls shows in the second one.
FakeEdlControl g_control;

// Cuts each wide character to one char instead of encoding it, so the journal shows a name
// faithfully only when it is plain ASCII.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class FakeCapabilities : public tnEPICapabilities {
public:
    std::uint32_t version() const override { return 0x01000000; }
    std::uint32_t capabilities(std::uint32_t category) const override {
        // Only the low byte picks the category: 0x0110 & 0xFF is 16 and gets the same answer as 16
        // itself.
        switch (category & 0xFF) {
            case 1:
                return g_control.capabilities1;
            case 16:
                return g_control.capabilities16;
            default:
                return 0;
        }
    }
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"Fake EDL server"; }
};

class FakeEdlReader : public tnEPIEDLReader {
public:
    tnResult parse(SrvrParam&, compositionInfo* info) override {
        g_control.note("parse");
        // The record is filled before the result is returned, so the rate and source files arrive
        // even when parseResult is a failure.
        if (info) {
            info->videoFrameRate = g_control.edlRate;
            info->sourceFiles.insert(g_control.sourceFiles.begin(), g_control.sourceFiles.end());
        }
        return g_control.parseResult;
    }
    tnResult shotList(bool& flag) override {
        flag = true;
        return 0;
    }
    std::int32_t subClipCount() override { return static_cast<std::int32_t>(g_control.subClips.size()); }
    tnResult applyServerAttributes(SrvrParam& source, SrvrParam&) override {
        // An empty setting leaves the source's attributes as the engine passed them.
        if (!g_control.sourceAttributes.empty()) source.serverAttributes = g_control.sourceAttributes;
        return 0;
    }
    tnResult parseSubClip(std::int32_t index, tnEDLSubClipParse& subClip) override {
        // The negative test comes first because the cast would turn -1 into a huge unsigned
        // number. With three sub-clips, 0 to 2 pass and 3 is answered as not found.
        if (index < 0 || static_cast<std::size_t>(index) >= g_control.subClips.size())
            return TN_E_EDL_SUBCLIP_NOT_FOUND;
        const FakeEdlSubClip& clip = g_control.subClips[static_cast<std::size_t>(index)];
        subClip.info.fileName = clip.name;
        subClip.info.duration = clip.duration;
        subClip.info.videoSamplings = clip.videoSamplings;
        subClip.info.audioBytesPerGroup = clip.audioBytesPerGroup;
        subClip.source.serverNameType = clip.sourceType;
        subClip.source.file = clip.name + L".mxf";
        subClip.source.fileUID = clip.fileUid;
        subClip.forceTransfer = clip.forceTransfer;
        subClip.copyTransfer = clip.copyTransfer;
        // Both a folder and a reader from the engine are needed for a real opening. Otherwise the
        // sub-clip is described by its settings alone, with the clip name plus ".mxf" as its file.
        if (!clip.sourceFolder.empty() && subClip.reader) {
            subClip.source.path = clip.sourceFolder;
            subClip.source.file = clip.sourceFile;
            // The whole file.
            subClip.source.inPoint = -1;
            subClip.source.m_Duration = -1;
            const tnResult opened = openSource(clip, subClip);
            // Noted before the result is tested, so a failed opening also leaves its code in the
            // journal, as an unsigned decimal number.
            g_control.note("openSource " + narrow(clip.name) + " " +
                           std::to_string(static_cast<std::uint32_t>(opened)));
            // The opening was given this same info record to fill. The name is set again because
            // the writer's notes and its lookup in writeResults go by it.
            subClip.info.fileName = clip.name;
            // An opening failure wins over the configured parseResult, which is answered only
            // after a successful opening.
            if (opened != 0) return opened;
        }
        return clip.parseResult;
    }
    void release(bool success) override { g_control.note(std::string("release ") + (success ? "1" : "0")); }

private:
    // The sub-clip's source read as an EDL plug-in reads it: the source
    // type's reader from its own cache, installed in the engine's sub-clip
    // reader, then the parse and the engine's decision.
    tnResult openSource(const FakeEdlSubClip& clip, tnEDLSubClipParse& subClip) {
        const std::wstring library = tnPluginLibraryCache::libraryName(clip.sourceType);
        // Each step runs only if the one before it returned 0: the reader must be installed before
        // it can parse, and parsed before it is prepared. The first other result is handed back
        // unchanged.
        tnResult result =
            subClip.reader->installReader(std::shared_ptr<tnEPIReader>(m_cache.reader(library)),
                                          std::shared_ptr<tnEPICapabilities>(m_cache.capabilities(library)));
        // The engine's reader keeps its own copy of the container.
        IReaderSubClip::Buffers buffers;
        if (result == 0) result = subClip.reader->parseSubClip(subClip.source, subClip.info, buffers);
        if (result == 0) result = subClip.reader->prepareSubClip(false);
        return result;
    }

    tnPluginLibraryCache m_cache;
};

// Every video frame of the sub-clip through the engine's reader, as a writer
// takes them, until the reader says the stream ended.
void pull(const compositionInfo& source, IReaderClip& host) {
    host.configureOutput(0, 1, 0, 8, 2, 2);
    std::uint32_t count = source.duration;
    std::uint32_t frames = 0;
    std::uint32_t bytes = 0;
    try {
        // The loop has no end condition of its own: a tnException from the reader ends it. The
        // counter rises only after a frame has arrived, so if frames 0, 1 and 2 come and the
        // request for 3 throws, the journal says 3.
        for (;; ++frames) bytes += host.getVideoFrame(frames, count)->length();
    } catch (const tnException& e) {
        // The exception's code is written down rather than passed on, so the end of the stream and
        // a real failure differ only in that number. The word "bytes" is added when the frame
        // lengths summed to something other than zero.
        g_control.note("frames " + narrow(source.fileName) + " " + std::to_string(frames) + " " +
                       std::to_string(static_cast<std::uint32_t>(e.code())) + (bytes != 0 ? " bytes" : ""));
    }
}

class FakeWriter : public tnEPIWriter {
public:
    tnResult initMOBs(SrvrParam&, compositionInfo&, std::shared_ptr<MobList> mobs, IReaderClip*) override {
        g_control.note("initMOBs");
        if (mobs) ++g_control.mobListsGiven;
        return 0;
    }
    tnResult transfer(compositionInfo& source, SrvrParam&, IReaderClip* host) override {
        g_control.note("transfer " + narrow(source.fileName));
        // Pulling comes before the cancel poll, so the journal can hold a "frames" line for a
        // transfer that then answers cancelled.
        if (g_control.pullFrames && host) pull(source, *host);
        // A writer asks whether the user cancelled before it starts.
        if (host && host->progressMessage(IReaderProgress::kCancelPoll, L"", 0, false) == IReaderClip::kCancelled)
            return IReaderClip::kCancelled;
        // A cancelled transfer has already returned and is not counted. With failingTransfer at 2,
        // the first transfer makes the count 1 and goes on to the lookup by name, while the second
        // gets failingTransferResult whatever its name. At 0 nothing matches, as the first count
        // is already 1.
        if (++g_control.transfers == g_control.failingTransfer) return g_control.failingTransferResult;
        const auto result = g_control.writeResults.find(source.fileName);
        return result == g_control.writeResults.end() ? 0 : result->second;
    }
};

class FakeSequenceWriter : public tnEPISequenceWriter {
public:
    tnResult initSequence(compositionInfo&, SrvrParam*, const tnUtils::KeyValue::tnKeyValues&) override {
        g_control.note("initSequence");
        return 0;
    }
    tnResult addSubClip(std::int32_t index, std::shared_ptr<MobList> mobs) override {
        // The suffix tells whether a mob list came along, as in "addSubClip 2 list" or "addSubClip
        // 2 none".
        g_control.note("addSubClip " + std::to_string(index) + (mobs ? " list" : " none"));
        return 0;
    }
    tnResult setShotList(bool shotList) override {
        g_control.note(std::string("setShotList ") + (shotList ? "1" : "0"));
        return 0;
    }
    tnResult transformSeq(IReaderEDL* reader) override {
        g_control.note(std::string("transformSeq") + (reader ? "" : " without reader"));
        return g_control.referenceResult;
    }
    tnResult checkDiskSpace(std::uint64_t bytesNeeded) override {
        g_control.note("checkDiskSpace " + std::to_string(bytesNeeded));
        // Answers by the exact number of bytes: a result set for 1000 is not given for 1001, which
        // gets 0.
        return g_control.diskAnswer(bytesNeeded);
    }
    tnResult closeSequence() override {
        g_control.note("closeSequence");
        return g_control.closeResult;
    }
    tnResult cleanUp(bool success) override {
        g_control.note(std::string("cleanUp ") + (success ? "1" : "0"));
        return 0;
    }
};

class FakeRestoreWriter : public tnEPIRestoreFromArchiveWriter {
public:
    tnResult startRestore(SrvrParam&) override {
        g_control.note("startRestore");
        return 0;
    }
    tnResult addSubClip(std::int32_t index, std::shared_ptr<MobList>) override {
        // Named apart from the sequence writer's "addSubClip", since both writers share one
        // journal and callsOf picks lines by their first word.
        g_control.note("restoreSubClip " + std::to_string(index));
        return 0;
    }
    tnResult addSubClipFile(const tn::Path&) override {
        g_control.note("restoreSubClipFile");
        return 0;
    }
    tnResult checkDiskSpace(std::uint64_t bytesNeeded) override {
        g_control.note("restoreDiskSpace " + std::to_string(bytesNeeded));
        return g_control.diskAnswer(bytesNeeded);
    }
    tnResult writeComposition(IReaderEDL*, std::int32_t, bool wholeArchive) override {
        g_control.note(std::string("writeComposition ") + (wholeArchive ? "1" : "0"));
        // The same setting answers transformSeq, so a test sets one result for either kind of
        // destination.
        return g_control.referenceResult;
    }
    tnResult endRestore(bool success) override {
        g_control.note(std::string("endRestore ") + (success ? "1" : "0"));
        return 0;
    }
};

}  // namespace

// Exported with C linkage so that it can be looked up by its plain name. The pointer is to the
// module's static object: the caller must not delete it or use it after the module is unloaded.
extern "C" TN_EXPORT FakeEdlControl* fakeEdlControl() { return &g_control; }

// Capabilities are made whatever the settings; the other interfaces depend on their flag at the
// moment of the call, and null means not offered. Each object is new and is not deleted here, so
// it passes to the caller.
extern "C" TN_EXPORT tnEPIBase* epiFactory(int type) {
    switch (type) {
        case tnEPIBase::kCapabilities:
            return new FakeCapabilities;
        case tnEPIBase::kEDLReader:
            return g_control.edlReader ? new FakeEdlReader : nullptr;
        case tnEPIBase::kWriter:
            return g_control.writer ? new FakeWriter : nullptr;
        case tnEPIBase::kSequenceWriter:
            return g_control.sequenceWriter ? new FakeSequenceWriter : nullptr;
        case tnEPIBase::kRestoreFromArchiveWriter:
            return g_control.restoreWriter ? new FakeRestoreWriter : nullptr;
        default:
            return nullptr;
    }
}
