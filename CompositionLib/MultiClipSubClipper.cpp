/*
 * Throws the two failures of a cut, which share one error code and differ in text, from the
 * caller's site.
 */
#include "MultiClipSubClipper.h"

#include "tnException.h"

void MultiClipSubClipper::throwPastEnd(const tn::ThrowSite& site) {
    TN_THROW_FROM(site, tnException, L"SubClip parameters passed end of timeline", TN_E_SUBCLIP_OUT_OF_BOUNDS);
}

void MultiClipSubClipper::throwEmpty(const tn::ThrowSite& site) {
    TN_THROW_FROM(site, tnException, L"Sub-clipping removed entire clip list", TN_E_SUBCLIP_OUT_OF_BOUNDS);
}
