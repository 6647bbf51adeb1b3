/*
 * Keeps settings as one text of key=value; pairs and reads or edits them by key. Parse turns the
 * text into a set of pairs and ToString writes the set back, so the two must agree on how
 * separators are escaped. The accessors that take a text hold no state: a getter parses the whole
 * text again, and a setter goes through SetValue or RemoveKey, which rewrite the caller's string.
 * An empty value is never stored, so a caller sees an empty setting and an absent one alike.
 */
#include "ServerAttributes.h"

#include <array>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <regex>

#include "TolvernLog.h"
#include "tnFormat.h"
#include "tnLogModule.h"

using tnUtils::Strings::LeadingInt;
using tnUtils::Strings::ToLower;
using tnUtils::Strings::ToUpper;

namespace {

// One entry of a lookup table that is read both ways. The first match wins, so order matters where
// a number or name is repeated.
struct NamedNumber {
    int number;
    const wchar_t* name;
};

// The preset tables: the empty name of entry 0 is what an absent key matches.
constexpr std::array<NamedNumber, 3> kMovPresets{{{0, L""}, {1, L"XDCAM"}, {2, L"AVID_IMX_CODEC"}}};
constexpr std::array<NamedNumber, 2> kMxfPresets{{{0, L""}, {1, L"XDCAM"}}};

// The empty name and "none" share the number 0, so an absent key means the same as "none".
constexpr std::array<NamedNumber, 5> kSubclipBounds{{{0, L""}, {0, L"none"}, {1, L"all"}, {2, L"begin"}, {3, L"end"}}};

// The comparison is exact, so callers bring the name to the case of the table first: upper for the
// presets, lower for the sub-clip bounds.
template <std::size_t N>
int numberOf(const std::array<NamedNumber, N>& table, const std::wstring& name, int otherwise) {
    for (const auto& entry : table) {
        if (name == entry.name) return entry.number;
    }
    return otherwise;
}

// Null for a number that is not in the table, which setPreset takes as nothing to write.
template <std::size_t N>
const wchar_t* nameOf(const std::array<NamedNumber, N>& table, int number) {
    for (const auto& entry : table) {
        if (entry.number == number) return entry.name;
    }
    return nullptr;
}

// A preset outside the table leaves the text alone. Preset 0 has the empty name, and SetValue with
// an empty value takes the key out, which reads back as 0.
template <std::size_t N>
void setPreset(std::wstring& text, const wchar_t* key, const std::array<NamedNumber, N>& table, int preset) {
    if (const wchar_t* name = nameOf(table, preset)) ServerAttributes::SetValue(text, key, name);
}

// A run of decimal digits as an int; false when it does not fit.
bool digitsToInt(const std::wstring& digits, int& value) {
    long long number = 0;
    for (wchar_t c : digits) {
        number = number * 10 + (c - L'0');
        // Tested after each digit, so the number never grows far enough to overflow long long,
        // however long the run is.
        if (number > std::numeric_limits<int>::max()) return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

// ---- The parsed set -----------------------------------------------------------

ServerAttributes::ServerAttributes(const wchar_t* text) {
    if (text) Parse(text);
}

ServerAttributes::ServerAttributes(const std::wstring& text) { Parse(text); }

// An iterator copied from the other object would point into that object's pairs, so the copy
// starts its own walk. This needs m_pairs to be declared before m_next, as members are initialised
// in that order.
ServerAttributes::ServerAttributes(const ServerAttributes& other) : m_pairs(other.m_pairs), m_next(m_pairs.begin()) {}

ServerAttributes& ServerAttributes::operator=(const ServerAttributes& other) {
    if (this != &other) {
        // Assigning replaces the pairs that m_next pointed into, so the walk has to start again.
        m_pairs = other.m_pairs;
        m_next = m_pairs.begin();
    }
    return *this;
}

// Reads character by character, with a backslash taking the next character literally. The text
// a=1;b\;=2;c gives a with 1 and "b;" with 2, and c is dropped.
void ServerAttributes::Parse(const std::wstring& text) {
    m_pairs.clear();
    m_next = m_pairs.begin();
    std::wstring key;
    std::wstring value;
    bool inValue = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\\') {
            // A backslash at the very end has nothing to escape and ends the parse.
            if (++i == text.size()) break;
            c = text[i];
        } else if (c == L'=') {
            // An unescaped "=" is a separator and is not stored, not even a second one: k=a=b;
            // gives k the value ab.
            inValue = true;
            continue;
        } else if (c == L';') {
            // A pair that InsertPair refuses is logged and skipped, and parsing goes on with the
            // next one.
            InsertPair(key, value);
            key.clear();
            value.clear();
            inValue = false;
            continue;
        }
        (inValue ? value : key).push_back(c);
    }
    // A last pair without its ";" is not complete and is dropped.
}

bool ServerAttributes::InsertPair(const std::wstring& key, const std::wstring& value) {
    if (key.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"ServerAttributes::InsertPair failed with empty key");
        return false;
    }
    if (value.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"ServerAttributes::InsertPair failed with empty value");
        return false;
    }
    // The first value of a repeated key stays; a later one is refused. SetValue therefore deletes
    // a pair before it inserts the new value.
    if (!m_pairs.emplace(key, value).second) {
        TL_WriteLog(4, tnLogModule().c_str(), L"ServerAttributes::InsertPair failed - key already exists");
        return false;
    }
    m_next = m_pairs.begin();
    return true;
}

