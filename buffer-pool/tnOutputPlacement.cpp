/*
 * Counts the live in-place holds, so with overlapping holds only the last release restores the
 * default.
 */
#include "tnOutputPlacement.h"

#include <atomic>

namespace {

std::atomic<int> g_inPlaceHolds{0};

}  // namespace

bool tnOutputPlacement::inPlace() { return g_inPlaceHolds.load() > 0; }

tnOutputPlacement::InPlace::InPlace() { ++g_inPlaceHolds; }

tnOutputPlacement::InPlace::~InPlace() { --g_inPlaceHolds; }
