/*
 * Turns Scenarist SCC caption text into runs of caption byte pairs placed by frame number, and
 * back into text. Loading finds the header, then lets each data line set the current frame from
 * its time code and pass its words to addFramePair, which extends the last run or opens a new one.
 * The current frame and the last run carry the state between those calls, so pairs have to arrive
 * in frame order for lookups to work. pairAt finds the bytes of one frame, and saveText writes a
 * line for each run that holds bytes.
 */
#include "SCCFile.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/printf.h>

#include "CaptionText.h"
#include "NativePath.h"
#include "SidecarFile.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnLogModule.h"
#include "tnPath.h"

namespace {

constexpr std::string_view kHeader = "Scenarist_SCC V1.0";

// "hh:mm:ss:ff" or "hh:mm:ss;ff", blanks, then four-digit hexadecimal words
// each followed by any blanks, to the end of the line. Matched by hand: a
// backtracking expression engine recurses per word and a long line would
// exhaust the stack.
bool matchDataLine(std::string_view line, std::uint32_t tc[4], std::string_view& words) {
    using namespace tnCaptionText;
    if (!readTimecode(line, ":;", tc)) return false;
    // The time code takes 11 characters, as in "00:00:01:00", so the first blank has to stand at
    // index 11.
    std::size_t at = 11;
    if (at >= line.size() || !isBlank(line[at])) return false;
    while (at < line.size() && isBlank(line[at])) ++at;
    words = line.substr(at);
    if (words.empty()) return false;
    std::size_t i = 0;
    while (i < words.size()) {
        // Blanks between words are optional, so "94209420" counts as two words, while a remainder
        // such as "94" rejects the whole line.
        if (words.size() - i < 4) return false;
        for (std::size_t k = 0; k < 4; ++k) {
            if (hexValue(words[i + k]) < 0) return false;
        }
        i += 4;
        while (i < words.size() && isBlank(words[i])) ++i;
    }
    return true;
}

}  // namespace

std::uint8_t SCCFile::oddParity(std::uint8_t byte) {
    // Bit 7 of the input is dropped first, so a byte that already has parity comes out the same.
    // 0x14 has two one bits and becomes 0x94; 0x20 has one and stays 0x20; 0 becomes 0x80.
    const std::uint8_t low = byte & 0x7F;
    int ones = 0;
    for (std::uint8_t b = low; b; b >>= 1) ones += b & 1;
    return ones % 2 ? low : static_cast<std::uint8_t>(low | 0x80);
}

bool SCCFile::load(const std::wstring& path, EFrameRate rate) {
    std::string text;
    int error = 0;
    if (!tnCaptionText::readFile(path, text, error)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to open SCC file [%s] Error [%d]", path, error);
        return false;
    }
    return loadText(text, path, rate);
}

bool SCCFile::loadText(std::string_view text, const std::wstring& name, EFrameRate rate) {
    // Set before any line is read, because readDataLine converts time codes to frames at this
    // rate.
    m_rate = rate;
    const std::vector<std::string_view> lines = tnCaptionText::splitLines(text);
    std::size_t n = 0;
    while (n < lines.size() && lines[n].substr(0, kHeader.size()) != kHeader) ++n;
    if (n == lines.size()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to find \"Scenarist_SCC V1.0\" in [%s]", name);
        return false;
    }
    for (++n; n < lines.size(); ++n) {
        if (!lines[n].empty()) readDataLine(lines[n], name);
    }
    return true;
}

void SCCFile::readDataLine(std::string_view line, const std::wstring& name) {
    std::uint32_t tc[4] = {};
    std::string_view words;
    if (!matchDataLine(line, tc, words)) {
        // A malformed line is logged and passed over without touching the current frame, so the
        // rest of the file still loads.
        TL_WriteLog(4, tnLogModule().c_str(), L"Unexpected line in SCC file [%s] [%.20S]", name,
                    tnUtils::Strings::ToWide(line.substr(0, 20)));
        return;
    }
    m_currentFrame = tnTimecode(tc[0], tc[1], tc[2], tc[3], m_rate).toFrames();
    // matchDataLine has already proved that these are whole words of hexadecimal digits, so
    // hexValue cannot be negative here. Each word fills one frame, and three words on a line
    // starting at frame 100 fill frames 100 to 102.
    for (std::size_t i = 0; i + 4 <= words.size();) {
        const auto byteAt = [&](std::size_t k) {
            return static_cast<std::uint8_t>(tnCaptionText::hexValue(words[k]) << 4 |
                                             tnCaptionText::hexValue(words[k + 1]));
        };
        addFramePair(byteAt(i), byteAt(i + 2));
        i += 4;
        while (i < words.size() && tnCaptionText::isBlank(words[i])) ++i;
    }
}

