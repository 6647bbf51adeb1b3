/*
 * Turns a drag over the destination tabs or a destination tree into queued drop items. DragEnter
 * decides whether the drag is accepted and keeps the answer for DragOver, while Drop makes its own
 * test again. Hovering starts a timer whose handler switches the tab or toggles the volume. A drop
 * is resolved to one volume, then the dragged containers are walked in order: movies go through
 * CMovieDrop, which may run the metadata capture dialog first, and clips dropped on the tree are
 * queued directly. Ownership of each queued item passes to the host.
 */
#include "DropTargets.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CDestTreeCtrl.h"
#include "CDropProcessor.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTNMovie.h"
#include "CVolume.h"
#include "ClientDelays.h"
#include "ClientLog.h"
#include "IClientUi.h"
#include "MetadataCapture.h"
#include "StringUtilities.h"
#include "SubClipName.h"
#include "TempFileNames.h"
#include "tnObserver.h"
#include "tnTimecode.h"
#include "userMetadataFile.h"

using halvexClient::clientLog;

namespace {

// Counted in wide characters over the whole file name, suffix included.
constexpr std::size_t kMaxFileName = 260;

// A movie without a parent, or whose parent is not a volume, gives null: the cast of a null
// pointer is null too.
CServer* serverOfMovie(const CTNMovie& movie) {
    const auto* volume = dynamic_cast<const CVolume*>(movie.m_parent);
    return volume != nullptr ? volume->m_parent : nullptr;
}

bool isOverallView(const CServer* server) { return server != nullptr && server->m_serverType == SRVR_TOLVERN_OVERALL; }

// In frames. A movie without clips counts as starting at 0.
std::int64_t firstClipStart(const CTNMovie& movie) {
    return movie.m_clips.empty() ? 0 : movie.m_clips.front()->m_startTimecode;
}

// A new empty temporary file "TN_..." in the temporary folder; empty when
// it cannot be made.
std::string newTemporaryFile() {
    // mkstemp replaces the six X's in this buffer and creates the file, so the name is taken from
    // then on. Closing the handle leaves the file in place; removing it is up to the caller.
    std::string pattern = tnUtils::Strings::ToNarrow(GetTempFolderPath()) + "TN_XXXXXX";
    const int handle = mkstemp(pattern.data());
    if (handle < 0) return {};
    close(handle);
    return pattern;
}

// A file that could not be opened also gives false, because the stream stays in its failed state
// through the write.
bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// False only when the file cannot be opened, and then bytes is left as it was. An empty file gives
// true and no bytes.
bool readBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

MetaDataDlgDataItem timecodeItem(std::int64_t frames, std::int32_t rate) {
    MetaDataDlgDataItem item;
    // Negative counts become 0, since the unsigned cast would turn -1 into 4294967295. An empty
    // movie starting at 0 has the end -1 and comes through here.
    item.setTimecode(tnTimecode(static_cast<std::uint32_t>(frames < 0 ? 0 : frames), static_cast<EFrameRate>(rate)));
    return item;
}

// Fills the source fields offered to the capture dialog. SourceName and ClipID begin with the same
// text: the part's name, or the movie's own when newName is empty.
void fillSourceValues(MetadataValues& values, const CTNMovie& movie, const std::wstring& newName) {
    const std::int32_t rate = movie.m_timecodeStandard;
    MetaDataDlgDataItem created;
    created.setDateTime(movie.m_created);
    values[L"SourceCreation"] = created;
    MetaDataDlgDataItem name;
    name.setString(newName.empty() ? movie.m_name : newName);
    values[L"SourceName"] = name;
    values[L"ClipID"] = name;
    values[L"SourceDuration"] = timecodeItem(movie.m_duration, rate);
    const std::int64_t start = firstClipStart(movie);
    values[L"SourceSOM"] = timecodeItem(start, rate);
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(static_cast<EFrameRate>(rate));
    // The end is the last frame itself, not the one after it: start 100 and duration 50 give 149,
    // and SourceEOMPlus1 then gives 150.
    std::int64_t end = start + movie.m_duration - 1;
    // An end past midnight is the next day's.
    const std::int64_t day = tnTimecode(24, 0, 0, 0, static_cast<EFrameRate>(rate)).toFrames();
    // With a day of 2160000 frames, an end of 2160009 becomes 9. A rate without a frame count has
    // no usable day length, so its end is left alone.
    if (fps != 0 && end >= day) end -= day;
    values[L"SourceEOM"] = timecodeItem(end, rate);
    values[L"SourceEOMPlus1"] = timecodeItem(end + 1, rate);
    MetaDataDlgDataItem dropFrame;
    dropFrame.setBoolean(rate == 3 || rate == 5 || rate == 8);
    values[L"SourceDropframe"] = dropFrame;
    MetaDataDlgDataItem frameRate;
    frameRate.setInteger(fps);
    values[L"SourceFramerate"] = frameRate;
    // The first clip that names a video type speaks for the whole movie. When none does, the field
    // is left out rather than set to an empty text.
    for (const CTNMovieClip* clip : movie.m_clips) {
        if (clip->m_videoTypeName.empty()) continue;
        MetaDataDlgDataItem videoType;
        videoType.setString(clip->m_videoTypeName);
        values[L"SourceVideoType"] = videoType;
        break;
    }
}

// The defaults mean "go on, with no captured id". captureMetadata returns them wherever no capture
// takes place, so only a cancelled dialog can stop a drop.
struct CaptureResult {
    bool confirmed = true;
    std::wstring clipId;
};

// The capture of the source server's definition, when both servers ask for one.
CaptureResult captureMetadata(IDropTargetHost& host, CServer* source, CServer* destination, const CTNMovie& movie,
                              const std::wstring& newName) {
    CaptureResult result;
    if (source == nullptr || destination == nullptr || destination->m_metadataOutputMode == 0) return result;
    // Sources of these four types are dropped without a capture, whatever the destination's output
    // mode is.
    switch (source->m_serverType) {
        case SRVR_AVID:
        case SRVR_AVIDEDITS:
        case SRVR_FCP_PUBLISH:
        case SRVR_INTERPLAY_PUBLISH:
            return result;
        default:
            break;
    }
    tnObserver* observer = host.Observer();
    if (observer == nullptr) return result;
    tnObserver::Bytes definition;
    // A failed request and an empty definition count alike: there is nothing to ask the user, so
    // the drop goes on.
    if (tnFailed(observer->getMdcd(source->GetName(), definition)) || definition.empty()) return result;
    const std::string definitionPath = newTemporaryFile();
    // Without the definition on disk the dialog cannot be run, as the container is given a folder
    // and a file name, not the bytes. The failure is logged and the drop still goes on.
    if (definitionPath.empty() || !writeBytes(definitionPath, definition)) {
        clientLog(halvexClient::kLogError, L"Error writing Metadata Capture Definition File: %s",
                  tnUtils::Strings::ToWide(definitionPath));
        clientLog(halvexClient::kLogError, L"No metadata capture will be provided");
        if (!definitionPath.empty()) std::filesystem::remove(definitionPath);
        return result;
    }
    const std::filesystem::path definitionFile(definitionPath);
    CMetadataCaptureContainer container(host.Ui(),
                                        tnUtils::Strings::ToWide(definitionFile.parent_path().native() + "/"),
                                        tnUtils::Strings::ToWide(definitionFile.filename().native()));
    MetadataCaptureRequest request;
    // Built once, at the first capture, and used again for later ones.
    static const CMetadataSessionData session;
    session.getSessionValues(request.sessionValues);
    const std::string second = newTemporaryFile();
    // The captured values are read back from this name after the dialog: the second temporary
    // file's path with "_TN.xml" added.
    const std::string captured = second + "_TN.xml";
    request.secondFilePath = tnUtils::Strings::ToWide(second);
    request.secondFileName = tnUtils::Strings::ToWide(std::filesystem::path(second).filename().native());
    request.sourceName = movie.m_name;
    request.machineName = CDropProcessor::workstationName();
    fillSourceValues(request.sourceValues, movie, newName);
    std::wstring text;
    // Waits for the user's answer. The request also carries values back, in resultValues, so it
    // must outlive this call.
    result.confirmed = container.runDialog(request, text);
    if (result.confirmed) {
        std::vector<std::uint8_t> bytes;
        // When no captured file can be opened, nothing is published, but the clip id below is
        // still taken over.
        if (readBytes(captured, bytes)) {
            const tnObserver::NamedBlobs files{{L"_TN.xml", bytes}};
            // The result is dropped on purpose of the flow: a publish that fails does not hold up
            // the transfer.
            static_cast<void>(
                observer->publishMovieEx(source->GetName(), newName.empty() ? movie.m_name : newName, L"$SRV", files));
        }
        const auto clipId = request.resultValues.find(L"ClipID");
        if (clipId != request.resultValues.end()) result.clipId = clipId->second.getString();
    }
    // The error code form of remove does not throw for a file system error, and a missing file,
    // such as the captured one after a cancel, is no error at all.
    std::error_code ignored;
    std::filesystem::remove(definitionPath, ignored);
    if (!second.empty()) std::filesystem::remove(second, ignored);
    std::filesystem::remove(captured, ignored);
    return result;
}

}  // namespace

