/*
 * Backs a timeline clip with a media file reached through a shared tnWrapper, to which reads,
 * attributes, recording state and codec are passed on. A path goes through setFilePath(), which
 * applies the installation's host rename, looks up the stored file name and, failing that, tries a
 * host alias before setPath() hands it over. readFrame(), prepare() and validateMedia() open the
 * wrapper themselves, so callers need no separate step. After close() there is no wrapper, and the
 * methods answer with an error code or an empty value, or do nothing. m_codec mirrors the
 * wrapper's codec and has to change along with it.
 */
#include <algorithm>
#include <cwctype>
#include <optional>

#include "NativePath.h"
#include "Registry.h"
#include "StoredName.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnFormat.h"
#include "tnHostAliasMap.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnSimpleSourceClip.h"

namespace {

// The small read block used while a clip's media is sensed.
constexpr std::uint32_t kValidationBufferMode = 1;

std::wstring lowerCase(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// The host-rename pair of the installation; empty names when it has none.
std::pair<std::wstring, std::wstring> hostRenamePair() {
    using namespace tnUtils::Registry;
    // Both reads sit in one try, so a failure of either yields two empty names and renameHost()
    // leaves the path alone.
    try {
        return {ReadLocalMachineString(tnSourceClip::kHostRenameKey, L"From"),
                ReadLocalMachineString(tnSourceClip::kHostRenameKey, L"To")};
    } catch (const tnException&) {
        return {};
    }
}

// The name the disk stores the file under, when the file is there.
std::optional<std::wstring> storedFileName(const std::wstring& fullPath) {
    std::error_code error;
    const auto native = halvex::platform::nativePath(tn::Path::file(fullPath), error);
    // A path with no native form counts as a file that is not there, so setFilePath() goes on to
    // its alias step.
    if (error) return std::nullopt;
    const auto found = halvex::platform::findStoredName(native);
    if (!found) return std::nullopt;
    return tnUtils::Strings::ToWide(found->filename().string());
}

std::wstring joined(const std::wstring& folder, const std::wstring& fileName) {
    if (folder.empty() || folder.back() == L'\\') return folder + fileName;
    return folder + L'\\' + fileName;
}

// A clip's path moved from the host the installation renames to its new name.
void renameHost(std::wstring& full, std::wstring& folder, std::wstring& fileName) {
    const auto [from, to] = hostRenamePair();
    if (from.empty() || to.empty()) return;
    const tn::Path path = tn::Path::file(full);
    const tn::PathSplitter& parts = path.components();
    if (lowerCase(parts.host()) != L"\\\\" + lowerCase(from) + L"\\") return;
    const tn::Path rebuilt = tn::Path::file(L"\\\\" + to + L"\\" + parts.dir() + parts.fileName());
    full = rebuilt.str();
    folder = rebuilt.components().folder();
    fileName = rebuilt.components().fileName();
}

}  // namespace

tnSourceClip::tnSourceClip(std::shared_ptr<tnWrapper> wrapper, bool takeCodec) : m_wrapper(std::move(wrapper)) {
    if (takeCodec && m_wrapper) m_codec = m_wrapper->getCodec();
}

// The copy shares the wrapper, so what either clip changes in it, such as path or start offset,
// holds for both; the codec is asked of the wrapper again, not copied from other.
tnSourceClip::tnSourceClip(const tnSourceClip& other)
    : tnClip(other), m_wrapper(other.m_wrapper), m_codec(m_wrapper ? m_wrapper->getCodec() : nullptr) {}

tnSourceClip::~tnSourceClip() = default;

tnResult tnSourceClip::readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                                 std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                                 std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                                 std::uint32_t* bytesRead) {
    if (!m_wrapper) return kNoFile;
    if (m_wrapper->open() != TN_S_OK) return kNotOpened;
    return m_wrapper->readFrame(trackType, clipFrame, startOffset, frameSizeHint, bufferSize, trackFrameBytes,
                                framesPerUnit, buffer, clipLength, bytesRead);
}

std::wstring tnSourceClip::dump(std::uint32_t) const {
    if (!m_wrapper) return {};
    const std::uint32_t first = getInPoint();
    // Inclusive: in point 10 with length 5 prints 10..14.
    const std::uint32_t last = first + getLength() - 1;
    if (getRepeatCount() != 0) {
        return tn::wformat(L"%d: (*%d) 0x%I64x + %d..%d %s\n", getPosition(), getRepeatCount(),
                           m_wrapper->getDataOffset(), first, last, m_wrapper->getFileName());
    }
    const wchar_t* growing = tnClip::isRecordingState(m_wrapper->recordState()) ? L"++" : L"";
    return tn::wformat(L"%d: 0x%I64x + %d..%d%s %s\n", getPosition(), m_wrapper->getDataOffset(), first, last, growing,
                       m_wrapper->getFileName());
}

tnResult tnSourceClip::setPath(const std::wstring& folder, const std::wstring& fileName) {
    if (!m_wrapper) return kNoWrapper;
    return m_wrapper->setPath(folder.c_str(), fileName.c_str());
}

