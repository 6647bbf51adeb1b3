#pragma once

#include <vector>

#include "tnVS.h"

namespace tnVideoSamplingHelper {

// The first of the requested output samplings; an empty list first gets one
// empty sampling, so callers can always read and fill the first.
tnVS& frontOrDefault(std::vector<tnVS>& samplings);

}  // namespace tnVideoSamplingHelper
