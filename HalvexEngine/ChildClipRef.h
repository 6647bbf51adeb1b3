#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CReader.h"
#include "IReaderClip.h"
#include "MobList.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnEPIBase.h"

class tnEPICopyWriter;
class tnEPIPluginCache;

// The reader of one EDL sub-clip: a CReader whose writer's movie-name
// reports are dropped (the movie is the EDL's, not the sub-clip's), which the
// EDL reader plug-in opens on the sub-clip's source step by step while it
// parses it (IReaderSubClip).
class CSubClipReader : public CReader, public IReaderSubClip {
public:
    using CReader::CReader;

    tnResult progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t value, bool flag) override;
    bool isSubClipReader() const override { return true; }

    // IReaderSubClip. The parse runs on the reader's thread, with the
    // attribute text of the destination the sub-clip is written to; the
    // preparation is the decision for that destination.
    tnResult installReader(std::shared_ptr<tnEPIReader> reader,
                           std::shared_ptr<tnEPICapabilities> capabilities) override;
    tnResult installCopyReader(std::shared_ptr<tnEPICopyReader> reader,
                               std::shared_ptr<tnEPICapabilities> capabilities) override;
    tnResult restoreStep(const SrvrParam& source, const SrvrParam& restore, EFrameRate rate) override;
    bool transferCancelled() override { return isCancelled(); }
    tnResult parseSubClip(SrvrParam& source, compositionInfo& info, Buffers& buffers) override;
    tnResult prepareSubClip(bool allowMixed) override;
    tnResult prepareCopy(SrvrParam& source, std::int32_t subClipFlag) override;

    void setDestinationAttributes(std::wstring attributes) { m_destinationAttributes = std::move(attributes); }
    // The writer is done with the reader.
    void signalTransferDone() { m_transferDone = true; }
    bool transferDone() const { return m_transferDone; }

private:
    std::atomic<bool> m_transferDone{false};
    std::wstring m_destinationAttributes;
};

// One sub-clip of an EDL transfer: its reader, the destination's writers for
// it, its parsed description, its source and output records, its material
// identifiers and where it stands. Made by the EDL reader's parse thread,
// parsed on a thread of its own (parsed is set last, with release order, so
// everything the parse wrote is seen by whoever sees parsed), then used only
// by the transfer's thread.
class ChildClipRef {
public:
    ChildClipRef(std::int32_t clipIndex, const SrvrParam& source, const ::compositionInfo& edlInfo,
                 const SrvrParam& destination);
    // Waits for the sub-clip's parse.
    ~ChildClipRef();
    ChildClipRef(const ChildClipRef&) = delete;
    ChildClipRef& operator=(const ChildClipRef&) = delete;

    // The reader and the destination plug-in's writer (interface 4) and, when
    // its capabilities have 0x4000, its copy writer; 0x80C06002 without a
    // writer.
    tnResult loadWriters(tnEPIPluginCache& cache, const std::wstring& destinationPlugin,
                         std::shared_ptr<CSubClipReader> subClipReader);
    // Starts the sub-clip's parse through the EDL plug-in's reader; done is
    // called on the parse thread once parsed is set. False when the thread
    // could not be started (parsed is then set with E_FAIL).
    bool startParse(std::shared_ptr<tnEPIEDLReader> edlReader, std::function<void()> done);

    std::shared_ptr<MobList> mobList() const { return m_mobList; }
    void setMobList(std::shared_ptr<MobList> list) { m_mobList = std::move(list); }
    std::shared_ptr<::compositionInfo> compositionInfo() const { return m_info; }
    std::shared_ptr<SrvrParam> sourceParams() const { return m_source; }
    // The output record: its file is the sub-clip's clip name, its start
    // timecode and file identifier the source's, its dynamic path and
    // gathered references the destination's.
    void fillParams(const SrvrParam& destination);
    SrvrParam& outputParams() { return m_output; }

    CSubClipReader& reader() { return *m_reader; }
    const std::shared_ptr<tnEPIWriter>& writer() const { return m_writer; }

    // The writer sets up the mobs of the sub-clip's list (made from its
    // description when it has none); 0x00E08005 when cancelled. Nothing
    // when the sub-clip is not written (noWrite).
    tnResult initMOBs();
    // The sub-clip through the destination's copy writer; throws without one.
    tnResult copyTransform();
    // Whether the sub-clip's media must be written before the composition
    // reference file can be: an XDCAM, AVC-Intra or JFIF sampling, or one the
    // destination's default transcode would make one of them.
    bool isXdcamAvcOrJfif() const;

    const std::int32_t index;
    // Not to be transferred: used in place or found in the destination.
    bool linked = false;
    bool forceTransfer = false;
    // Not written by this transfer: its mob set-up does nothing.
    bool noWrite = false;
    bool copyTransfer = false;
    std::atomic<bool> parsed{false};
    // Prepared and ready to transfer.
    bool processed = false;
    // Its preparation failed and was counted: it is never prepared again.
    bool preparationFailed = false;
    // The parse's result; 0 when good.
    tnResult parseResult = 0;

private:
    void parseOnThread(const std::shared_ptr<tnEPIEDLReader>& edlReader);

    std::shared_ptr<tnEPIWriter> m_writer;
    std::shared_ptr<tnEPICopyWriter> m_copyWriter;
    std::shared_ptr<MobList> m_mobList;
    std::shared_ptr<::compositionInfo> m_info;
    std::shared_ptr<SrvrParam> m_source;
    SrvrParam m_output;
    // After the description and records its reading thread uses: it goes
    // (and its threads with it) before them.
    std::shared_ptr<CSubClipReader> m_reader;
    std::thread m_parseThread;
};