bool ServerAttributes::DeletePair(const std::wstring& key) {
    if (m_pairs.erase(key) == 0) {
        TL_WriteLog(6, tnLogModule().c_str(), L"ServerAttributes::DeletePair failed - key %s not found", key);
        return false;
    }
    // The erased pair may be the one m_next stood on, so the walk of GetNextPair starts over.
    m_next = m_pairs.begin();
    return true;
}

// Leaves value untouched when the key is absent. GetStringValue relies on this to return an empty
// text.
bool ServerAttributes::GetValue(const std::wstring& key, std::wstring& value) const {
    const auto found = m_pairs.find(key);
    if (found == m_pairs.end()) return false;
    value = found->second;
    // The values of secret keys are kept out of the log.
    if (!IsSecretKey(key)) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Found Server Attribute [%s=%s]", key, value);
    }
    return true;
}

std::wstring ServerAttributes::ToString() const {
    std::wstring text;
    // Key and value are both escaped, so that parsing the result gives the same pairs again.
    for (const auto& [key, value] : m_pairs) text += EscapeText(key) + L"=" + EscapeText(value) + L";";
    return text;
}

// Hands out one pair per call. The call that returns false also rewinds, so the next call begins a
// new walk, as does an insertion or deletion between calls.
bool ServerAttributes::GetNextPair(std::wstring& key, std::wstring& value) {
    if (m_next == m_pairs.end()) {
        m_next = m_pairs.begin();
        return false;
    }
    key = m_next->first;
    value = m_next->second;
    ++m_next;
    return true;
}

std::wstring ServerAttributes::EscapeText(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // The backslash is escaped too, as Parse would otherwise take it for the start of an
        // escape: a=b becomes a\=b.
        if (c == L'=' || c == L';' || c == L'\\') out.push_back(L'\\');
        out.push_back(c);
    }
    return out;
}

bool ServerAttributes::IsSecretKey(const std::wstring& key) {
    const std::wstring lower = ToLower(key);
    for (const wchar_t* word : kServerAttributeSecretWords) {
        // The word may stand anywhere in the key. As the key is lowered first, the listed words
        // must be in lower case to match.
        if (lower.find(word) != std::wstring::npos) return true;
    }
    return false;
}

// ---- Generic lookups and edits ----------------------------------------------

bool ServerAttributes::Contains(const std::wstring& text, const std::wstring& key) {
    std::wstring value;
    return ServerAttributes(text).GetValue(key, value);
}

std::wstring ServerAttributes::GetStringValue(const std::wstring& text, const std::wstring& key) {
    std::wstring value;
    ServerAttributes(text).GetValue(key, value);
    return value;
}

