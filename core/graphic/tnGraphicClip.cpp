#include "tnGraphicClip.h"

#include <Magick++.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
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
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnVideoSampling2YUV.h"
#include "tnVideoSamplingHelper.h"

namespace fs = std::filesystem;

namespace {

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
        rest.skip(14);
        const std::uint32_t headerBytes = rest.le32();
        return headerBytes == 12 || headerBytes == 40 || headerBytes == 52 || headerBytes == 56 ||
               headerBytes == 64 || headerBytes == 108 || headerBytes == 124;
    }
    return true;
}

// Placement names to the image library's gravity codes.
struct Placement {
    const wchar_t* name;
    MagickCore::GravityType gravity;
};

const Placement kPlacements[] = {
    {L"TopLeft", MagickCore::NorthWestGravity},       {L"TopRight", MagickCore::NorthEastGravity},
    {L"TopCenter", MagickCore::NorthGravity},         {L"CenterLeft", MagickCore::WestGravity},
    {L"CenterRight", MagickCore::EastGravity},        {L"Center", MagickCore::CenterGravity},
    {L"BottomLeft", MagickCore::SouthWestGravity},    {L"BottomRight", MagickCore::SouthEastGravity},
    {L"BottomCenter", MagickCore::SouthGravity},
};

MagickCore::GravityType gravityOf(const std::wstring& placement) {
    for (const auto& p : kPlacements) {
        if (placement == p.name) return p.gravity;
    }
    return MagickCore::CenterGravity;
}

void startImageLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

// Scales the image into w x h keeping its aspect, borders it to fill the
// raster and cuts what the border's rounding adds.
void fitToRaster(Magick::Image& image, std::int32_t width, std::int32_t height) {
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (image.columns() == w && image.rows() == h) return;
    image.scale(Magick::Geometry(w, h));
    if (image.columns() != w || image.rows() != h) {
        const auto half = [](std::size_t want, std::size_t have) {
            return want > have ? (want - have + 1) / 2 : std::size_t{0};
        };
        image.border(Magick::Geometry(half(w, image.columns()), half(h, image.rows())));
    }
    if (w < image.columns() || h < image.rows()) image.crop(Magick::Geometry(w, h));
}

void drawText(Magick::Image& image, std::int32_t width, std::int32_t height, const tnGraphicText& text) {
    // The text is drawn for square pixels on a 16:9 picture squeezed into a
    // 4:3 raster.
    const Magick::Geometry density = image.density();
    image.density(Magick::Geometry(
        static_cast<std::size_t>(static_cast<double>(density.width()) * 1.3333333333333333 / 1.7777777777777777),
        density.height()));
    image.fillColor(Magick::ColorRGB(1.0, 1.0, 1.0));
    image.textEncoding("UTF-8");
    if (!text.fontName.empty()) image.font(tnUtils::Strings::ToNarrow(text.fontName));
    const auto lines = std::max<std::int64_t>(static_cast<std::int64_t>(text.lines.size()), text.minLineCount);
    image.fontPointsize(static_cast<double>(height) / 96.0 / static_cast<double>(lines) * 72.0);
    std::string joined;
    for (const auto& line : text.lines) {
        if (!joined.empty()) joined += '\n';
        joined += tnUtils::Strings::ToUtf8(line);
    }
    image.annotate(joined,
                   Magick::Geometry(static_cast<std::size_t>(width * 0.9), static_cast<std::size_t>(height * 0.9),
                                    static_cast<ssize_t>(width * 0.05), static_cast<ssize_t>(height * 0.05)),
                   gravityOf(text.placementName));
}

const wchar_t* failureText(tnResult result) {
    switch (static_cast<std::uint32_t>(result)) {
        case 0x80E06038: return L"ImageMagick unable to load ";
        case 0x80E06078: return L"ImageMagick unable to read ";
        case 0x80E06079: return L"ImageMagick unable to convert ";
        default: return L"ImageMagick unexpected error with ";
    }
}