tnResult tnSourceClip::setFilePath(const std::wstring& path) {
    std::wstring full = path;
    // Done before the split, so that only one separator has to be looked for: D:/media/a.mxf gives
    // folder D:\media and name a.mxf.
    std::replace(full.begin(), full.end(), L'/', L'\\');
    const std::size_t slash = full.rfind(L'\\');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : full.substr(0, slash);
    std::wstring fileName = slash == std::wstring::npos ? full : full.substr(slash + 1);
    renameHost(full, folder, fileName);

    if (const auto stored = storedFileName(full)) {
        fileName = *stored;
    } else {
        TL_WriteLog(6, tnLogModule().c_str(), L"Failed to open %s, attempting alias substitution", full);
        std::string narrowFolder = tnUtils::Strings::ToNarrow(folder);
        // The map rewrites the folder in place. When it has no alias the path is still assigned as
        // it stands, so a missing file is turned away here only under an alias.
        if (tnHostAliasMap::instance().substitute(narrowFolder)) {
            folder = tnUtils::Strings::ToWide(narrowFolder) + L"\\";
            const auto aliased = storedFileName(joined(folder, fileName));
            if (!aliased) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Failed to set file path [%s] [%s] for clip", folder, fileName);
                return kNotOpened;
            }
            fileName = *aliased;
        }
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"Assigning file path to [%s] [%s]", folder, fileName);
    // A clip that has let go of its wrapper cannot take the path: say so
    // rather than answer success for a path that went nowhere.
    return setPath(folder, fileName);
}

bool tnSourceClip::close() {
    m_wrapper.reset();
    // The codec belonged to the wrapper, which may be gone with it.
    m_codec = nullptr;
    return false;
}

void tnSourceClip::setStartOffset(std::uint64_t offset) {
    if (m_wrapper) m_wrapper->setDataOffset(offset);
}

bool tnSourceClip::validateMedia(EFrameRate rate) {
    if (!m_wrapper) return false;
    TL_WriteLog(6, tnLogModule().c_str(), L"Setting up read buffer for clip media validation");
    m_wrapper->open();
    // The former read block comes back however validation ends.
    struct RestoreMode {
        tnWrapper& wrapper;
        // What setBufferMode() returned when the small block was set, that is, the mode to go back
        // to.
        std::uint32_t mode;
        ~RestoreMode() {
            TL_WriteLog(6, tnLogModule().c_str(), L"Clip media validated, resetting buffer for media reading");
            wrapper.setBufferMode(mode);
        }
    } restore{*m_wrapper, m_wrapper->setBufferMode(kValidationBufferMode)};
    // The result is worked out before restore is destroyed, so the whole validation runs on the
    // small block; an exception restores the mode too.
    return m_wrapper->validate(rate, m_codec, 0);
}

// With a wrapper, sampling is overwritten even when the answer is false; without one it is left as
// it was.
bool tnSourceClip::getVideoSampling(tnAttributes& sampling) {
    if (!m_wrapper) return false;
    tnVS vs;
    const bool known = m_wrapper->getVideoSampling(vs);
    // Every frame asks: the map is moved, not copied a second time.
    sampling = std::move(vs);
    return known;
}

bool tnSourceClip::getEssenceAttr(tnEssenceAttr& attr) { return m_wrapper && m_wrapper->getEssenceAttr(attr); }

// Not a plain query: state 1 also marks the clip open-ended, which tnTrack::clipAt() and
// readAudio() go by when a frame lies beyond the known span.
std::int32_t tnSourceClip::getRecordState() {
    if (!m_wrapper) return -1;
    const std::int32_t state = m_wrapper->recordState();
    if (state == 1) setOpenEnded(true);
    return state;
}

std::int32_t tnSourceClip::testRecordState() {
    if (!m_wrapper) return -1;
    // Cleared before the test, so that a test answering 1 can set the mark again.
    if (m_wrapper->recordState() == -1) setOpenEnded(false);
    const std::int32_t state = m_wrapper->inRecordTest();
    if (state == 1) setOpenEnded(true);
    return state;
}

void tnSourceClip::setRecordState(std::int32_t state) {
    if (m_wrapper) m_wrapper->setRecordState(state);
}

void tnSourceClip::setWrapperValue(const tnWrapperReadOptions& options) {
    if (m_wrapper) m_wrapper->setReadOptions(options.first, options.second);
}

void tnSourceClip::prepare() {
    if (!m_wrapper) return;
    // A clip that fails to open is passed over here; readFrame() tries again and reports
    // kNotOpened.
    if (!tnFailed(m_wrapper->open())) m_wrapper->prepareLongGopClip(this);
}

void tnSourceClip::endOfClip() {
    if (m_wrapper) m_wrapper->clearCaches();
}

tnResult tnSourceClip::setIndex(tnCodec* codec) {
    if (!m_wrapper) return kNoWrapper;
    // Wrapper and clip take the same pointer, so getFormatCode() agrees with what the wrapper was
    // given.
    m_wrapper->setCodec(codec);
    m_codec = codec;
    return TN_S_OK;
}

void tnSourceClip::setEssence(std::shared_ptr<tnEssence> essence) {
    if (m_wrapper) m_wrapper->setEssence(std::move(essence));
}

std::int32_t tnSourceClip::getFormatCode() const { return m_codec ? m_codec->formatCode() : 0; }
