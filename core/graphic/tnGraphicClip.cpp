/*
 * Turns an image file into one frame of the clip's raster. readFrame builds the path, takes the
 * raster from kind and frame rate and calls render, which loads the file and passes its bytes to
 * renderBytes; there the leading bytes must match a known raster format before
 * tnGraphicImagingLoader is asked to draw. If the picture cannot be found or read, readFrame
 * renders a fallback graphic named after the raster instead. Raster kind and frame rate must be
 * set before a frame or the sampling is asked for, since together they decide the size.
 */
#include "tnGraphicClip.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "Module.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnEssenceAttr.h"
#include "tnGraphicAssetItem.h"
#include "tnGraphicImagingLoader.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnVideoSamplingHelper.h"

namespace fs = std::filesystem;

namespace {

// In the formats used here %s takes wide text and %S narrow text, so the letter has to match the
// argument passed.
void log(char level, const wchar_t* format, const auto&... args) {
    TL_WriteLog(level, tnLogModule().c_str(), format, args...);
}

// The raster formats a graphic may be, by the bytes they begin with.
struct Signature {
    const char* magick;
    std::size_t offset;
    std::string_view bytes;
};

using namespace std::string_view_literals;
// The sv literals keep the zero byte inside the TIFF signatures, so that all four bytes are
// compared; a plain C string would end at it. WEBP stands at byte 8, after RIFF and a 32-bit size.
const Signature kSignatures[] = {
    {"PNG", 0, "\x89PNG\r\n\x1a\n"sv},
    {"JPEG", 0, "\xff\xd8\xff"sv},
    {"GIF", 0, "GIF87a"sv},
    {"GIF", 0, "GIF89a"sv},
    {"TIFF", 0, "II*\0"sv},
    {"TIFF", 0, "MM\0*"sv},
    {"WEBP", 8, "WEBP"sv},
    {"BMP", 0, "BM"sv},
};

bool matches(const tn::ByteCursor& cursor, const Signature& signature) {
    if (!cursor.has(signature.offset + signature.bytes.size())) return false;
    const auto bytes = cursor.at(signature.offset).bytes(signature.bytes.size());
    // The cast matters for bytes above 127: 0x89 in a signed char is negative and would never
    // equal the 137 read from the file.
    if (!std::equal(bytes.begin(), bytes.end(), signature.bytes.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        return false;
    }
    tn::ByteCursor rest = cursor.at(0);
    if (std::string_view(signature.magick) == "WEBP") return rest.has(12) && rest.le32() == 0x46464952;  // "RIFF"
    if (std::string_view(signature.magick) == "BMP") {
        // Two letters are weak: the bitmap header's size must be one of the
        // known ones.
        if (!rest.has(18)) return false;
        // The file header takes 14 bytes and the 32-bit size after it ends at byte 18, hence the
        // length check before this read.
        rest.skip(14);
        const std::uint32_t headerBytes = rest.le32();
        return headerBytes == 12 || headerBytes == 40 || headerBytes == 52 || headerBytes == 56 || headerBytes == 64 ||
               headerBytes == 108 || headerBytes == 124;
    }
    return true;
}

// Placement names to where the text sits.
struct Placement {
    const wchar_t* name;
    tnGraphicAnchor anchor;
};

const Placement kPlacements[] = {
    {L"TopLeft", tnGraphicAnchor::TopLeft},           {L"TopRight", tnGraphicAnchor::TopRight},
    {L"TopCenter", tnGraphicAnchor::TopCenter},       {L"CenterLeft", tnGraphicAnchor::CenterLeft},
    {L"CenterRight", tnGraphicAnchor::CenterRight},   {L"Center", tnGraphicAnchor::Center},
    {L"BottomLeft", tnGraphicAnchor::BottomLeft},     {L"BottomRight", tnGraphicAnchor::BottomRight},
    {L"BottomCenter", tnGraphicAnchor::BottomCenter},
};

// Names are compared exactly, case included; an unknown or empty one centres the text.
tnGraphicAnchor anchorOf(const std::wstring& placement) {
    for (const auto& p : kPlacements) {
        if (placement == p.name) return p.anchor;
    }
    return tnGraphicAnchor::Center;
}

std::string joinedLines(const tnGraphicText& text) {
    std::string joined;
    for (const auto& line : text.lines) {
        if (!joined.empty()) joined += '\n';
        joined += tnUtils::Strings::ToUtf8(line);
    }
    return joined;
}

// The text is sized for its lines, at least its minimum line count.
double pointSizeOf(const tnGraphicText& text, std::int32_t height) {
    // renderBytes asks for a size only when there is at least one line, so the divisor is 1 or
    // more even if the minimum is zero or negative. Six lines on 1080 rows give 1080 / 96 / 6 x 72
    // = 135 points.
    const auto lines = std::max<std::int64_t>(static_cast<std::int64_t>(text.lines.size()), text.minLineCount);
    return static_cast<double>(height) / 96.0 / static_cast<double>(lines) * 72.0;
}

// The image module's statuses as results; a status with a log text logs the
// image library's message with it.
struct StatusResult {
    tnGraphicRenderStatus status;
    tnResult result;
    const wchar_t* logFormat;
};

// kReadFailed and kFileNotFound send readFrame to the fallback graphic, so changing a result here
// also changes when the fallback is shown. A row without a log text leaves only the general
// failure line of renderBytes in the log.
const StatusResult kStatusResults[] = {
    {tnGraphicRenderStatus::Rendered, TN_S_OK, nullptr},
    {tnGraphicRenderStatus::Unreadable, tnGraphicClip::kReadFailed, nullptr},
    {tnGraphicRenderStatus::BrokenImage, tnGraphicClip::kFileNotFound, L"ImageMagik Exception: %S"},
    {tnGraphicRenderStatus::ConvertFailed, tnGraphicClip::kConvertFailed, nullptr},
    {tnGraphicRenderStatus::Failed, TN_E_FAIL, L"ImageMagik Failure %S"},
    {tnGraphicRenderStatus::FrameTooSmall, TN_E_FAIL, nullptr},
};

tnResult resultOf(const tnGraphicRenderOutcome& outcome) {
    for (const auto& entry : kStatusResults) {
        if (entry.status != outcome.status) continue;
        if (entry.logFormat) log(3, entry.logFormat, std::string(outcome.message));
        return entry.result;
    }
    // Reached only by a status that has no row in the table, which counts as a general failure.
    log(3, L"ImageMagik Failure %S", std::string(outcome.message));
    return TN_E_FAIL;
}

const wchar_t* failureText(tnResult result) {
    switch (result) {
        case TN_E_FILE_NOT_FOUND:
            return L"ImageMagick unable to load ";
        case TN_E_GRAPHIC_READ:
            return L"ImageMagick unable to read ";
        case TN_E_GRAPHIC_CONVERT:
            return L"ImageMagick unable to convert ";
        default:
            return L"ImageMagick unexpected error with ";
    }
}

// The whole file, within the size a still image may have.
tnResult readImageFile(const fs::path& file, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // On some platforms a directory opens as a stream without an error, so it is ruled out
    // explicitly. The order matters: is_directory is asked only once the size is known to be
    // readable, as this form of it can throw.
    if (!in || error || fs::is_directory(file)) {
        log(3, L"ImageMagik Exception: %S", "unable to open image `" + file.string() + "'");
        return tnGraphicClip::kFileNotFound;
    }
    // Checked before the resize, so that an oversized file never takes up memory. TN_E_FAIL does
    // not lead to the fallback graphic, unlike the kFileNotFound of the other failures here.
    if (size > tnGraphicClip::kMaxImageBytes) {
        log(3, L"ImageMagik Failure %S", "image `" + file.string() + "' of " + std::to_string(size) + " bytes");
        return TN_E_FAIL;
    }
    bytes.resize(static_cast<std::size_t>(size));
    // A file that has shrunk since it was measured fails here. An empty file passes with no bytes
    // and is refused later, when no signature matches.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        log(3, L"ImageMagik Exception: %S", "unable to read image `" + file.string() + "'");
        return tnGraphicClip::kFileNotFound;
    }
    return TN_S_OK;
}

// The anchor of the fallback folder: code of the module this is compiled into.
void moduleAnchor() {}

}  // namespace

