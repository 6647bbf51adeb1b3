/*
 * Rewrites the caption packet in each frame's ancillary data from sources loaded beforehand.
 * configure reads the INI, loads the side-cars and sets the mode bits and service list, and has to
 * succeed before processFrame is called. processFrame then takes the frame's packet or makes one,
 * applies DTVCC data, services and 608 pairs in turn, and encodes the result back when it counts
 * as changed. The last packet, the sequence counter and the frame counter carry over between
 * calls, so one object serves one movie with its frames in order.
 */
#include "QBRANCProcessor.h"

#include <string>

#include "ANCDecoder.h"
#include "MCCFile.h"
#include "ProfileFile.h"
#include "SCCFile.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnLogModule.h"
#include "tnTimecode.h"

namespace {

using halvex::platform::ProfileFile;

constexpr wchar_t kFolders[] = L"SCC_Source_FOlders";
constexpr wchar_t kMatching[] = L"File_Matching";
constexpr wchar_t kDefaultMovie[] = L"(.*)\\.mxf";
constexpr std::size_t kMaxServiceSections = 63;

std::wstring lower(const std::wstring& text) { return tnUtils::Strings::ToLower(text); }

// "merge" (or nothing) sets the merge bit, "overwrite" the overwrite bit,
// anything else neither.
std::uint32_t modeBits(const ProfileFile& ini, const wchar_t* key, std::uint32_t merge, std::uint32_t overwrite) {
    const std::wstring mode = lower(ini.value(kFolders, key, L"merge"));
    if (mode.empty() || mode == L"merge") return merge;
    return mode == L"overwrite" ? overwrite : 0;
}

CaptionServiceDescriptor readServiceSection(const ProfileFile& ini, const std::wstring& section,
                                            const std::wstring& digitalCc) {
    CaptionServiceDescriptor service;
    const int number = tnUtils::Strings::LeadingInt(ini.value(section, L"service_number", L"0"));
    service.captionServiceNumber = static_cast<std::uint8_t>(number);
    service.captionServiceNumber6 = static_cast<std::uint8_t>(number);
    service.csnSize = number <= 32 ? 1 : 0;
    const std::wstring language = ini.value(section, L"language", L"");
    if (!language.empty()) {
        // At most three characters are taken, each cut to its low byte; a shorter language leaves
        // the remaining bytes at the descriptor's defaults.
        for (std::size_t i = 0; i < 3 && i < language.size(); ++i) {
            service.language[i] = static_cast<std::uint8_t>(language[i] & 0xFF);
        }
    }
    if (digitalCc == L"true") {
        service.digitalCc = 1;
        service.easyReader = lower(ini.value(section, L"easy_reader", L"")) == L"true" ? 1 : 0;
        service.wideAspectRatio = lower(ini.value(section, L"wide_aspect_ratio", L"true")) == L"true" ? 1 : 0;
    } else {
        service.line21Field = ini.value(section, L"line21_field", L"0") == L"0" ? 0 : 1;
    }
    return service;
}

// [ServiceDescriptor1] onwards, up to the first section without digital_cc.
std::vector<CaptionServiceDescriptor> readIniServiceDescriptors(const ProfileFile& ini) {
    std::vector<CaptionServiceDescriptor> services;
    for (std::size_t n = 1; n <= kMaxServiceSections; ++n) {
        const std::wstring section = L"ServiceDescriptor" + std::to_wstring(n);
        const std::wstring digitalCc = lower(ini.value(section, L"digital_cc", L""));
        // The sections must be numbered without gaps: with 1 and 3 present but not 2, only the
        // first is read.
        if (digitalCc.empty()) break;
        services.push_back(readServiceSection(ini, section, digitalCc));
    }
    return services;
}

// Compares the four displayed numbers only; the rates of the two timecodes play no part.
bool sameTimecode(const tnTimecode& a, const tnTimecode& b) {
    return a.hours() == b.hours() && a.minutes() == b.minutes() && a.seconds() == b.seconds() &&
           a.frames() == b.frames();
}

// The result points into line.packets, so it is valid only until that vector grows. processFrame
// appends a packet only when this returned nullptr.
ANCPacket* firstCaptionPacket(ANCLine& line) {
    for (ANCPacket& packet : line.packets) {
        if (packet.did == CaptionDistributionPacket::kDid && packet.sdid == CaptionDistributionPacket::kSdid) {
            return &packet;
        }
    }
    return nullptr;
}

}  // namespace

