/*
 * Sets a single option when the attribute asks for it and never clears one otherwise.
 */
#include "tnSequenceWriterOptions.h"

#include "ServerAttributes.h"
#include "SrvrParam.h"

void makeSequenceWriterOptions(tnUtils::KeyValue::tnKeyValues& options, const SrvrParam& server) {
    if (ServerAttributes::GetSequenceFullCopy(server.serverAttributes)) options.Set(L"LanvarFullCopy", true);
}
