#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "tnAssetItem.h"
#include "tnClip.h"
#include "tnComposition.h"
#include "tnEDLReader.h"
#include "tnTrack.h"

// Small version 2 EDL documents written by the tests, and what their parse
// gives.
namespace edltest {

// A version 2 document at the rate around the body.
inline std::string document(const std::string& body, const std::string& rate = "25") {
    return "<TolvernEDL version=\"2.0\"><FrameRate>" + rate + "</FrameRate>" + body + "</TolvernEDL>";
}

// A clip of a clip list, with the range and track counts given and the
// further children as they stand.
inline std::string clip(const std::string& uid, const std::string& start, const std::string& end,
                        const std::string& more = "<File>\\\\srv\\media\\a.mxf</File>", int video = 1, int audio = 2,
                        const std::string& attributes = "") {
    return "<Clip" + attributes + "><UID>" + uid + "</UID><Start>" + start + "</Start><End>" + end + "</End>" + more +
           "<NumberVideoTracks>" + std::to_string(video) + "</NumberVideoTracks><NumberAudioTracks>" +
           std::to_string(audio) + "</NumberAudioTracks></Clip>";
}

inline std::string shot(const std::string& type, const std::string& uid, const std::string& in, const std::string& out,
                        const std::string& more = "") {
    return "<Shot><SourceIn>" + in + "</SourceIn><SourceOut>" + out + "</SourceOut><SourceUID type=\"" + type + "\">" +
           uid + "</SourceUID>" + more + "</Shot>";
}

// A shot of the number of frames from 00:00:00:00 at 25 frames a second.
inline std::string shotOf(const std::string& type, const std::string& uid, std::uint32_t frames,
                          const std::string& more = "") {
    return shot(type, uid, "0", std::to_string(frames - 1), more);
}

// A sequence starting at frame 0 (at any rate) with the groups given, and a clip list
// of plain clips "a" and "b".
inline std::string sequenceDocument(const std::string& groups, const std::string& clips = "",
                                    const std::string& rate = "25") {
    const std::string plain =
        "<Clip><UID>a</UID><Title>Clip A</Title><File>a.mxf</File></Clip>"
        "<Clip><UID>b</UID><File>b.mxf</File></Clip>";
    return document("<Sequence><Start>0</Start>" + groups + "</Sequence><ClipList>" + plain + clips + "</ClipList>",
                    rate);
}

inline std::string videoTrack(const std::string& shots) {
    return "<Video><Track number=\"1\">" + shots + "</Track></Video>";
}
inline std::string audioTrack(const std::string& shots) {
    return "<Audio><Track number=\"1\">" + shots + "</Track></Audio>";
}

struct Parsed {
    std::unique_ptr<tnEDLReader> reader = std::make_unique<tnEDLReader>();
    std::shared_ptr<tnComposition> composition = std::make_shared<tnComposition>(true);
    tnResult read = TN_S_OK;
    tnResult result = TN_S_OK;
    std::uint16_t handles = 0xAAAA;
    std::uint16_t bridges = 0xBBBB;
    bool clipList = false;

    tnCompositionData& assets() const { return composition->compositionData(); }
    std::shared_ptr<tnTrack> video(std::size_t i) const { return composition->getVideoTrack(i); }
    std::shared_ptr<tnTrack> audio(std::size_t i) const { return composition->audioTrack(i); }
};

inline Parsed parse(const std::string& text, const std::wstring& serverAttributes = {}) {
    Parsed parsed;
    parsed.read = parsed.reader->parse(text.data(), text.size());
    parsed.result = parsed.reader->parseDocument(*parsed.composition, parsed.handles, parsed.bridges, parsed.clipList,
                                                 serverAttributes);
    return parsed;
}

// The clips of a track, as the kinds they were made as.
template <typename Clip = tnRefClip>
std::vector<std::shared_ptr<Clip>> clipsOf(const std::shared_ptr<tnTrack>& track) {
    std::vector<std::shared_ptr<Clip>> out;
    if (!track) return out;
    for (const auto& c : track->clips()) out.push_back(std::dynamic_pointer_cast<Clip>(c));
    return out;
}

inline std::shared_ptr<tnAssetItem> itemOf(const std::shared_ptr<tnRefClip>& clip) {
    return clip && clip->getAssetCell() ? clip->getAssetCell()->item : nullptr;
}

}  // namespace edltest
