// A stand-in AVI plug-in for the archive reader's delegate tests. Its reader parses
// nothing: it signs the source's movie name, so a test sees which plug-in
// the archive handed the source to, and notes in its file UID the buffers it
// was given: "count:read block:mode". While HALVEX_STANDIN_AVI_ABSENT is set it
// makes no reader, as a plug-in that is not there.
#include <cstdlib>
#include <string>

#include "IEssenceBuffer.h"
#include "SrvrParam.h"
#include "StandInReader.h"
#include "tnEPIReader.h"

namespace {

class StandInAviReader : public StandInReader {
public:
    tnResult parse(SrvrParam& source, compositionInfo&, const Buffers& buffers) override {
        source.movieName = L"stand-in AVI reader";
        std::wstring note = std::to_wstring(buffers.size());
        if (!buffers.empty()) {
            note += L":" + std::to_wstring(buffers.front()->readBlockSize()) + L":" +
                    std::to_wstring(buffers.front()->mode());
        }
        source.fileUID = note;
        return TN_S_OK;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tnEPIBase* epiFactory(int type) {
    if (type != tnEPIBase::kReader || std::getenv("HALVEX_STANDIN_AVI_ABSENT") != nullptr) return nullptr;
    return new StandInAviReader;
}