// The result stays unset when the key is absent, which lets a caller tell a missing setting from a
// 0.
tnUtils::UtilValue<int> ServerAttributes::GetIntValue(const std::wstring& text, const std::wstring& key) {
    tnUtils::UtilValue<int> result;
    std::wstring value;
    if (ServerAttributes(text).GetValue(key, value)) result.set(LeadingInt(value));
    return result;
}

int ServerAttributes::GetIntValue(const std::wstring& text, const std::wstring& key, int absent) {
    const auto value = GetIntValue(text, key);
    return value.isSet() ? value.get() : absent;
}

bool ServerAttributes::IsTrue(const std::wstring& value) {
    const std::wstring lower = ToLower(value);
    return lower == L"yes" || lower == L"true" || lower == L"1";
}

bool ServerAttributes::GetBoolValue(const std::wstring& text, const std::wstring& key) {
    return IsTrue(GetStringValue(text, key));
}

// Writes the whole text back even when the value is the same, which also drops incomplete and
// repeated pairs. An empty value removes the key, because the old pair is deleted and InsertPair
// then refuses the new one.
void ServerAttributes::SetValue(std::wstring& text, const std::wstring& key, const std::wstring& value) {
    ServerAttributes pairs(text);
    const auto found = pairs.m_pairs.find(key);
    const bool same = found != pairs.m_pairs.end() && found->second == value;
    if (!same) {
        if (found != pairs.m_pairs.end()) pairs.DeletePair(key);
        pairs.InsertPair(key, value);
    }
    text = pairs.ToString();
}

void ServerAttributes::SetIntValue(std::wstring& text, const std::wstring& key, int value) {
    SetValue(text, key, std::to_wstring(value));
}

void ServerAttributes::SetBoolValue(std::wstring& text, const std::wstring& key, bool value) {
    SetValue(text, key, value ? L"1" : L"0");
}

void ServerAttributes::RemoveKey(std::wstring& text, const std::wstring& key) {
    ServerAttributes pairs(text);
    // An absent key leaves the text exactly as it was, not even rewritten in ToString's form.
    if (pairs.m_pairs.count(key) == 0) return;
    pairs.DeletePair(key);
    text = pairs.ToString();
}

// Off removes the key instead of writing a false value, because some settings count as on by their
// mere presence.
void ServerAttributes::SetFlag(std::wstring& text, const std::wstring& key, bool on, const wchar_t* onValue) {
    if (on) {
        SetValue(text, key, onValue);
    } else {
        RemoveKey(text, key);
    }
}

// ---- Accessors with rules of their own ----------------------------------------

tnUtils::UtilValue<std::uint16_t> ServerAttributes::GetDefaultHandleValue(const std::wstring& text) {
    tnUtils::UtilValue<std::uint16_t> result;
    const auto value = GetIntValue(text, Keys::DEFAULT_HANDLE_VALUE);
    if (value.isSet()) result.set(static_cast<std::uint16_t>(value.get()));
    return result;
}

std::wstring ServerAttributes::GetSeachangeFilesLocation(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::SEACHANGE_FILES_LOCATION);
    return value.empty() ? L"\\AllDevices\\" : value;
}

tnUtils::UtilValue<int> ServerAttributes::GetReadBufferSize(const std::wstring& text) {
    const auto value = GetIntValue(text, Keys::READ_BUFFER_SIZE);
    if (value.isSet()) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Server attribute setting read buffer size to %dKBytes", value.get());
    }
    return value;
}

bool ServerAttributes::GetReadNonOverlapped(const std::wstring& text) {
    // The presence of the key is what counts; its value is not looked at, so even "no" turns this
    // on.
    const bool on = Contains(text, Keys::READ_NON_OVERLAPPED);
    if (on) TL_WriteLog(6, tnLogModule().c_str(), L"Server attribute setting read to be non-overlapped");
    return on;
}

int ServerAttributes::GetMpegSeqDispExtVidFormat(const std::wstring& text) {
    const std::wstring value = ToUpper(GetStringValue(text, Keys::MPEG_SEQ_DISP_EXT_VID_FORMAT));
    // Only the first four letters are compared, so COMP and COMPONENT both give 0. An absent key
    // falls through to -1.
    if (value.compare(0, 4, L"COMP") == 0) return 0;
    if (value == L"PAL") return 1;
    if (value == L"NTSC") return 2;
    return -1;
}

