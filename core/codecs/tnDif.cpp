/*
 * Validates DV essence: opens it, reads the probe, lets senseDif fill the attributes and flags,
 * and compares the resulting rate with the one asked for. A failed open returns early and leaves
 * the earlier validated state in place.
 */
#include "tnDif.h"

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"

tnDif::tnDif() : tnCodec(kNumberDif) { m_Attr.m_Sampling.set(tnAttributeKeys::kFamily, L"dv"); }

bool tnDif::getVideoSampling(tnVS& sampling) {
    sampling = m_Attr.m_Sampling;
    return true;
}

bool tnDif::getEssenceAttr(tnEssenceAttr& attr) {
    attr = m_Attr;
    return true;
}

tnResult tnDif::validate(EFrameRate rate, tnEssence& essence) {
    const std::wstring module = tnLogModule();
    TL_WriteLog(5, module.c_str(), L"DIF validate ...");
    if (const tnResult opened = openForSensing(essence, tnEssenceKindDV); tnFailed(opened)) return opened;
    const std::vector<std::uint8_t> probe = readProbe(essence, kProbeBytes);

    // senseDif reads the requested rate from this field, so it must be stored before the call.
    m_Attr.m_FrameRate = rate;
    // This is the rate senseDif settled on: 24 asked of 29.97 material comes back as 24, while 25
    // asked of it comes back as 29.97 and is refused below.
    const EFrameRate sensed = senseDif(m_Attr, m_Flags, probe);
    tnResult result = TN_S_OK;
    if (sensed == TN_FR_UNDEF) {
        TL_WriteLog(3, module.c_str(), L"DIF validate : Not a DV file ?");
        result = kNotSensed;
    } else if (sensed != rate) {
        if ((rate == TN_FR_23_976 || rate == TN_FR_24) && sensed == TN_FR_29_97) {
            m_Attr.m_FrameRate = rate;
        } else {
            TL_WriteLog(3, module.c_str(), L"DIF validate : Wrong Frame Rate");
            result = kNotSensed;
        }
    }
    setValidated(!tnFailed(result));
    m_Attr.m_Valid = !tnFailed(result);
    return result;
}
