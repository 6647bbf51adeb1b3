/*
 * Checks how makeSequenceWriterOptions turns the SEQUENCE_FULL_COPY attribute of the record it is
 * given into the LanvarFullCopy option.
 */
#include <gtest/gtest.h>

#include "SrvrParam.h"
#include "tnSequenceWriterOptions.h"

TEST(SequenceWriterOptions, FullCopyComesFromTheGivenRecordsAttributesOnly) {
    const struct {
        const wchar_t* attributes;
        bool fullCopy;
    } cases[] = {
        {L"SEQUENCE_FULL_COPY=yes;", true},  {L"A=1;SEQUENCE_FULL_COPY=1;B=2;", true},
        {L"SEQUENCE_FULL_COPY=no;", false},  {L"", false},
        {L"sequence_full_copy=yes;", false},  // keys are exact
    };
    for (const auto& c : cases) {
        SrvrParam source;
        source.serverAttributes = c.attributes;
        tnUtils::KeyValue::tnKeyValues options;
        makeSequenceWriterOptions(options, source);
        // A refused full copy leaves the key out and does not store false, so presence is tested
        // before the value.
        EXPECT_EQ(options.Contains(L"LanvarFullCopy"), c.fullCopy);
        if (c.fullCopy) {
            EXPECT_TRUE(options.GetBoolValue(L"LanvarFullCopy"));
        }
    }
}
