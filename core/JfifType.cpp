/*
 * Answers questions about JFIF types from the rows of kJfifTable and works out the bytes of one
 * frame. fromDisplay turns a raster and ratio into a type that carries just ratio, variant and
 * rate class; the size getters use those values to find a row again. A combination without a row
 * ends in a tnException with kJfifError.
 */
#include "JfifType.h"

#include <algorithm>

#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVS.h"

namespace keys = tnAttributeKeys;

namespace {

[[noreturn]] void failJfif(const std::wstring& message) {
    throw tnException(__FILE__, __LINE__, message, JfifType::kJfifError);
}

// The first fitting row wins, so the table's order matters where several rows fit. Null means no
// row, and the callers turn that into an exception.
template <class Predicate>
const JfifTableRow* findRow(Predicate predicate) {
    const auto row = std::find_if(kJfifTable.begin(), kJfifTable.end(), predicate);
    return row == kJfifTable.end() ? nullptr : &*row;
}

}  // namespace

JfifType JfifType::fromDisplay(std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t compressionRatio) {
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

// Without sameRateClass the first row of the ratio and variant is taken, whatever its rate class.
const JfifTableRow& rowOf(const JfifType& type, bool sameRateClass) {
    const JfifTableRow* row = findRow([&](const JfifTableRow& r) {
        return r.compressionRatio == type.compressionRatio() && r.variant == type.variant() &&
               (!sameRateClass || r.rateClass == type.rateClass());
    });
    if (!row) {
        failJfif(L"Unsupported JFIF type " + std::to_wstring(type.compressionRatio()) + L":1" +
                 jfifTypeSuffix(type.variant()));
    }
    return *row;
}

}  // namespace

std::int32_t JfifType::displayWidth() const { return rowOf(*this, true).displayWidth; }

std::int32_t JfifType::displayHeight() const { return rowOf(*this, true).displayHeight; }

std::int32_t JfifType::storedHeight() const { return rowOf(*this, true).storedHeight; }

// The one getter that ignores the rate class, so it answers even if the type's own class has no
// row.
std::int32_t JfifType::storedWidth() const { return rowOf(*this, false).storedWidth; }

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
    // Unknown variants give an empty text instead of throwing, so rowOf can build its error
    // message from them.
    return variant == kJfifS || variant == kJfifM ? jfifTypeName(variant) : std::wstring();
}

std::int32_t jfifFrameBytes(const tnVS& sampling) {
    const std::int32_t displayWidth = sampling.get(keys::kDisplayWidth).asInt();
    const std::int32_t displayHeight = sampling.get(keys::kDisplayHeight).asInt();
    const std::int32_t ratio = sampling.get(keys::kJfifCompressionRatio).asInt();
    // Throws for a ratio the table does not hold, before anything is divided by it.
    const JfifType type = JfifType::fromDisplay(displayWidth, displayHeight, ratio);
    switch (type.rateClass()) {
    case kJfifRate25:
        return 860160 / ratio;
    case kJfifRate2997:
        // Integer division drops the remainder: a ratio of 3 would give 240298.
        return 720896 / ratio;
    default:
        failJfif(L"Unsupported frame rate in JFIF");
    }
}
