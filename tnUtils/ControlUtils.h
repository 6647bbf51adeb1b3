#pragma once

#include "tnException.h"

// What the desktop programs' controls share.
namespace tnUtils::ControlUtils {

// A key looked up in a control's key map (a list's item data) is not there.
TN_DECLARE_EXCEPTION_KIND(tnMapKeyNotFoundException);

}  // namespace tnUtils::ControlUtils