// The whole file, within the size a still image may have.
tnResult readImageFile(const fs::path& file, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (!in || error || fs::is_directory(file)) {
        log(3, L"ImageMagik Exception: %S", "unable to open image `" + file.string() + "'");
        return tnGraphicClip::kFileNotFound;
    }
    if (size > tnGraphicClip::kMaxImageBytes) {
        log(3, L"ImageMagik Failure %S", "image `" + file.string() + "' of " + std::to_string(size) + " bytes");
        return TN_E_FAIL;
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        log(3, L"ImageMagik Exception: %S", "unable to read image `" + file.string() + "'");
        return tnGraphicClip::kFileNotFound;
    }
    return TN_S_OK;
}

// The anchor of the fallback folder: code of the module this is compiled into.
void moduleAnchor() {}

}  // namespace

namespace tnGraphicRaster {

Raster of(std::uint32_t kind, EFrameRate rate) {
    switch (kind) {
        case 2: return {1280, 720, L"progressive"};
        case 3: return {1920, 1080, L"interlace"};
        case 4: return {1920, 1080, L"progressive"};
        default: return {720, rate == TN_FR_25 ? 576 : 480, L"interlace"};
    }
}

tnVS sampling(std::uint32_t kind, EFrameRate rate) {
    const Raster raster = of(kind, rate);
    return tnVideoSampling2::makeYUV8(L"uyvy", raster.scan, raster.width, raster.height, raster.width);
}

}  // namespace tnGraphicRaster

tnGraphicClip::tnGraphicClip(const tnGraphicAssetItem& item) {
    m_text.lines = item.overlayLines;
    m_text.fontName = item.font;
    m_text.placementName = item.anchor;
    m_text.minLineCount = item.lineCount;
    m_rasterKind = item.resolution;
    setLength(1);
    setRepeatCount(item.graphicLength());
}

fs::path tnGraphicClip::fallbackFolder() const {
    if (!m_fallbackFolder.empty()) return m_fallbackFolder;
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
    tnResult result = kFileNotFound;
    if (error) {
        log(3, L"ImageMagik Exception: %S", "no folder for `" + tnUtils::Strings::ToNarrow(imagePath) + "'");
        log(3, L"%s%s", failureText(result), imagePath);
    } else {
        result = render(image, raster.width, raster.height, m_text, buffer, bufferSize, &length);
    }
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

tnResult tnGraphicClip::renderBytes(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                    std::int32_t width, std::int32_t height, const tnGraphicText& text, void* buffer,
                                    std::uint32_t size, std::uint32_t* length) {
    if (length) *length = 0;
    tnResult result = TN_S_OK;
    try {
        const std::string format = rasterFormat(bytes.data(), bytes.size());
        // Anything but a raster image is refused as a format without a
        // decoder: the image library never guesses what outside bytes are.
        if (format.empty()) throw Magick::ErrorMissingDelegate("no raster image format in `" + name + "'");
        startImageLibrary();
        Magick::Image image;
        image.read(Magick::Blob(bytes.data(), bytes.size()), Magick::Geometry(), format);
        fitToRaster(image, width, height);
        if (!text.lines.empty()) drawText(image, width, height, text);
        Magick::Blob frame;
        image.magick("UYVY");
        image.write(&frame);
        if (frame.length() > size) {
            result = TN_E_FAIL;
        } else {
            std::memcpy(buffer, frame.data(), frame.length());
            if (length) *length = static_cast<std::uint32_t>(frame.length());
        }
    } catch (const Magick::ErrorMissingDelegate&) {
        result = kReadFailed;
    } catch (const Magick::ErrorFileOpen&) {
        result = kReadFailed;
    } catch (const Magick::ErrorBlob& e) {
        log(3, L"ImageMagik Exception: %S", std::string(e.what()));
        result = kFileNotFound;
    } catch (const Magick::WarningOption&) {
        result = kConvertFailed;
    } catch (const Magick::Exception& e) {
        log(3, L"ImageMagik Failure %S", std::string(e.what()));
        result = TN_E_FAIL;
    }
    if (result != TN_S_OK) log(3, L"%s%S", failureText(result), name);
    return result;
}
