/*
 * Gives callers a first sampling to fill, even from an empty list.
 */
#include "tnVideoSamplingHelper.h"

namespace tnVideoSamplingHelper {

tnVS& frontOrDefault(std::vector<tnVS>& samplings) {
    if (samplings.empty()) samplings.emplace_back();
    return samplings.front();
}

}  // namespace tnVideoSamplingHelper
