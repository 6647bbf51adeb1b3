/*
 * Keeps the sampling and attributes it is given and hands them back; getVideoSampling copies the
 * sampling out even when it answers false before validate.
 */
#include "tnProResFile.h"

void tnProResFile::setVideoSampling(const tnVS& sampling) {
    if (&sampling != &m_Attr.m_Sampling) m_Attr.m_Sampling = sampling;
}

bool tnProResFile::getVideoSampling(tnVS& sampling) {
    sampling = m_Attr.m_Sampling;
    return m_Attr.m_Valid;
}

bool tnProResFile::getEssenceAttr(tnEssenceAttr& attr) {
    attr = m_Attr;
    return true;
}

tnResult tnProResFile::validate(EFrameRate, tnEssence&) {
    setValidated(true);
    m_Attr.m_Valid = true;
    return TN_S_OK;
}
