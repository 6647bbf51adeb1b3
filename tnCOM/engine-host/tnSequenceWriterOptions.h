#pragma once

#include "tnKeyValues.h"

class SrvrParam;

// The options an EDL transfer hands to the destination's sequence writer when
// it starts a sequence, taken from the server attributes of the record given
// (the EDL transfer passes its source, after the EDL's own attributes were
// applied to it): SEQUENCE_FULL_COPY sets "LanvarFullCopy" to true; anything
// else leaves the options as they are.
void makeSequenceWriterOptions(tnUtils::KeyValue::tnKeyValues& options, const SrvrParam& server);
