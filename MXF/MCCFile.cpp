/*
 * Reads caption text line by line into a map of packets ordered by frame count, and answers
 * lookups and service queries from that map. A line is either a rate line or a packet line; the
 * payload of a packet line is expanded to bytes, checked for its identifiers and data count, and
 * parsed. Each timecode takes the rate known when its line is read, so the rate line has to
 * precede the packets it applies to. Lines of other forms are passed over silently.
 */
#include "MCCFile.h"

#include <iterator>
#include <set>
#include <tuple>

#include "CaptionText.h"
#include "SidecarFile.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

namespace {

constexpr std::string_view kRatePrefix = "Time Code Rate=";

const struct {
    std::string_view text;
    EFrameRate rate;
} kRates[] = {{"24", TN_FR_24}, {"25", TN_FR_25}, {"30", TN_FR_30},     {"30DF", TN_FR_29_97},
              {"50", TN_FR_50}, {"60", TN_FR_60}, {"60DF", TN_FR_59_94}};

// The letters of the payload alphabet and the bytes each stands for.
const struct {
    char letter;
    std::uint8_t bytes[3];
    std::uint8_t count;
    std::uint8_t repeat;
} kLetters[] = {
    {'G', {0xFA, 0x00, 0x00}, 3, 1}, {'H', {0xFA, 0x00, 0x00}, 3, 2}, {'I', {0xFA, 0x00, 0x00}, 3, 3},
    {'J', {0xFA, 0x00, 0x00}, 3, 4}, {'K', {0xFA, 0x00, 0x00}, 3, 5}, {'L', {0xFA, 0x00, 0x00}, 3, 6},
    {'M', {0xFA, 0x00, 0x00}, 3, 7}, {'N', {0xFA, 0x00, 0x00}, 3, 8}, {'O', {0xFA, 0x00, 0x00}, 3, 9},
    {'P', {0xFB, 0x80, 0x80}, 3, 1}, {'Q', {0xFC, 0x80, 0x80}, 3, 1}, {'R', {0xFD, 0x80, 0x80}, 3, 1},
    {'S', {0x96, 0x69, 0x00}, 2, 1}, {'T', {0x61, 0x01, 0x00}, 2, 1}, {'U', {0xE1, 0x00, 0x00}, 3, 1},
    {'Z', {0x00, 0x00, 0x00}, 1, 1},
};

// Lower-case digits give -1 too, like any character outside 0-9 and A-F.
int upperHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "hh:mm:ss:ff", one tab, then 'T' and only characters of [0-9A-UZ], the
// whole line. Matched by hand so a long payload cannot exhaust the stack.
bool matchPacketLine(std::string_view line, std::uint32_t tc[4], std::string_view& payload) {
    if (!tnCaptionText::readTimecode(line, ":", tc)) return false;
    // The timecode fills indexes 0 to 10, which puts the tab at 11 and the T at 12, so the
    // shortest match has 13 characters. The T stays in the payload because its expansion, 61 01,
    // supplies the two identifier bytes that readLine checks.
    if (line.size() < 13 || line[11] != '\t' || line[12] != 'T') return false;
    payload = line.substr(12);
    for (char c : payload) {
        const bool allowed = tnCaptionText::isDigit(c) || (c >= 'A' && c <= 'U') || c == 'Z';
        if (!allowed) return false;
    }
    return true;
}

// Services are told apart by kind, then by number (digital) or field (line 21).
auto serviceKey(const CaptionServiceDescriptor& s) {
    return std::make_tuple(s.digitalCc, s.digitalCc ? s.captionServiceNumber6 : s.line21Field);
}

}  // namespace

std::vector<std::uint8_t> decodeMccPayload(std::string_view text) {
    std::vector<std::uint8_t> words;
    // The first digit of a pair waits here until the second arrives; -1 means none is waiting. T4F
    // gives 61 01 4F, and a digit still waiting at the end of the text adds no byte.
    int high = -1;
    for (char c : text) {
        const int digit = upperHex(c);
        if (digit >= 0) {
            if (high < 0) {
                high = digit;
            } else {
                words.push_back(static_cast<std::uint8_t>(high << 4 | digit));
                high = -1;
            }
            continue;
        }
        for (const auto& letter : kLetters) {
            if (letter.letter != c) continue;
            for (int r = 0; r < letter.repeat; ++r)
                words.insert(words.end(), letter.bytes, letter.bytes + letter.count);
        }
    }
    return words;
}

bool MCCFile::load(const std::wstring& path) {
    std::string text;
    int error = 0;
    if (!tnCaptionText::readFile(path, text, error)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to open MCC caption file [%s] Error [%d]", path, error);
        return false;
    }
    return loadText(text, path);
}

