#include "MultiClipSubClipper.h"

#include "tnException.h"

namespace {
constexpr tnResult kSubClipOutOfBounds = tnCode(0x80E06051);
}

void MultiClipSubClipper::throwPastEnd() {
    TN_THROW(tnException, L"SubClip parameters passed end of timeline", kSubClipOutOfBounds);
}

void MultiClipSubClipper::throwEmpty() {
    TN_THROW(tnException, L"Sub-clipping removed entire clip list", kSubClipOutOfBounds);
}
