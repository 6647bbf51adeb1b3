/*
 * Converts between the descriptions of a JFIF picture type: display sizes with a ratio, the ratio,
 * variant and rate class in JfifType, and two bytes of a picture-coding label. The type lookups
 * search kJfifTable through findRow, so a type is usable only if it has a row. The frame-size
 * functions resolve a sampling to its type first, then divide a byte count fixed per rate class by
 * the ratio.
 */
#include "JfifType.h"

#include <algorithm>

#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVS.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// The default argument is evaluated at the call, so the exception names the lookup that failed and
// not this helper.
[[noreturn]] void failJfif(const std::wstring& message, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, message, JfifType::kJfifError);
}

// Null means no row matched. The first match wins, so a predicate that ignores the rate class gets
// the 25 frames/s row, which stands first in each pair.
template <class Predicate>
const JfifTableRow* findRow(Predicate predicate) {
    const auto row = std::find_if(kJfifTable.begin(), kJfifTable.end(), predicate);
    return row == kJfifTable.end() ? nullptr : &*row;
}

}  // namespace

JfifType JfifType::fromDisplay(std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t compressionRatio) {
    // These three values pick out a single row: at 4:1, 352x288 is the s variant and 288x288 the m
    // variant. The height settles the rate class.
    const JfifTableRow* row = findRow([&](const JfifTableRow& r) {
        return r.displayWidth == displayWidth && r.displayHeight == displayHeight &&
               r.compressionRatio == compressionRatio;
    });
    if (!row) {
        failJfif(L"Unable to match JFIF type given display width of " + std::to_wstring(displayWidth) +
                 L", display height of " + std::to_wstring(displayHeight) + L" and compression of " +
                 std::to_wstring(compressionRatio) + L":1");
    }
    return JfifType(row->compressionRatio, row->variant, row->rateClass);
}

namespace {

std::wstring unsupportedType(const JfifType& type) {
    return L"Unsupported JFIF type " + std::to_wstring(type.compressionRatio()) + L":1" +
           jfifTypeSuffix(type.variant());
}

// Clearing sameRateClass suits only columns equal in both rows of a pair, such as storedWidth;
// storedHeight is 296 in one and 248 in the other.
const JfifTableRow& rowOf(const JfifType& type, bool sameRateClass) {
    const JfifTableRow* row = findRow([&](const JfifTableRow& r) {
        return sameRateClass ? type.matchesRow(r)
                             : r.compressionRatio == type.compressionRatio() && r.variant == type.variant();
    });
    if (!row) failJfif(unsupportedType(type));
    return *row;
}

}  // namespace

std::int32_t JfifType::displayWidth() const { return rowOf(*this, true).displayWidth; }

std::int32_t JfifType::displayHeight() const { return rowOf(*this, true).displayHeight; }

std::int32_t JfifType::storedHeight() const { return rowOf(*this, true).storedHeight; }

std::int32_t JfifType::storedWidth() const { return rowOf(*this, false).storedWidth; }

bool JfifType::matchesRow(const JfifTableRow& row) const {
    return row.compressionRatio == m_CompressionRatio && row.variant == m_Variant && row.rateClass == m_RateClass;
}

// The dictionary's entry, which holds zeros where the type goes.
tnULRef JfifType::codingLabel() const {
    const JfifTableRow* row = findRow([&](const JfifTableRow& r) { return matchesRow(r); });
    if (!row) TN_THROW(tnException, unsupportedType(*this), kJfifError);
    const tnUL& coding = tnULDictionary::entry(ul::JFIFCoding);
    const auto& bytes = coding.bytes();
    return tnULRef(coding, {bytes[12], bytes[13], row->codingBytes[0], row->codingBytes[1]});
}

JfifType JfifType::fromCodingLabel(const tnULRef& coding) {
    // The label is compared by address, so the reference must point at the dictionary's own entry;
    // an equal copy elsewhere is refused.
    if (&coding.label() == &tnULDictionary::entry(ul::JFIFCoding)) {
        const JfifTableRow* row = findRow([&](const JfifTableRow& r) {
            return r.codingBytes[0] == coding.tail()[2] && r.codingBytes[1] == coding.tail()[3];
        });
        if (row) return JfifType(row->compressionRatio, row->variant, row->rateClass);
    }
    failJfif(L"Unable to match JFIF type from coding UL");
}

JfifTableRow jfifTableRow(const tnVS& sampling) {
    try {
        const std::int32_t displayWidth = sampling.get(keys::kDisplayWidth).asInt();
        const std::int32_t displayHeight = sampling.get(keys::kDisplayHeight).asInt();
        const std::int32_t ratio = sampling.get(keys::kJfifCompressionRatio).asInt();
        const JfifTableRow* row = findRow([&](const JfifTableRow& r) {
            return r.displayWidth == displayWidth && r.displayHeight == displayHeight && r.compressionRatio == ratio;
        });
        if (row) return *row;
    } catch (const tnException&) {
        // Said below with the whole sampling.
    }
    // Reached for a missing key as well as for sizes without a row. It stands outside the try
    // block because the catch would swallow this exception too.
    failJfif(L"Unsupported JFIF video sampling " + sampling.toXmlText());
}

std::wstring jfifTypeName(std::int32_t variant) {
    switch (variant) {
        case kJfifNormal:
            return L"normal";
        case kJfifS:
            return L"s";
        case kJfifM:
            return L"m";
        default:
            failJfif(L"Unknown JFIF Type");
    }
}

std::wstring jfifTypeSuffix(std::int32_t variant) {
    // Unknown variants must not reach jfifTypeName, which throws: unsupportedType calls this while
    // building its own error text.
    return variant == kJfifS || variant == kJfifM ? jfifTypeName(variant) : std::wstring();
}

std::int32_t jfifVariantFromText(const std::wstring& text) {
    for (const std::int32_t variant : {kJfifNormal, kJfifS, kJfifM}) {
        if (text == jfifTypeName(variant)) return variant;
    }
    TN_THROW(tnException, L"Unknown video sampling JFIF Type", JfifType::kJfifError);
}

std::int32_t jfifFrameBytes(const tnVS& sampling) {
    const std::int32_t displayWidth = sampling.get(keys::kDisplayWidth).asInt();
    const std::int32_t displayHeight = sampling.get(keys::kDisplayHeight).asInt();
    const std::int32_t ratio = sampling.get(keys::kJfifCompressionRatio).asInt();
    // Resolving the type first also protects the division: a ratio of 0 has no table row and
    // throws here.
    const JfifType type = JfifType::fromDisplay(displayWidth, displayHeight, ratio);
    switch (type.rateClass()) {
        case kJfifRate25:
            // Integer division drops the remainder: 3:1 gives 286720 here, and 720896 / 3 = 240298
            // in the other class.
            return 860160 / ratio;
        case kJfifRate2997:
            return 720896 / ratio;
        default:
            failJfif(L"Unsupported frame rate in JFIF");
    }
}

std::uint32_t jfifMaxFrameBytes(const tnVS& sampling) {
    // For 2:1 at 25 frames/s, 860160 / 2 = 430080 bytes a frame, so the limit is 860160.
    return tnVideoSamplingHelper::FrameBytes(jfifFrameBytes(sampling), L"JFIF frame").times(2).bytes();
}