void SCCFile::addFramePair(std::uint8_t byte1, std::uint8_t byte2) {
    // Bit 7 is masked off so that 80 80, a null pair with parity, counts as a gap just like 00 00.
    if ((byte1 & 0x7F) != 0 || (byte2 & 0x7F) != 0) {
        // A gap moves the current frame but not the run's end, so the next real pair opens a new
        // run. Pairs at frames 100 and 102 with a null pair at 101 give the runs 100-101 and
        // 102-103, ends exclusive. A line that starts exactly where the last run ended continues
        // that run.
        if (m_runs.empty() || m_runs.back().end != m_currentFrame) {
            m_runs.push_back(Run{m_currentFrame, m_currentFrame, {}});
        }
        Run& run = m_runs.back();
        run.bytes.push_back(oddParity(byte1));
        run.bytes.push_back(oddParity(byte2));
        ++run.end;
    }
    ++m_currentFrame;
}

bool SCCFile::pairAt(const tnTimecode& timecode, std::uint8_t& byte1, std::uint8_t& byte2) const {
    const std::uint32_t frame = timecode.toFrames();
    for (const Run& run : m_runs) {
        // The search stops at the first run that starts later, which relies on the runs being in
        // rising frame order.
        if (run.start > frame) return false;
        if (frame < run.end) {
            // Two bytes are held per frame: in a run starting at 100, frame 105 has bytes 10 and
            // 11.
            const std::size_t at = 2 * static_cast<std::size_t>(frame - run.start);
            if (at + 1 >= run.bytes.size()) return false;
            byte1 = run.bytes[at];
            byte2 = run.bytes[at + 1];
            return true;
        }
    }
    return false;
}

std::string SCCFile::saveText() {
    // Lines end in CR LF, as the files exchanged with other sites do.
    std::string out = "Scenarist_SCC V1.0\r\n\r\n";
    const char separator = tnFrameRateHelper::isDropFrameRate(m_rate) ? ';' : ':';
    for (Run& run : m_runs) {
        if (run.bytes.empty()) continue;
        const tnTimecode start(run.start, m_rate);
        out += fmt::sprintf("%02d:%02d:%02d%c%02d", start.hours(), start.minutes(), start.seconds(), separator,
                            start.frames());
        // The loop below reads bytes two at a time, so the count has to be even.
        if (run.bytes.size() % 2) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Odd length line in SCC data padded with zero byte");
            run.bytes.push_back(0);
        }
        // A tab after the time code and one space between words: the form
        // outside SCC readers take (one space after the time code reads as
        // no line at all there). This reader takes either.
        for (std::size_t i = 0; i < run.bytes.size(); i += 2) {
            out += fmt::sprintf("%s%02x%02x", i == 0 ? "\t" : " ", unsigned{run.bytes[i]}, unsigned{run.bytes[i + 1]});
        }
        out += "\r\n\r\n";
    }
    return out;
}

bool SCCFile::save(const std::wstring& path) {
    std::error_code mapping;
    const std::filesystem::path native = halvex::platform::nativePath(tn::Path(path, tn::Path::eFile), mapping);
    std::ofstream file;
    // Binary mode keeps the CR LF pairs of saveText as they are; text mode on Windows would expand
    // the LF again.
    if (!mapping) file.open(native, std::ios::binary | std::ios::trunc);
    if (!file) {
        const int error = mapping ? mapping.value() : errno;
        TL_WriteLog(3, tnLogModule().c_str(), L"Cant open SCC File [%s] Error [%d]", path, error);
        return false;
    }
    TL_WriteLog(6, tnLogModule().c_str(), L"Writing SCC File [%s]", path);
    const std::string text = saveText();
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered text, so a write error such as a full disk may only show in the
    // check after it.
    file.close();
    if (!file) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Cant open SCC File [%s] Error [%d]", path, EIO);
        return false;
    }
    return true;
}

std::shared_ptr<SCCFile> loadSccSidecar(const std::wstring& movieName, const std::wstring& movieExpression,
                                        const std::wstring& folder, const std::wstring& filePattern, EFrameRate rate) {
    std::wstring withSlash = folder;
    if (withSlash.empty() || withSlash.back() != L'\\') withSlash += L'\\';
    const std::wstring found =
        tnUtils::Storage::FindSidecarFile(movieName, movieExpression, withSlash, filePattern, L"*.scc");
    // Finding no file and failing to load one end the same way, with the log line below and a null
    // result.
    if (!found.empty()) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Loading SCC file [%s] for movie [%s]", found, movieName);
        auto scc = std::make_shared<SCCFile>();
        if (scc->load(found, rate)) return scc;
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to load .SCC file for movie [%s]", movieName);
    return nullptr;
}