// Replaces character by character, so the length stays the same: "a/b:c" becomes "a_b_c". Control
// characters are replaced as well.
std::wstring CMovieDrop::LegalFileName(const std::wstring& name) {
    std::wstring legal = name;
    for (wchar_t& c : legal) {
        if (c < 0x20 || c == L'/' || c == L'\\' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
            c == L'>' || c == L'|')
            c = L'_';
    }
    // These two names hold no forbidden character but mean the folder itself and its parent, so
    // they become "_" and "__".
    if (legal == L"." || legal == L"..") legal.assign(legal.size(), L'_');
    return legal;
}

bool CMovieDrop::WriteClipMetadataFile(const std::wstring& folder, const CTNMovie& movie, const std::wstring& newName) {
    if (folder.empty()) return false;
    // The suffix has 9 characters, so with the limit of 260 a name of up to 251 characters passes.
    // A longer one is refused, not cut.
    const std::wstring fileName = LegalFileName(newName.empty() ? movie.m_name : newName) + L"_TNMD.xml";
    if (fileName.size() > kMaxFileName) return false;
    userMetadataFile file;
    file.setPath(folder, fileName);
    file.defineElements();
    file.setClipInfo(movie.m_name, movie.m_name, newName, static_cast<std::int64_t>(std::time(nullptr)));
    clientLog(halvexClient::kLogDebug, L"About to save metadata XML file (path: %s file: %s)", folder, fileName);
    const tnResult written = file.write();
    file.close();
    clientLog(halvexClient::kLogDebug, L"Closed metadata XML file");
    return tnSucceeded(written);
}

