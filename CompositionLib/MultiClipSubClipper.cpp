#include "MultiClipSubClipper.h"

#include "tnException.h"

namespace {
constexpr tnResult kSubClipOutOfBounds = tnCode(0x80E06051);
}

void MultiClipSubClipper::throwPastEnd(const tn::ThrowSite& site) {
    TN_THROW_FROM(site, tnException, L"SubClip parameters passed end of timeline", kSubClipOutOfBounds);
}

void MultiClipSubClipper::throwEmpty(const tn::ThrowSite& site) {
    TN_THROW_FROM(site, tnException, L"Sub-clipping removed entire clip list", kSubClipOutOfBounds);
}
