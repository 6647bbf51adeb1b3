/*
 * Senses DNxHD essence by passing the probe to tnDNxHDAttr::sense, and keeps the outcome in
 * m_Attr, from which the getters copy. The validated flag and m_Valid change together, but a
 * failed open returns before either is touched.
 */
#include "tnDNxHD.h"

#include "TolvernLog.h"
#include "tnDNxHDAttr.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"

void tnDNxHD::setVideoSampling(const tnVS& sampling) { m_Attr.setVideoSampling(sampling); }

bool tnDNxHD::getVideoSampling(tnVS& sampling) {
    sampling = m_Attr.m_Sampling;
    return true;
}

void tnDNxHD::setEssenceAttr(const tnEssenceAttr& attr) { static_cast<tnEssenceAttr&>(m_Attr) = attr; }

bool tnDNxHD::getEssenceAttr(tnEssenceAttr& attr) {
    attr = m_Attr;
    return true;
}

tnResult tnDNxHD::validate(EFrameRate rate, tnEssence& essence) {
    if (const tnResult opened = openForSensing(essence, tnEssenceKindDnxhd); tnFailed(opened)) return opened;
    const std::vector<std::uint8_t> probe = readProbe(essence, kProbeBytes);
    // sense takes no rate argument, so the requested rate is placed in the attributes beforehand;
    // the rate it returns then replaces it.
    m_Attr.m_FrameRate = rate;
    m_Attr.m_FrameRate = m_Attr.sense(probe);
    tnResult result = TN_S_OK;
    if (m_Attr.m_FrameRate == TN_FR_UNDEF) {
        TL_WriteLog(3, tnLogModule().c_str(), L"DNxHD validate : not a DNxHD file ?");
        result = kNotSensed;
    }
    setValidated(!tnFailed(result));
    m_Attr.m_Valid = !tnFailed(result);
    return result;
}