// Returns false both for an entity that is not a movie and for a cancelled capture; the latter
// also writes the clip's metadata file.
bool CMovieDrop::Drop(IDropTargetHost& host, const CTNEntityContainer& container, CServer* destination,
                      CTLDestFrame* frame, std::int32_t volumeId, bool capture) {
    const auto* movie = dynamic_cast<const CTNMovie*>(container.GetEntity());
    if (movie == nullptr) return false;
    const std::wstring partName = MakeSubClipName(movie->m_name, firstClipStart(*movie), container.GetMarkIn(),
                                                  container.GetDuration(), movie->m_timecodeStandard);
    CServer* source = serverOfMovie(*movie);
    // The dragged movie may have no volume above it. The host's source movie with the same id then
    // leads to the server.
    if (source == nullptr) {
        const CTNMovie* original = host.FindSourceMovie(movie->GetId());
        if (original != nullptr) source = serverOfMovie(*original);
    }
    const std::wstring folder = source != nullptr ? source->m_metadataTempPath : std::wstring();
    // Empty stands for a whole movie. The capture and the metadata file both fall back to the
    // movie's own name in that case.
    const std::wstring newName = partName != movie->m_name ? partName : std::wstring();
    CaptureResult captured;
    if (capture) captured = captureMetadata(host, source, destination, *movie, newName);
    if (!captured.confirmed) {
        WriteClipMetadataFile(folder, *movie, newName);
        return false;
    }
    // The item gets its own container object, made from the caller's, because the caller keeps the
    // one in the drag data.
    host.QueueDrop(
        std::make_unique<CDropItem>(frame, volumeId, std::make_unique<CTNEntityContainer>(container), captured.clipId));
    host.RedrawDialog();
    return true;
}

// The tab target.

namespace {

bool acceptTest(const DragOffer& offer, const IDropTargetHost& host) {
    return offer.items != nullptr && host.MayPerformTransfers();
}

}  // namespace

unsigned CDropTargetTab::DragEnter(const DragOffer& offer) {
    m_accepts = acceptTest(offer, m_host);
    return m_accepts ? kDropEffectMove : kDropEffectNone;
}