// Checks and loads step by step and returns at the first failure, leaving whatever was set before
// it in place. An object whose configuration failed is therefore half set up;
// createCaptionInsertProcessor drops it.
tnResult QBRANCProcessor::configure(const std::wstring& iniPath, EFrameRate rate, const std::wstring& movieName) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Reading SCC processing configuration [%s] for movie [%s]", iniPath,
                movieName);
    m_mode = 0;
    const ProfileFile ini = ProfileFile::load(iniPath);

    std::wstring movieExpression = ini.value(kMatching, L"Movie", L"");
    if (movieExpression.empty()) {
        movieExpression = kDefaultMovie;
        TL_WriteLog(7, tnLogModule().c_str(), L"Matching SCC against entire movie name [%s]", movieExpression);
    }
    const std::wstring sccPattern = ini.value(kMatching, L"SCC", L"\\1.scc");
    const std::wstring mccPattern = ini.value(kMatching, L"MCC", L"\\1.mcc");

    struct Field {
        const wchar_t* key;
        const wchar_t* matchKey;
        const wchar_t* modeKey;
        std::uint32_t merge;
        std::uint32_t overwrite;
        // A reference to the member, so that assigning field.file in the loop stores the side-car
        // in the processor itself.
        std::shared_ptr<SCCFile>& file;
    } fields[] = {
        {L"CC_FIELD_1", L"CC_FIELD_1_match", L"CC_FIELD_1_mode", kField1Merge, kField1Overwrite, m_field1},
        {L"CC_FIELD_2", L"CC_FIELD_2_match", L"CC_FIELD_2_mode", kField2Merge, kField2Overwrite, m_field2},
    };
    for (Field& field : fields) {
        const std::wstring folder = ini.value(kFolders, field.key, L"");
        if (folder.empty()) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Missing %s value in [SCC_Source_FOlders] section", field.key);
            return kCaptionConfigError;
        }
        if (lower(folder) != L"none") {
            // The field's own match key takes precedence, and the SCC pattern of the File_Matching
            // section is the fallback for both fields.
            field.file = loadSccSidecar(movieName, movieExpression, folder,
                                        ini.value(kFolders, field.matchKey, sccPattern), rate);
            if (!field.file) return kCaptionLoadError;
        } else {
            TL_WriteLog(7, tnLogModule().c_str(), L"Not loading %s data for movie [%s]", field.key, movieName);
        }
        // The mode is read even when the folder is none. Overwrite without a side-car thus blanks
        // that 608 field in every packet processed, since apply608 tests the bit before it looks
        // for a file.
        m_mode |= modeBits(ini, field.modeKey, field.merge, field.overwrite);
    }

    // Unlike the two 608 folders, this key may be left out, which counts as none; a key that is
    // present but empty is still an error.
    const std::wstring dtvFolder = ini.value(kFolders, L"DTV_DATA", L"none");
    if (dtvFolder.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Missing DTV_DATA value in [SCC_Source_FOlders] section");
        return kCaptionConfigError;
    }
    if (lower(dtvFolder) != L"none") {
        TL_WriteLog(7, tnLogModule().c_str(), L"Loading MCC file from [%s] for movie [%s]", dtvFolder, movieName);
        m_mcc =
            loadMccSidecar(movieName, movieExpression, dtvFolder, ini.value(kFolders, L"DTV_DATA_match", mccPattern));
        if (!m_mcc) return kCaptionLoadError;
    } else {
        TL_WriteLog(7, tnLogModule().c_str(), L"Not loading DTV_DATA data for movie [%s]", movieName);
    }
    m_mode |= modeBits(ini, L"DTV_DATA_mode", kDtvMerge, kDtvOverwrite);

    const std::wstring source = lower(ini.value(L"ServiceDescriptors", L"source", L"MXF"));
    if (source.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Missing source value in [ServiceDescriptors] section");
        return kCaptionConfigError;
    }
    // With any source other than mcc or ini, including the default, the list stays empty;
    // processFrame then skips applyServices and leaves the service information of the packets
    // alone.
    m_descriptors.clear();
    if (source == L"mcc") {
        // The service list is read from the loaded MCC file, which is why this step has to follow
        // the DTV_DATA one.
        if (!m_mcc) {
            TL_WriteLog(3, tnLogModule().c_str(), L"source=mcc value in [ServiceDescriptors] section but no DTV_DATA");
            return kCaptionConfigError;
        }
        m_descriptors = m_mcc->serviceDescriptors();
    } else if (source == L"ini") {
        m_descriptors = readIniServiceDescriptors(ini);
    }
    return 0;
}

