/*
 * Gives a default-built set an integer track type of 0.
 */
#include "tnAuxDataSampling.h"

#include "tnAttributeKeys.h"

tnAuxDataSampling::tnAuxDataSampling() { set(tnAttributeKeys::kAuxTrackType, 0); }