int ServerAttributes::GetMovPreset(const std::wstring& text) {
    // An unknown name reads as 0, the same as an absent key.
    return numberOf(kMovPresets, ToUpper(GetStringValue(text, Keys::MOV_PRESET)), 0);
}

int ServerAttributes::GetMxfPreset(const std::wstring& text) {
    return numberOf(kMxfPresets, ToUpper(GetStringValue(text, Keys::MXF_PRESET)), 0);
}

void ServerAttributes::SetMovPreset(std::wstring& text, int preset) {
    setPreset(text, Keys::MOV_PRESET, kMovPresets, preset);
}

void ServerAttributes::SetMxfPreset(std::wstring& text, int preset) {
    setPreset(text, Keys::MXF_PRESET, kMxfPresets, preset);
}

// True means that validation takes place, the reverse of what the key says: the key's presence
// turns it off. The setter's validate has the same sense.
bool ServerAttributes::GetQtNoEssenceValidationOnParse(const std::wstring& text) {
    return !Contains(text, Keys::QT_NO_ESSENCE_VALIDATION_ON_PARSE);
}

void ServerAttributes::SetQtNoEssenceValidationOnParse(std::wstring& text, bool validate) {
    SetFlag(text, Keys::QT_NO_ESSENCE_VALIDATION_ON_PARSE, !validate, L"1");
}

// Everything except the exact text NoDelMedia gives true, an absent key included. This does not
// tell whether replacing is allowed at all.
bool ServerAttributes::serverOptionDeletesReplacedMedia(const std::wstring& text) {
    return GetStringValue(text, Keys::ALLOW_MOVIE_REPLACE) != L"NoDelMedia";
}

void ServerAttributes::SetAllowMovieReplace(std::wstring& text, bool allow, bool keepMedia) {
    // Not allowed removes the key, whatever keepMedia says.
    SetFlag(text, Keys::ALLOW_MOVIE_REPLACE, allow, keepMedia ? L"NoDelMedia" : L"1");
}

int ServerAttributes::GetIgnoreSubclipBounds(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::IGNORE_SUBCLP_BOUNDS);
    TL_WriteLog(7, tnLogModule().c_str(), L"IgnoreEDLSubclipTCValidation received attrib string: %s", value);
    // The value is lowered only for the lookup; the log line above shows it as it was set.
    return numberOf(kSubclipBounds, ToLower(value), 0);
}

int ServerAttributes::LevelFromText(const std::wstring& value) {
    const std::wstring upper = ToUpper(value);
    if (upper == L"LOW") return 1;
    if (upper == L"HIGH") return 2;
    return 0;
}

// Level 0 and unknown levels give an empty text, so SetLanvarVerification with one of them removes
// the key, and the getter reads that as 0.
std::wstring ServerAttributes::LevelToText(int level) {
    if (level == 1) return L"LOW";
    if (level == 2) return L"HIGH";
    return {};
}

int ServerAttributes::GetLanvarVerification(const std::wstring& text) {
    return LevelFromText(GetStringValue(text, Keys::LANVAR_VERIFICATION));
}

void ServerAttributes::SetLanvarVerification(std::wstring& text, int level) {
    SetValue(text, Keys::LANVAR_VERIFICATION, LevelToText(level));
}

std::wstring ServerAttributes::GetAvidMediaCreatingFolder(const std::wstring& text) {
    std::wstring value = GetStringValue(text, Keys::AVID_MEDIA_CREATING_FOLDER);
    // Callers can append a file name directly. An empty value stays empty, so that an unset folder
    // does not turn into a lone backslash.
    if (!value.empty() && value.back() != L'\\') value.push_back(L'\\');
    return value;
}