tnGraphicClip::tnGraphicClip(const tnGraphicAssetItem& item) {
    m_text.lines = item.overlayLines;
    m_text.fontName = item.font;
    m_text.placementName = item.anchor;
    m_text.minLineCount = item.lineCount;
    m_rasterKind = item.resolution;
    // One stored frame, repeated for as long as the graphic is shown. The frame rate is not set
    // here, so the caller has to set it before the raster is used.
    setLength(1);
    setRepeatCount(item.graphicLength());
}

fs::path tnGraphicClip::fallbackFolder() const {
    if (!m_fallbackFolder.empty()) return m_fallbackFolder;
    // The address of a function in this file identifies the module this code is linked into, so
    // the search starts beside that library even when the executable lies elsewhere.
    return halvex::platform::moduleFolderOf(reinterpret_cast<const void*>(&moduleAnchor));
}

tnResult tnGraphicClip::readFrame(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t bufferSize,
                                  std::uint32_t, std::uint32_t, void* buffer, std::uint32_t* clipLength,
                                  std::uint32_t* bytesRead) {
    const std::wstring imagePath = tn::PathCreator(getFolder()).append(getFileName()).get();
    const tnGraphicRaster::Raster raster = tnGraphicRaster::of(m_rasterKind, getFrameRate());
    std::uint32_t length = 0;
    std::error_code error;
    const fs::path image = halvex::platform::nativePath(tn::Path::file(imagePath), error);
    // Stays the result if the path cannot be resolved, which then leads to the fallback just as an
    // absent file does.
    tnResult result = kFileNotFound;
    if (error) {
        log(3, L"ImageMagik Exception: %S", "no folder for `" + tnUtils::Strings::ToNarrow(imagePath) + "'");
        log(3, L"%s%s", failureText(result), imagePath);
    } else {
        result = render(image, raster.width, raster.height, m_text, buffer, bufferSize, &length);
    }
    // A buffer that is too small, a failed conversion or an oversized file keeps its own result,
    // with no second attempt. Otherwise the fallback's result and length replace the first ones,
    // so if it fails too, its failure is what the caller gets.
    if (result == kReadFailed || result == kFileNotFound) {
        const fs::path fallback = fallbackFolder() / ("GraphicFallback_" + std::to_string(raster.width) + "_" +
                                                      std::to_string(raster.height));
        log(4, L"Using fallback graphic file %S", fallback.string());
        result = render(fallback, raster.width, raster.height, m_text, buffer, bufferSize, &length);
    }
    if (bytesRead) *bytesRead = length;
    if (clipLength) *clipLength = result == TN_S_OK ? 1 : 0;
    return result;
}

