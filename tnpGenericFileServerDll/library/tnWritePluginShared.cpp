/*
 * Gives write plug-ins common ways to open, name, size and close their output files, and builds
 * MPEG packet headers byte by byte. Closing passes through one helper that corrects WAV or AIFF
 * sizes before the file is closed; the callers then decide on deletion. For MPEG, the stamps
 * computed for a picture feed the header writer, and the header length function must agree with
 * what that writer appends. Nothing is remembered between calls.
 */
#include "tnWritePluginShared.h"

#include <algorithm>
#include <array>

#include "tnAif.h"
#include "tnEngineCacheDepth.h"
#include "tnEssenceFile.h"
#include "tnWav.h"
#include "tnWrapper.h"
#include "tnWriteComposition.h"

namespace gfsWrite {

void commonBufferSizes(const tnWriteComposition& composition, tnWritePlugin::BufferSizes& sizes) {
    // A cadence of 0 counts as one frame, so audioChunkFrames is at least 1.
    const std::uint32_t cadence = std::max<std::uint32_t>(composition.getAudioFrameGroup(), 1);
    sizes.maxVideoFrameBytes = composition.getMaxFrameBytes();
    // Descriptions that carry no cadence byte count have it from their samples.
    sizes.audioChunkBytes = std::max(composition.audioBytesForFrames(cadence), composition.getAudioBytes(cadence));
    sizes.audioChunkFrames = cadence;
    sizes.cacheDepth = calculateEngineCacheDepth();
    // Starting values: a plug-in with another byte order or layout sets its own after this call.
    sizes.byteOrder = 2;
    sizes.audioLayout = 1;
}

tnResult writeAudioSizes(tnWrapper& output) {
    // The run-time type decides. A plain essence file matches neither cast and has no sizes to
    // correct.
    if (auto* wav = dynamic_cast<tnWavWrapper*>(&output)) return wav->writeSizes();
    if (auto* aiff = dynamic_cast<tnAifWrapper*>(&output)) return aiff->writeSizes();
    return TN_S_OK;
}

namespace {

// Finishes a file that was written whole: its sizes, then the close.
tnResult finishOutput(tnWrapper& output, bool success) {
    // Sizes go in while the file is still open. A failed transfer skips them, as its file is
    // deleted anyway.
    const tnResult sized = success ? writeAudioSizes(output) : TN_S_OK;
    // Closed even when the sizes could not be written; the sizes' failure then takes precedence
    // over the close's code.
    const tnResult closed = output.close();
    return tnFailed(sized) ? sized : closed;
}

}  // namespace

tnResult closeOutput(const std::shared_ptr<tnWrapper>& output, bool success) {
    // An output that was never opened counts as closed.
    if (!output) return TN_S_OK;
    const tnResult closed = finishOutput(*output, success);
    // After a failed transfer a close error is not passed on: the file is removed and TN_S_OK
    // returned.
    const bool failed = success && tnFailed(closed);
    if (!success || failed) output->remove();
    return failed ? closed : TN_S_OK;
}

tnResult closeOutputs(const std::vector<std::shared_ptr<tnWrapper>>& outputs, bool success) {
    tnResult first = TN_S_OK;
    // Every file is closed before the first is removed, because only the last close settles
    // whether the set may stay.
    for (const auto& output : outputs) {
        if (!output) continue;
        const tnResult closed = finishOutput(*output, success);
        if (success && tnFailed(closed) && first == TN_S_OK) first = closed;
    }
    if (!success || first != TN_S_OK) {
        for (const auto& output : outputs) {
            if (output) output->remove();
        }
    }
    return first;
}

std::shared_ptr<tnWrapper> createOutputFile(const SrvrParam& destination, const tn::Path& folder,
                                            const std::wstring& name, const wchar_t* failureText) {
    // The guard has to run before create() makes the file under this name.
    tnWritePlugin::checkOverwrite(destination, folder, name);
    auto output = tnWrapper::create(
        std::make_shared<tnEssenceFile>(tnWritePlugin::writeBufferKB(destination), tnEssence::kNoFileManager), nullptr);
    output->setPath(folder.str().c_str(), name.c_str());
    if (const tnResult made = output->create(); made != TN_S_OK) tnWritePlugin::throwStep(failureText, made);
    return output;
}

std::wstring numberedFileName(const std::wstring& base, std::uint32_t number, const wchar_t* extension) {
    std::wstring digits = std::to_wstring(number);
    // 7 becomes "07", while 12 and 100 stay as they are.
    if (digits.size() < 2) digits.insert(0, 1, L'0');
    return base + L"_" + digits + extension;
}

namespace mpeg {

TimeStamps videoTimeStamps(bool longGop, char pictureType, std::uint64_t clock, std::uint64_t ticksPerFrame) {
    TimeStamps stamps;
    if (!longGop) {
        stamps.pts = clock;
    } else if (pictureType == 'I' || pictureType == 'P') {
        // Decoded one frame before the clock: the B frame that follows in
        // decode order is decoded (and shown) at the clock, and decode times
        // must rise from frame to frame.
        stamps.pts = clock + 2 * ticksPerFrame;
        stamps.hasDts = true;
        stamps.dts = clock - ticksPerFrame;
    } else {
        stamps.pts = clock - ticksPerFrame;
    }
    return stamps;
}

// Splits the 33 bits into 3, 8, 7, 8 and 7, with a marker bit ending the first, third and fifth
// byte. Higher bits are dropped. Stamp 90000 with prefix 2 gives 21 00 05 BF 21.
void appendTimeStamp(std::vector<std::uint8_t>& out, std::uint8_t prefix, std::uint64_t stamp) {
    out.push_back(static_cast<std::uint8_t>((prefix << 4) | (((stamp >> 30) & 0x07) << 1) | 1));
    out.push_back(static_cast<std::uint8_t>(stamp >> 22));
    out.push_back(static_cast<std::uint8_t>((((stamp >> 15) & 0x7F) << 1) | 1));
    out.push_back(static_cast<std::uint8_t>(stamp >> 7));
    out.push_back(static_cast<std::uint8_t>(((stamp & 0x7F) << 1) | 1));
}

void appendPesHeader(std::vector<std::uint8_t>& out, std::uint8_t streamId, std::uint16_t packetLength,
                     std::uint8_t flags, const TimeStamps* stamps) {
    out.insert(out.end(), {0x00, 0x00, 0x01, streamId, static_cast<std::uint8_t>(packetLength >> 8),
                           static_cast<std::uint8_t>(packetLength), flags});
    if (!stamps) {
        out.insert(out.end(), {0x00, 0x00});
    } else if (stamps->hasDts) {
        // C0 announces both stamps and 0A counts their ten bytes. Prefixes 3 and 1 mark a PTS and
        // its DTS; a PTS alone has prefix 2.
        out.insert(out.end(), {0xC0, 0x0A});
        appendTimeStamp(out, 0x3, stamps->pts);
        appendTimeStamp(out, 0x1, stamps->dts);
    } else {
        out.insert(out.end(), {0x80, 0x05});
        appendTimeStamp(out, 0x2, stamps->pts);
    }
}

// Seven fixed bytes plus the stamp flags and the stamp length make 9, then 5 for each stamp.
// Change it together with appendPesHeader.
std::uint32_t pesHeaderBytes(const TimeStamps* stamps) { return 9 + (stamps ? (stamps->hasDts ? 10 : 5) : 0); }

// Rates are in bits per second and must match exactly: 128000 passes, 128 does not.
bool isLayer2BitRate(std::int64_t rate) {
    static constexpr std::array<std::int64_t, 14> kLayer2Rates{32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                                               128000, 160000, 192000, 224000, 256000, 320000, 384000};
    return std::find(kLayer2Rates.begin(), kLayer2Rates.end(), rate) != kLayer2Rates.end();
}

}  // namespace mpeg

}  // namespace gfsWrite