// Appends three parts to params without clearing it, or nothing when the value does not fit. The
// value "ab;m;s" gives AB, M and S; within the attribute text its semicolons must be escaped, as
// Parse would end the pair at the first one.
void ServerAttributes::GetBrIdGenParams(const std::wstring& text, std::list<std::wstring>& params) {
    static const std::wregex pattern(L"([A-Za-z]{2});([MDT]{1});([MST]{1})", std::regex::ECMAScript);
    const std::wstring value = ToUpper(GetStringValue(text, Keys::BR_IDGEN_PARAMS));
    std::wsmatch match;
    // This is a search, not a full match, so text before or after the three parts is ignored.
    if (std::regex_search(value, match, pattern)) {
        for (std::size_t group = 1; group <= 3; ++group) params.push_back(match[group].str());
    } else if (!value.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"BR ID generator parameters string [%s] is invalid", value);
    }
}

int ServerAttributes::GetOutputMpegLayer2Audio(const std::wstring& text) {
    const std::wstring value = ToLower(GetStringValue(text, Keys::OUTPUT_MPEG_LAYER2_AUDIO));
    // The plain yes values count as stereo. An unknown value is logged and then treated as off.
    if (IsTrue(value) || value == L"stereo") return 1;
    if (value == L"all") return 2;
    if (value.empty() || value == L"off") return 0;
    TL_WriteLog(4, tnLogModule().c_str(), L"Unexpected value for %s, Should be off, stereo or all",
                std::wstring(Keys::OUTPUT_MPEG_LAYER2_AUDIO));
    return 0;
}

void ServerAttributes::SetOutputMpegLayer2Audio(std::wstring& text, int mode) {
    SetValue(text, Keys::OUTPUT_MPEG_LAYER2_AUDIO, mode == 1 ? L"stereo" : mode == 2 ? L"all" : L"off");
}

int ServerAttributes::GetOutputAacAudio(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::OUTPUT_AAC_AUDIO);
    if (value.empty()) return 0;
    // Any value that is present but not true gives 1, so "no" and an absent key (0) are different
    // answers. The setter writes "no" for mode 1 and removes the key for 0 to keep them apart.
    return IsTrue(value) ? 2 : 1;
}

void ServerAttributes::SetOutputAacAudio(std::wstring& text, int mode) {
    if (mode == 1 || mode == 2) {
        SetValue(text, Keys::OUTPUT_AAC_AUDIO, mode == 1 ? L"no" : L"yes");
    } else {
        RemoveKey(text, Keys::OUTPUT_AAC_AUDIO);
    }
}

int ServerAttributes::GetTranscodeJ2k(const std::wstring& text) {
    const std::wstring value = ToLower(GetStringValue(text, Keys::TRANSCODE_J2K));
    if (value == L"transcode" || value == L"yes") return 1;
    if (value == L"copy" || value == L"no") return 2;
    return 0;
}

// Writes the first of the two words the getter accepts for a mode. A mode other than 0, 1 or 2
// leaves the text unchanged.
void ServerAttributes::SetTranscodeJ2k(std::wstring& text, int mode) {
    if (mode == 0) RemoveKey(text, Keys::TRANSCODE_J2K);
    if (mode == 1) SetValue(text, Keys::TRANSCODE_J2K, L"transcode");
    if (mode == 2) SetValue(text, Keys::TRANSCODE_J2K, L"copy");
}