bool tnGraphicClip::getVideoSampling(tnAttributes& sampling) {
    sampling = tnGraphicRaster::sampling(m_rasterKind, getFrameRate());
    return true;
}

bool tnGraphicClip::getEssenceAttr(tnEssenceAttr& attr) {
    attr.m_Aspect = 2;
    attr.m_Sampling = tnGraphicRaster::sampling(m_rasterKind, getFrameRate());
    // Worked out from the sampling stored on the line before, so that assignment has to come
    // first.
    attr.m_FrameBytes = tnVideoSamplingHelper::maxFrameBytes(attr.m_Sampling, getFrameRate());
    return true;
}

std::string tnGraphicClip::rasterFormat(const std::uint8_t* bytes, std::size_t size) {
    const tn::ByteCursor cursor(bytes, size, kReadFailed);
    for (const auto& signature : kSignatures) {
        if (matches(cursor, signature)) return signature.magick;
    }
    return {};
}

tnResult tnGraphicClip::render(const fs::path& image, std::int32_t width, std::int32_t height,
                               const tnGraphicText& text, void* buffer, std::uint32_t size, std::uint32_t* length) {
    std::vector<std::uint8_t> bytes;
    const tnResult read = readImageFile(image, bytes);
    if (read != TN_S_OK) {
        if (length) *length = 0;
        log(3, L"%s%S", failureText(read), image.string());
        return read;
    }
    return renderBytes(bytes, image.string(), width, height, text, buffer, size, length);
}

tnResult tnGraphicClip::renderBytes(const std::vector<std::uint8_t>& bytes, const std::string& name, std::int32_t width,
                                    std::int32_t height, const tnGraphicText& text, void* buffer, std::uint32_t size,
                                    std::uint32_t* length) {
    // Cleared first so that every failure below leaves 0; only a successful render sets the real
    // length.
    if (length) *length = 0;
    // Anything but a raster image is refused as a format without a decoder:
    // the image library never guesses what outside bytes are.
    const std::string format = rasterFormat(bytes.data(), bytes.size());
    tnResult result = kReadFailed;
    if (!format.empty()) {
        // The request holds bare pointers into format, lines and font, so these must stay alive as
        // named locals until render has returned. Without lines the text pointer is null and the
        // point size 0.0.
        const std::string lines = joinedLines(text);
        const std::string font = tnUtils::Strings::ToNarrow(text.fontName);
        const bool withText = !text.lines.empty();
        const tnGraphicRenderRequest request{bytes.data(),
                                             bytes.size(),
                                             format.c_str(),
                                             width,
                                             height,
                                             withText ? lines.c_str() : nullptr,
                                             font.c_str(),
                                             withText ? pointSizeOf(text, height) : 0.0,
                                             anchorOf(text.placementName),
                                             buffer,
                                             size};
        tnGraphicRenderOutcome outcome{};
        tnGraphicImagingLoader::beside().render(request, outcome);
        result = resultOf(outcome);
        if (result == TN_S_OK && length) *length = outcome.length;
    }
    if (result != TN_S_OK) log(3, L"%s%S", failureText(result), name);
    return result;
}