// A packet for a frame that carries none: a blanked copy of the last one
// seen, or a fresh one when there is something to insert.
bool QBRANCProcessor::makePacket(const tnTimecode& timecode, CaptionDistributionPacket& packet) {
    if (m_heldPacket) {
        packet = *m_heldPacket;
        packet.blankCaptionData();
        // Continues the numbering of the last packet seen: if that was 41, processFrame increments
        // first and writes 42. A fresh packet keeps the member's start value, so the first number
        // written is 1235.
        m_sequenceCounter = packet.header().sequenceCounter;
    } else if (m_mcc || !m_descriptors.empty() || m_field1) {
        packet = CaptionDistributionPacket();
        packet.setFrameRate(timecode.rate());
        packet.blankCaptionData();
    } else {
        return false;
    }
    // Never cleared again. Once a packet has been inserted, carried packets that follow must be
    // renumbered as well, or the sequence would jump back to their original numbers.
    m_ownPacket = true;
    return true;
}

// Requires m_mcc, which processFrame checks before the call. In overwrite mode the carried DTVCC
// data goes even when the MCC file has no packet for this frame; in merge mode such a frame keeps
// what it carried.
bool QBRANCProcessor::applyDtvcc(const tnTimecode& timecode, CaptionDistributionPacket& packet) const {
    bool changed = false;
    if (m_mode & kDtvOverwrite) {
        for (auto& entry : packet.ccData()) {
            if (entry.type == CaptionDistributionPacket::kDtvccData ||
                entry.type == CaptionDistributionPacket::kDtvccStart) {
                // Entries are marked invalid in place instead of being erased, so the number of
                // entries and the 608 entries among them stay as they were.
                entry = {false, CaptionDistributionPacket::kDtvccData, 0, 0};
            }
        }
        changed = true;
    }
    std::vector<std::uint8_t> bytes;
    const CaptionDistributionPacket* source = m_mcc->packet(timecode);
    if (source && source->dtvccBytes(bytes) && !bytes.empty()) {
        packet.putDtvccBytes(bytes);
        changed = true;
    }
    return changed;
}

// Up to two descriptors go whole into every packet, flagged both start and complete. A longer list
// is spread out, one descriptor per frame: with three, frame 0 has descriptor 0 and start, frame 1
// descriptor 1 and neither flag, frame 2 descriptor 2 and complete, and frame 3 starts over.
void QBRANCProcessor::applyServices(CaptionDistributionPacket& packet) const {
    auto& header = packet.header();
    auto& info = packet.serviceInfo();
    header.svcinfoPresent = true;
    const bool change = m_frameCounter == 0;
    bool start = true;
    bool complete = true;
    if (m_descriptors.size() > 2) {
        const std::size_t index = m_frameCounter % m_descriptors.size();
        start = index == 0;
        complete = index == m_descriptors.size() - 1;
        info.services = {m_descriptors[index]};
    } else {
        info.services = m_descriptors;
    }
    // Each flag is held both in the packet header and in the service information, and the two
    // copies are set together so that they agree.
    header.svcInfoStart = info.start = start;
    header.svcInfoComplete = info.complete = complete;
    header.svcInfoChange = info.change = change;
}