// Reads a daily time window as minutes since midnight: 22:15-05:30 gives 1335 and 330. An end
// before the start is accepted, so the caller has to handle a window that runs over midnight. Both
// results are 0 whenever it returns false.
bool ServerAttributes::GetInterplayPublishActiveHours(const std::wstring& text, int& startMinutes, int& endMinutes) {
    static const std::wregex pattern(L"\\d\\d:\\d\\d-\\d\\d:\\d\\d", std::regex::ECMAScript);
    const std::wstring key = Keys::INTERPLAY_PUBLISH_ACTIVE_HOURS;
    const std::wstring module = tnLogModule();
    startMinutes = 0;
    endMinutes = 0;
    const std::wstring value = GetStringValue(text, key);
    if (value.empty()) {
        TL_WriteLog(7, module.c_str(), L"%s not configured", key);
        return false;
    }
    // The whole value must match, which fixes its length and makes the places read below exist.
    if (!std::regex_match(value, pattern)) {
        TL_WriteLog(3, module.c_str(), L"%s must be as 22:15-05:30. Actual [%s]", key, value);
        return false;
    }
    // The pattern leaves two digits in each of the four places.
    const auto twoDigits = [&](std::size_t at) { return (value[at] - L'0') * 10 + (value[at + 1] - L'0'); };
    const int startHour = twoDigits(0), startMinute = twoDigits(3), endHour = twoDigits(6), endMinute = twoDigits(9);
    if (startHour > 23 || endHour > 23 || startMinute > 59 || endMinute > 59) {
        TL_WriteLog(3, module.c_str(), L"%s must be in range 00:00 to 23:59. Actual [%d:%d-%d:%d]", key, startHour,
                    startMinute, endHour, endMinute);
        return false;
    }
    startMinutes = startHour * 60 + startMinute;
    endMinutes = endHour * 60 + endMinute;
    TL_WriteLog(6, module.c_str(), L"%s [%d:%d-%d:%d]", key, startHour, startMinute, endHour, endMinute);
    return true;
}

// The reverse of the getter: 1335 and 330 give 22:15-05:30. Each time must be from 0 to 1439,
// since 1440 would be written as 24:00, which the getter refuses.
void ServerAttributes::SetInterplayPublishActiveHours(std::wstring& text, int startMinutes, int endMinutes) {
    SetValue(
        text, Keys::INTERPLAY_PUBLISH_ACTIVE_HOURS,
        tn::wformat(L"%02d:%02d-%02d:%02d", startMinutes / 60, startMinutes % 60, endMinutes / 60, endMinutes % 60));
}

int ServerAttributes::GetUseInterplayFileLookup(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::USE_INTERPLAY_FILE_LOOKUP);
    if (IsTrue(value)) return 1;
    // "1" is already taken as true above, so only "2" is left to test as a number.
    return value == L"2" ? 2 : 0;
}

int ServerAttributes::GetUseSrcSuppliedClipname(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::USE_SRC_SUPPLIED_CLIPNAME);
    // True maps to 0 here, not 1; an absent or unknown value gives 1.
    if (IsTrue(value)) return 0;
    return ToLower(value) == L"renamefile" ? 2 : 1;
}

bool ServerAttributes::GetVornMetadataSource(const std::wstring& text, std::wstring& source) {
    // The output is overwritten in either case and ends up empty when the result is false.
    source = GetStringValue(text, Keys::VORN_METADATA_SOURCE);
    return !source.empty();
}

bool ServerAttributes::GetAudioMatrixPath(const std::wstring& text, std::wstring& path) {
    path = GetStringValue(text, Keys::AUDIO_MATRIX_PATH);
    return !path.empty();
}

int ServerAttributes::GetHighPriorityTransfer(const std::wstring& text) {
    const std::wstring value = ToLower(GetStringValue(text, Keys::HIGH_PRIORITY_TRANSFER));
    int priority = 0;
    // Bit 1 stands for the source and bit 2 for the destination. Only the words are searched for,
    // so "source,destination" gives 3 with any separator.
    if (value.find(L"source") != std::wstring::npos) priority |= 1;
    if (value.find(L"destination") != std::wstring::npos) priority |= 2;
    return priority;
}

int ServerAttributes::GetInterplayHeadFrame(const std::wstring& text) {
    const std::wstring key = Keys::INTERPLAY_HEAD_FRAME;
    const std::wstring value = GetStringValue(text, key);
    if (value.empty()) return -1;
    if (value.find_first_not_of(L"-1234567890") != std::wstring::npos) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Server Attribute [%s=%s] should be numeric", key, value);
        return -1;
    }
    const int frame = LeadingInt(value);
    // Zero and negative frames are treated like an absent key, so a result other than -1 is always
    // above 0.
    return frame > 0 ? frame : -1;
}

int ServerAttributes::GetOutputAudioOnly(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::OUTPUT_AUDIO_ONLY);
    if (IsTrue(value)) return 1;
    // An absent key gives 2, as does any value that is neither true nor "not_allowed"; 0 needs
    // that exact word in any case.
    return ToLower(value) == L"not_allowed" ? 0 : 2;
}

