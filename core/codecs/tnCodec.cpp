/*
 * Supplies the common start of a sensing, which is to open the essence and read a probe, and the
 * null codec for essence that cannot be sensed. The base setters ignore their argument, so a codec
 * that keeps a sampling or attributes has to override them.
 */
#include "tnCodec.h"

#include <algorithm>

#include "TolvernLog.h"
#include "tnEssence.h"
#include "tnLogModule.h"

void tnCodec::setVideoSampling(const tnVS&) {}

void tnCodec::setEssenceAttr(const tnEssenceAttr&) {}

tnResult tnCodec::openForSensing(tnEssence& essence, std::uint32_t kind) {
    // An essence that is already open stays as it is; the kind matters only for an open made here.
    if (essence.isOpen()) return TN_S_OK;
    return tnFailed(essence.open(kind)) ? kNotSensed : TN_S_OK;
}

std::vector<std::uint8_t> tnCodec::readProbe(tnEssence& essence, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length, 0);
    // A failed read may have left anything in the buffer: none of it is file
    // content, so the sensing sees zeros.
    if (length != 0 && tnFailed(essence.read(bytes.data(), length))) std::fill(bytes.begin(), bytes.end(), 0);
    return bytes;
}

// The copy constructor is protected, so make_unique could not reach it.
std::unique_ptr<tnCodec> tnNullCodec::clone() const { return std::unique_ptr<tnCodec>(new tnNullCodec(*this)); }

bool tnNullCodec::getVideoSampling(tnVS& sampling) {
    // The caller's sampling is overwritten even when the answer is false.
    sampling = m_Attr.m_Sampling;
    return m_AttrGiven;
}

bool tnNullCodec::getEssenceAttr(tnEssenceAttr& attr) {
    attr = m_Attr;
    return m_AttrGiven;
}

tnResult tnNullCodec::validate(EFrameRate, tnEssence&) {
    TL_WriteLog(3, tnLogModule().c_str(), L"Attempt to validate with nullCodec (most likely unsupported video)");
    return kNullCodecValidate;
}

void tnNullCodec::assignEssenceAttr(const tnEssenceAttr& attr) {
    m_Attr = attr;
    m_AttrGiven = true;
}
