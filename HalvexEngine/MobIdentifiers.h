#pragma once

#include <cstdint>
#include <string_view>

#include "MobList.h"

// Adds to the list the mob record a catalogue media object names: its object
// type, track number, start and length, and the material identifier written as
// 64 hexadecimal digits (the whole identifier) or 32 (its second half). False,
// with an error line, for a text of another length; a record already listed
// throws tnMobExists to the caller.
bool addMobFromString(MobList& list, std::int32_t objectType, std::int32_t trackNumber, std::int32_t baseTimecode,
                      std::int32_t duration, std::wstring_view identifier);