bool MCCFile::loadText(std::string_view text, const std::wstring& name) {
    for (std::string_view line : tnCaptionText::splitLines(text)) {
        if (!line.empty()) readLine(line, name);
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"MCC caption file [%s] loaded [%d] packets", name,
                static_cast<int>(m_packets.size()));
    return !m_packets.empty();
}

void MCCFile::readLine(std::string_view line, const std::wstring& name) {
    if (line.substr(0, kRatePrefix.size()) == kRatePrefix) {
        // The first recognised rate wins. An unknown value leaves the rate undefined, so a later
        // rate line can still set it.
        if (m_rate == TN_FR_UNDEF) {
            const std::string_view value = line.substr(kRatePrefix.size());
            for (const auto& row : kRates) {
                if (row.text == value) m_rate = row.rate;
            }
        }
        return;
    }
    std::uint32_t tc[4] = {};
    std::string_view payload;
    if (!matchPacketLine(line, tc, payload)) return;
    const std::vector<std::uint8_t> words = decodeMccPayload(payload);
    // Three words are the least that hold both identifiers and the data count; testing the size
    // first keeps the reads of words[0] to words[2] inside the vector.
    if (words.size() < 3 || words[0] != CaptionDistributionPacket::kDid ||
        words[1] != CaptionDistributionPacket::kSdid) {
        return;
    }
    // The data count must lie inside the bytes of the line.
    const std::size_t dataCount = words[2];
    // The subtraction cannot wrap, as at least three words are present. With 12 words and a count
    // of 10, only 9 bytes follow the count, so the line is dropped; words beyond the count are not
    // handed to the parser.
    if (words.size() - 3 < dataCount) {
        TL_WriteLog(4, tnLogModule().c_str(), L"MCC caption file [%s] packet at %02d:%02d:%02d:%02d overruns its line",
                    name, tc[0], tc[1], tc[2], tc[3]);
        return;
    }
    const tnTimecode timecode(tc[0], tc[1], tc[2], tc[3], m_rate);
    CaptionDistributionPacket packet;
    packet.parse(std::span<const std::uint8_t>(words.data() + 3, dataCount));
    // A later line for the same frame replaces the earlier packet, so packetCount gives frames and
    // not lines.
    m_packets[timecode.toFrames()] = {timecode, std::move(packet)};
}

const CaptionDistributionPacket* MCCFile::packet(const tnTimecode& timecode) const {
    // The key comes from the caller's timecode and its own rate, so it finds a packet only when
    // both sides count frames alike. The returned pointer refers into the map and lives no longer
    // than this object.
    const auto found = m_packets.find(timecode.toFrames());
    return found == m_packets.end() ? nullptr : &found->second.second;
}

// Prefers one announced cycle, taken in frame order from the first start flag to the next complete
// flag. If three packets carry one service each, with start on the first and complete on the
// third, those three are returned in that order. When no cycle yields a service, the result is the
// first descriptor found for each key, sorted by key.
std::vector<CaptionServiceDescriptor> MCCFile::serviceDescriptors() const {
    std::vector<CaptionServiceDescriptor> cycle;
    std::vector<CaptionServiceDescriptor> seen;  // in key order, one per key
    std::set<std::tuple<std::uint8_t, std::uint8_t>> keys;
    bool inCycle = false;
    for (const auto& [frame, entry] : m_packets) {
        const CaptionDistributionPacket& packet = entry.second;
        if (!packet.header().svcinfoPresent) continue;
        if (packet.header().svcInfoStart) inCycle = true;
        for (const CaptionServiceDescriptor& service : packet.serviceInfo().services) {
            if (inCycle) cycle.push_back(service);
            if (keys.insert(serviceKey(service)).second) seen.push_back(service);
        }
        // Tested after the packet's services are added, so a packet flagged both start and
        // complete supplies a whole cycle by itself. A complete flag seen before any start does
        // not end the search.
        if (inCycle && packet.header().svcInfoComplete) break;
    }
    if (!cycle.empty()) return cycle;
    std::stable_sort(seen.begin(), seen.end(),
                     [](const auto& a, const auto& b) { return serviceKey(a) < serviceKey(b); });
    return seen;
}

std::shared_ptr<MCCFile> loadMccSidecar(const std::wstring& movieName, const std::wstring& movieExpression,
                                        const std::wstring& folder, const std::wstring& filePattern) {
    std::wstring withSlash = folder;
    if (withSlash.empty() || withSlash.back() != L'\\') withSlash += L'\\';
    const std::wstring found =
        tnUtils::Storage::FindSidecarFile(movieName, movieExpression, withSlash, filePattern, L"*.mcc");
    if (!found.empty()) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Loading MCC file [%s] for [%s]", found, movieName);
        auto mcc = std::make_shared<MCCFile>();
        // A file that was found but holds no packet ends like a missing one: the failure is logged
        // and nothing is returned.
        if (mcc->load(found)) return mcc;
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to load MCC file for movie [%s]", movieName);
    return nullptr;
}