int ServerAttributes::GetPurgeStaleMoviesTime(const std::wstring& text) {
    const auto hour = GetIntValue(text, Keys::PURGE_STALE_MOVIES_TIME);
    // The cast turns a negative hour into a very large number, so one comparison refuses both
    // ends. An absent or refused hour becomes 2.
    return hour.isSet() && static_cast<unsigned>(hour.get()) < 24 ? hour.get() : 2;
}

void ServerAttributes::GetS3Proxy(const std::wstring& text, std::wstring& host, std::uint16_t& port, std::wstring& user,
                                  std::wstring& password) {
    host = GetStringValue(text, Keys::S3_PROXY_HOST);
    // The port is 0 when its key is absent, and the texts are empty for theirs.
    port = static_cast<std::uint16_t>(GetIntValue(text, Keys::S3_PROXY_PORT, 0));
    user = GetStringValue(text, Keys::S3_PROXY_USER);
    password = GetStringValue(text, Keys::S3_PROXY_PASS);
}

std::wstring ServerAttributes::GetS3Region(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::S3_REGION);
    return value.empty() ? L"no-region" : value;
}

void ServerAttributes::SetKeepSrcAudioLayout(std::wstring& text, bool keep) {
    SetFlag(text, Keys::KEEP_SRC_AUDIO_LAYOUT, keep, L"yes");
}

void ServerAttributes::SetKxrGreywellEssenceSrvr(std::wstring& text) {
    SetValue(text, Keys::KXR_GREYWELL_ESSENCE_SRVR, L"yes");
}

int ServerAttributes::GetAvidReservedIndex(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::AVID_RESERVED_INDEX);
    return value.empty() ? 4 : LeadingInt(value);
}

namespace {

// What "%hd" makes of the text at the position: the leading number (blanks
// and a sign allowed) taken as a 16-bit number, 0 without one; the position
// moves past what was read.
int readShort(const std::wstring& text, std::size_t& at) {
    const wchar_t* begin = text.c_str() + at;
    wchar_t* end = nullptr;
    const long value = std::wcstol(begin, &end, 10);
    // Without a number wcstol leaves end at begin, so the position does not move. GetWavChanNumPos
    // uses this to tell a missing number from a 0.
    at += static_cast<std::size_t>(end - begin);
    // Keeps the low 16 bits and reads them as signed: 65537 becomes 1 and 40000 becomes -25536.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned long>(value)));
}

}  // namespace

int ServerAttributes::GetAviWavNameRoot(const std::wstring& text) {
    std::size_t at = 0;
    return readShort(GetStringValue(text, Keys::AVI_WAV_NAME_ROOT), at);
}

// The value "5,2" gives position 5 and length 2, and "5" alone gives length 0.
void ServerAttributes::GetWavChanNumPos(const std::wstring& text, int& position, int& length) {
    const std::wstring value = GetStringValue(text, Keys::WAV_CHAN_NUM_POS);
    std::size_t at = 0;
    position = readShort(value, at);
    length = 0;
    // The length is read only after a real first number followed directly by a comma, so "x,2"
    // gives 0 for both.
    if (at > 0 && at < value.size() && value[at] == L',') {
        ++at;
        length = readShort(value, at);
    }
}

// Takes exactly two runs of digits with a comma between, such as "10,20". Their order is not
// checked, so first may be greater than last.
bool ServerAttributes::GetTrimClips(const std::wstring& text, int& first, int& last) {
    static const std::wregex pattern(L"(\\d+),(\\d+)", std::regex::ECMAScript);
    const std::wstring value = GetStringValue(text, Keys::TRIM_CLIPS);
    std::wsmatch match;
    if (value.empty() || !std::regex_match(value, match, pattern)) return false;
    // A number beyond the int range is refused rather than wrapped.
    int a = 0, b = 0;
    // Both numbers are converted before either output is set, so first and last keep their old
    // values when the result is false.
    if (!digitsToInt(match[1].str(), a) || !digitsToInt(match[2].str(), b)) return false;
    first = a;
    last = b;
    return true;
}