unsigned CDropTargetTab::DragOver(const DragOffer&, int tab) {
    // Restarting only on a change of tab matters: the cursor's small movements within one tab
    // would otherwise keep putting off the switch.
    if (tab != m_hoveredTab) {
        m_hoveredTab = tab;
        m_timer.Stop();
        m_timer.Start(clientDelays::kTabHoverDelay.get());
    }
    return m_accepts ? kDropEffectMove : kDropEffectNone;
}

void CDropTargetTab::OnHoverTimer() {
    // Read before SelectTab changes it, so that the highlight is taken from the tab being left.
    const int selected = m_tabs.SelectedTab();
    if (m_hoveredTab == selected) return;
    m_tabs.HighlightTab(selected, false);
    // Off the tabs, the old highlight is cleared but the selection stays.
    if (m_hoveredTab == -1) return;
    m_tabs.SelectTab(m_hoveredTab);
    m_tabs.HighlightTab(m_hoveredTab, true);
    m_host.SelectDestinationTab(m_hoveredTab);
}

void CDropTargetTab::DragLeave() {
    m_tabs.HighlightTab(m_tabs.SelectedTab(), false);
    m_timer.Stop();
    // Forgetting the tab makes a return to the same one count as a change and start the timer
    // again.
    m_hoveredTab = -1;
}

unsigned CDropTargetTab::Drop(const DragOffer& offer) {
    // Stopped before any test, so that a refused drop cannot leave a hover switch pending.
    m_timer.Stop();
    m_hoveredTab = -1;
    if (!acceptTest(offer, m_host)) return kDropEffectNone;
    m_tabs.HighlightTab(m_tabs.SelectedTab(), false);
    CTLDestFrame* frame = m_host.CurrentDestinationFrame();
    CServer* server = frame != nullptr ? frame->GetServer() : nullptr;
    if (server == nullptr || isOverallView(server)) return kDropEffectNone;
    CVolume* volume = server->GetDefaultVolume();
    if (volume == nullptr) return kDropEffectNone;
    WaitCursor wait(m_host.Ui());
    for (const auto& container : offer.items->m_entities) {
        // An empty container ends the walk; those after it are not dropped.
        if (!container || container->GetEntity() == nullptr) break;
        // A clip needs the list's volume under the cursor: not on a tab.
        if (container->GetEntity()->isMovie())
            CMovieDrop::Drop(m_host, *container, server, frame, volume->GetId(), true);
    }
    m_host.RedrawDialog();
    return kDropEffectMove;
}

// The tree target.

bool CDropTargetTree::currentShowsOverallView() const {
    CTLDestFrame* current = m_host.CurrentDestinationFrame();
    return current != nullptr && isOverallView(current->GetServer());
}

unsigned CDropTargetTree::DragEnter(const DragOffer& offer, TreeItemHandle hit) {
    if (m_frame == nullptr) return kDropEffectNone;
    m_accepts = acceptTest(offer, m_host);
    if (!m_accepts) return kDropEffectNone;
    const std::wstring listName = m_frame->GetTree()->GetListName();
    // A drag whose server types include this list's own name is refused. Clearing m_accepts makes
    // the DragOver calls that follow refuse it too.
    for (const std::wstring& typeName : offer.items->m_serverTypeNames) {
        if (typeName == listName) {
            m_accepts = false;
            return kDropEffectNone;
        }
    }
    return dragOverRule(hit);
}

unsigned CDropTargetTree::DragOver(const DragOffer&, TreeItemHandle hit) {
    // m_accepts becomes true only in DragEnter after m_frame was found set, which is why
    // dragOverRule uses the frame without testing it.
    return m_accepts ? dragOverRule(hit) : kDropEffectNone;
}

unsigned CDropTargetTree::dragOverRule(TreeItemHandle hit) {
    if (currentShowsOverallView()) return kDropEffectNone;
    CNewTreeListCtrl& tree = *m_frame->GetTree();
    CHalvexEntity* entity = hit != 0 ? tree.GetItemEntity(hit) : nullptr;
    // Empty space is still accepted, since Drop can fall back to the root item or the list's
    // server.
    if (entity == nullptr) {
        tree.DeselectAll();
        return kDropEffectMove;
    }
    CHalvexEntity* target = nullptr;
    if (entity->isVolume()) {
        // The wait starts once per volume row; further moves over that row do not restart it.
        if (hit != m_hovered) {
            m_hovered = hit;
            m_timer.Stop();
            m_timer.Start(clientDelays::kVolumeHoverDelay.get());
        }
        target = entity;
    } else if (entity->isMovie() || entity->isPlaceholder()) {
        // A movie's parent is highlighted because the drop goes to that volume. Over a clip no
        // target is set, so the selection stays as it was.
        target = entity->GetParent();
    }
    if (target != nullptr) {
        tree.DeselectAll();
        target->SelectInTree(&tree, true);
        tree.EnsureVisible(hit);
    }
    return kDropEffectMove;
}

