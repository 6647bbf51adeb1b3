#include "EngineTransfers.h"

#include "TolvernLog.h"
#include "tnEPIBase.h"
#include "tnLogModule.h"
#include "tnResult.h"

namespace {

class EngineTransfers : public tnTransferRunner {
public:
    void installCallback(std::shared_ptr<CCallback> callback) override { m_callback = std::move(callback); }
    bool isCopyReader(const tnEPIBase&) const override { return false; }
    tnResult transformCopy(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&) override {
        return notBuilt(L"copy");
    }
    tnResult transformFlattened(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&,
                                bool) override {
        return notBuilt(L"flattened");
    }
    tnResult transformEDL(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&) override {
        return notBuilt(L"EDL");
    }

private:
    static tnResult notBuilt(const wchar_t* kind) {
        TL_WriteLog(3, tnLogModule().c_str(), L"The %s transfer is not available in this engine", kind);
        return TN_E_NOTIMPL;
    }
    std::shared_ptr<CCallback> m_callback;
};

}  // namespace

std::unique_ptr<tnTransferRunner> makeEngineTransfers() { return std::make_unique<EngineTransfers>(); }
