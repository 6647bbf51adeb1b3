// A stand-in destination server plug-in for the flattened transfer, built
// twice: tnpFlatWriter.so (capabilities and a writer) and tnpFlatNoWriter.so
// (capabilities only). The writer writes down what it was given into
// "writer-record.txt" in the destination's folder, reports a movie name, an
// essence file and a cancellation poll through its host, and answers
//   FAKE_WRITER_RESULT  its result (hexadecimal; 0 by default), or "throw" for
//                       an exception that is no tnException.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "FlatTestCapabilities.h"
#include "IReaderClip.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "compositionInfo.h"
#include "tnEPIBase.h"

namespace {

#ifndef FLAT_TEST_NO_WRITER
class FlatTestWriter : public tnEPIWriter {
public:
    tnResult initMOBs(SrvrParam&, compositionInfo&, std::shared_ptr<MobList>, IReaderClip*) override { return TN_S_OK; }
    tnResult transfer(compositionInfo& source, SrvrParam& destination, IReaderClip* host) override {
        using tnUtils::Strings::ToUtf8;
        std::ofstream record(ToUtf8(destination.path.str()) + "/writer-record.txt");
        record << "clipName=" << ToUtf8(source.fileName) << "\n"
               << "file=" << ToUtf8(destination.file.str()) << "\n"
               << "videoTracks=" << source.videoTrackCount << "\n"
               << "audioChannels=" << source.channelCount << "\n"
               << "audioTracks=" << source.audioTrackCount << "\n"
               << "attributes=" << ToUtf8(destination.serverAttributes.str()) << "\n";
        host->progressMessage(IReaderProgress::kMovieInternalName, L"internal", 0, false);
        host->progressMessage(IReaderProgress::kEssenceFile, L"essence.mxf", 0, false);
        const tnResult polled = host->progressMessage(IReaderProgress::kCancelPoll, L"", 0, false);
        if (polled != TN_S_OK) return polled;
        const std::wstring result =
            ServerAttributes::GetStringValue(destination.serverAttributes.str(), L"FAKE_WRITER_RESULT");
        if (result == L"throw") throw std::runtime_error("writer went wrong");
        return result.empty() ? TN_S_OK : static_cast<tnResult>(std::stoul(result, nullptr, 16));
    }
};
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) tnEPIBase* epiFactory(std::int32_t type) {
    if (type == tnEPIBase::kCapabilities) return new FlatTestCapabilities(L"Flat test writer");
#ifndef FLAT_TEST_NO_WRITER
    if (type == tnEPIBase::kWriter) return new FlatTestWriter;
#endif
    return nullptr;
}
