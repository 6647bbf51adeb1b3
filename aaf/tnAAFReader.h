#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "CAAFBrowseData.h"
#include "tnAAFHandles.h"
#include "tnAAFSourceClipList.h"
#include "tnResult.h"

class tnAAFFile;

// Turns a locator's URL text into the file path it names, in place: text up
// to "file:" and the slashes after it dropped, %XX escapes decoded as UTF-8
// bytes, "//" put before anything but a drive path.
void locatorUrlToPath(std::wstring& text);

// The AAF reader: opens a file, chooses the composition or master mob that
// describes the material, reads it into a browse result, and lists the media
// files of the file's file mobs. Failures of the object layer leave the
// reading operations as AxEx or AxExHResult and become result codes at the
// entries (browse, buildSourceFileList).
class tnAAFReader {
public:
    tnAAFReader();
    virtual ~tnAAFReader();
    tnAAFReader(const tnAAFReader&) = delete;
    tnAAFReader& operator=(const tnAAFReader&) = delete;

    // Fills the browse result from the AAF file at the native path: the
    // reading's result, TN_E_AAF_NO_COMPOSITION or TN_E_AAF_READ.
    tnResult browse(const std::wstring& path, CAAFBrowseData& data);
    // Appends the path of each file mob's first locator; TN_S_OK or
    // TN_E_AAF_READ_ESSENCE_FILE_NAMES, keeping what was appended.
    tnResult buildSourceFileList(std::wstring path, std::list<std::wstring>& files);
    // The path of the descriptor's first locator; AxEx when there is none.
    std::wstring getEssenceFilePath(const tnAAFHandle& descriptor);

    // Mob selection.
    bool findCompositionMob(const tnAAFHeaderHandle& header, tnAAFMobHandle& mob);
    bool findMasterMob(const tnAAFHeaderHandle& header, tnAAFMobHandle& mob);
    bool hasTimecodeTrack(const tnAAFMobHandle& mob);
    void readMobAttributes(const tnAAFHeaderHandle& header, const tnAAFMobHandle& mob);

    // Mob reading.
    tnResult readCompositionMob(const tnAAFHeaderHandle& header, const tnAAFMobHandle& mob, CAAFBrowseData& data);
    void readTimecodeSegment(const tnAAFHandle& timecode, CAAFBrowseData& data);
    tnResult readMasterMob(const tnAAFHeaderHandle& header, const tnAAFMobHandle& mob, CAAFBrowseData& data);
    tnResult readPictureDescriptor(const tnAAFHandle& sourceMob, CAAFBrowseData& data);

    // Source timecode.
    bool searchMobForTimecode(const tnAAFHandle& mob, tnAAFHandle& timecode);
    tnResult findSourceMobTimecode(const tnAAFHeaderHandle& header, const tnAAFHandle& sourceClip,
                                   tnAAFHandle& timecode);
    void logTimecode(const tnAAFHandle& timecode);

    // Appends the component's source clips to the list; true when the list
    // holds any afterwards. The crawler's tnAAFSeqParseException passes.
    bool collectSourceClips(AxComponent& component, tnAAFSourceClipList& list);
    // True when the component holds no source clip; a parse failure is
    // logged as a failed fill test and answers false.
    bool isFillOnly(AxComponent& component);

    bool isSubClip() const { return m_subClip; }
    // The sub-clip marks of the attribute list, as logged.
    const std::optional<std::uint32_t>& subClipStartMark() const { return m_subClipStart; }
    const std::optional<std::uint32_t>& subClipEndMark() const { return m_subClipEnd; }

private:
    bool resolvePicture(const tnAAFHeaderHandle& header, const tnAAFMobSlotHandle& slot, CAAFBrowseData& data,
                        std::uint32_t& subClipLength, std::uint32_t& subClipStart);
    void readEventSlot(const tnAAFHeaderHandle& header, const tnAAFMobSlotHandle& slot, CAAFBrowseData& data);

    // The file being read; let go when the reading ends or the reader goes.
    std::unique_ptr<tnAAFFile> m_file;
    std::int32_t m_number = 0;
    bool m_subClip = false;
    bool m_secondFlag = false;
    std::optional<std::uint32_t> m_subClipStart;
    std::optional<std::uint32_t> m_subClipEnd;
};
