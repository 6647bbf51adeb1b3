#pragma once

#include "tnAttributes.h"

// The description of one auxiliary (ancillary) data track: an attribute set
// whose integer "auxtracktype" names the kind of data, 1 VBI, 2 ANC, 0 unset.
class tnAuxDataSampling : public tnAttributes {
public:
    tnAuxDataSampling();
};