void CDropTargetTree::OnExpandTimer(TreeItemHandle hit) {
    // The cursor may have moved on while the timer ran, so the volume is toggled only when it is
    // still the row that started the wait.
    if (m_frame != nullptr && hit != 0 && hit == m_hovered) {
        CNewTreeListCtrl& tree = *m_frame->GetTree();
        if (CHalvexEntity* volume = tree.GetItemEntity(hit)) {
            if (volume->IsExpandedInTree(&tree))
                volume->CollapseInTree(&tree);
            else
                volume->ExpandInTree(&tree);
        }
    }
    // With the row forgotten, the next DragOver on the same volume starts a new wait.
    m_hovered = 0;
}

void CDropTargetTree::DragLeave() { endDrag(); }

void CDropTargetTree::endDrag() {
    m_timer.Stop();
    m_hovered = 0;
}

unsigned CDropTargetTree::Drop(const DragOffer& offer, TreeItemHandle hit) {
    endDrag();
    // A drag out of a destination list that carries files for other programs.
    if (offer.items != nullptr && offer.hasFiles) return kDropEffectMove;
    if (m_frame == nullptr || !acceptTest(offer, m_host) || currentShowsOverallView()) return kDropEffectNone;
    CNewTreeListCtrl& tree = *m_frame->GetTree();
    CServer* server = m_frame->GetServer();
    const TreeItemHandle item = hit != 0 ? hit : tree.GetRootItem();
    CHalvexEntity* entity = item != 0 ? tree.GetItemEntity(item) : nullptr;
    // A placeholder, or nothing at all, stands for the list's server.
    if (entity == nullptr || entity->isPlaceholder()) entity = server;
    CVolume* volume = nullptr;
    if (entity == nullptr) return kDropEffectNone;
    if (entity->isClip()) {
        CHalvexEntity* movie = entity->GetParent();
        // Two levels up: clip, movie, volume. A missing or different parent leaves the volume
        // null, and the drop is refused below.
        volume = movie != nullptr ? dynamic_cast<CVolume*>(movie->GetParent()) : nullptr;
    } else if (entity->isMovie()) {
        volume = dynamic_cast<CVolume*>(entity->GetParent());
        if (volume != nullptr) volume->SelectInTree(&tree, false);
    } else if (entity->isVolume()) {
        volume = static_cast<CVolume*>(entity);
        volume->SelectInTree(&tree, true);
        volume->ExpandInTree(&tree);
    } else if (entity->isServer()) {
        volume = static_cast<CServer*>(entity)->FirstVolume();
        // The server is selected only when a row was really hit, not when the root item stood in
        // for empty space.
        if (hit != 0) entity->SelectInTree(&tree, false);
    }
    if (volume == nullptr) return kDropEffectNone;
    CServer* destination = volume->m_parent != nullptr ? volume->m_parent : server;
    WaitCursor wait(m_host.Ui());
    for (const auto& container : offer.items->m_entities) {
        if (!container || container->GetEntity() == nullptr) break;
        CHalvexEntity* dropped = container->GetEntity();
        if (dropped->isMovie()) {
            const std::int32_t type = static_cast<const CTNMovie*>(dropped)->m_movieType;
            // Types 1 and 3 are queued without the capture step.
            CMovieDrop::Drop(m_host, *container, destination, m_frame, volume->GetId(), type != 1 && type != 3);
        } else if (dropped->isClip()) {
            // Clips skip CMovieDrop altogether: no part name, no capture, and an empty clip id.
            m_host.QueueDrop(std::make_unique<CDropItem>(
                m_frame, volume->GetId(), std::make_unique<CTNEntityContainer>(*container), std::wstring()));
            m_host.RedrawDialog();
        }
    }
    return kDropEffectMove;
}