bool QBRANCProcessor::apply608(const tnTimecode& timecode, CaptionDistributionPacket& packet) const {
    struct Field {
        int index;
        std::uint32_t overwrite;
        const std::shared_ptr<SCCFile>& file;
    } fields[] = {{0, kField1Overwrite, m_field1}, {1, kField2Overwrite, m_field2}};
    bool changed = false;
    for (const Field& field : fields) {
        // Blanking has to come before the insertion below, or it would wipe the new pair. In merge
        // mode a frame for which the side-car has no pair keeps its carried one.
        if (m_mode & field.overwrite) {
            packet.blank608Field(field.index);
            changed = true;
        }
        std::uint8_t byte1 = 0;
        std::uint8_t byte2 = 0;
        if (field.file && field.file->pairAt(timecode, byte1, byte2)) {
            // The entry type equals the field index, 0 for the first field and 1 for the second.
            packet.cc608Slot(field.index) = {true, static_cast<std::uint8_t>(field.index), byte1, byte2};
            changed = true;
        }
    }
    return changed;
}

tnResult QBRANCProcessor::processFrame(const tnTimecode& timecode, TransferBuffer& ancData) {
    ANCDecoder element(ancData);
    // A frame without a caption line gets an empty one to fill. The line is a local copy, so edits
    // reach the frame only through replaceLine and encode below.
    ANCLine line = element.findCaptionLine().value_or(
        ANCLine{ANCDecoder::kCaptionLine, ANCDecoder::kWrapVanc, ANCLine::kCoding8BitLuma, 0, {}});
    ANCPacket* carried = firstCaptionPacket(line);

    CaptionDistributionPacket packet;
    bool hasPacket = carried != nullptr;
    bool changed = false;
    if (carried) {
        // A carried packet that does not parse fails the frame before any counter or the held
        // packet has been touched.
        if (!packet.parse(carried->data, carried->dataCount)) return kCaptionLoadError;
    } else {
        hasPacket = changed = makePacket(timecode, packet);
    }

    if (hasPacket && m_mcc) changed |= applyDtvcc(timecode, packet);
    if (hasPacket && !m_descriptors.empty()) applyServices(packet);
    // Incremented after applyServices, so that the first frame sees 0 and gets the change flag,
    // and before the return below, so that frames without a packet are counted too.
    ++m_frameCounter;
    if (!hasPacket) return 0;
    changed |= apply608(timecode, packet);

    if (m_ownPacket) {
        packet.header().sequenceCounter = ++m_sequenceCounter;
        changed = true;
    }
    // A blanked copy of the held packet still has the timecode of its earlier frame, so it is
    // corrected here. Packets without a timecode section are not given one.
    if (packet.header().timeCodePresent && !sameTimecode(packet.timecode(), timecode)) {
        packet.setTimecode(timecode);
        changed = true;
    }
    if (changed) {
        const std::vector<std::uint8_t> bytes = packet.serialize();
        // A packet that cannot carry all it holds (logged) fails the frame
        // rather than losing captions.
        if (bytes.empty()) return kCaptionLoadError;
        if (bytes.size() > 255) {
            // An ANC packet counts its data in one byte: a longer packet
            // would be cut and its checksum lost.
            TL_WriteLog(3, tnLogModule().c_str(), L"Caption packet of %d bytes does not fit an ANC packet",
                        static_cast<int>(bytes.size()));
            return kCaptionLoadError;
        }
        if (carried) {
            // carried points into line, so this edits the packet where it stands and keeps its
            // place among the line's other packets.
            carried->setData(bytes);
        } else {
            ANCPacket added;
            added.did = CaptionDistributionPacket::kDid;
            added.sdid = CaptionDistributionPacket::kSdid;
            added.setData(bytes);
            line.packets.push_back(std::move(added));
        }
        element.replaceLine(line);
        element.encode(ancData);
    }
    // Kept for unchanged packets as well, so that a later frame without one can continue from the
    // latest. Frames that failed or had no packet leave the earlier one held.
    m_heldPacket = std::make_shared<CaptionDistributionPacket>(packet);
    return 0;
}

tnResult createCaptionInsertProcessor(const std::wstring& iniPath, EFrameRate rate, const std::wstring& movieName,
                                      std::shared_ptr<ANCDataPostProcessor>& processor) {
    auto made = std::make_shared<QBRANCProcessor>();
    const tnResult result = made->configure(iniPath, rate, movieName);
    // On failure the caller's processor pointer is left untouched and the half-configured object
    // is released.
    if (result < 0) return result;
    processor = std::move(made);
    return result;
}
