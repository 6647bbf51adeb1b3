/*
 * Builds the parts of a QuickTime video sample table that the codec families have in common, and
 * makes the family object that supplies the rest. Building and filling are two separate stages:
 * the add functions fix each atom's type, payload size and table length while the tree is made,
 * and hand it a fill function that writes the bytes later. Most of the video fills therefore take
 * the sampling from the composition they are given, not from a copy held by the object. intraTable
 * runs the whole build for families in which it is enough to describe one constant frame duration,
 * and gets the codec's own entry from the virtual sampleDescription.
 */
#include "tnMovAttr.h"

#include <algorithm>
#include <cstring>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnEssence.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMov.h"
#include "tnVideoSamplingHelper.h"
#include "tnWriteComposition.h"

using tnQtBytes::put16;
using tnQtBytes::put32;

namespace {

namespace keys = tnAttributeKeys;
constexpr auto fcc = tnQtAtom::fourCC;

// The 512 here and the 608 in sd576 let taller stored pictures take the same colour and aperture
// values as the plain 480 and 576 line ones.
bool sd480(std::int32_t width, std::int32_t height) {
    return width == 720 && (height == 480 || height == 486 || height == 512);
}
bool sd576(std::int32_t width, std::int32_t height) { return width == 720 && (height == 576 || height == 608); }

// Writes primaries, transfer and matrix as 6, 1, 6 for 480-type pictures, 5, 1, 6 for 576-type
// ones and 1, 1, 1 from 720 lines up. Only the stored size decides, so 1440 x 1080 gives 1, 1, 1.
void colrFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    const tnVS sampling = tnMovAttr::compositionSampling(c);
    const std::int32_t width = sampling.getInt(keys::kStoredWidth, 0);
    const std::int32_t height = sampling.getInt(keys::kStoredHeight, 0);
    std::uint16_t primaries = 1;
    std::uint16_t transfer = 1;
    std::uint16_t matrix = 1;
    if (sd480(width, height)) {
        primaries = 6;
        matrix = 6;
    } else if (sd576(width, height)) {
        primaries = 5;
        matrix = 6;
    } else if (height < 720) {
        // Missing sizes read as 0 and end up here too, as does 640 x 480, because the SD tests
        // demand a width of 720. The exception leaves from a fill, after the atom tree has been
        // built.
        TN_THROW(tnException,
                 L"Colr atom, stored width " + std::to_wstring(width) + L" and stored height " +
                     std::to_wstring(height) + L" combination not supported:\n" + sampling.toXmlText(),
                 tnMovAttr::kUnsupported);
    }
    tnQtBytes::putText(p, "nclc");
    put16(p + 4, primaries);
    put16(p + 6, transfer);
    put16(p + 8, matrix);
}

void fielFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    const tnVS sampling = tnMovAttr::compositionSampling(c);
    // The proxy flag wins over the scan: a sampling with kH264Proxy 1 is written as one field per
    // frame whatever its scan says.
    const bool progressive = sampling.getInt(keys::kH264Proxy, 0) == 1 || sampling.isEqual(keys::kScan, L"progressive");
    p[0] = progressive ? 1 : 2;
    p[1] = progressive ? 0 : 9;
}

void paspFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    std::int32_t numerator = 1;
    std::int32_t denominator = 1;
    tnVideoSamplingHelper::pixelAspect(tnMovAttr::compositionSampling(c), static_cast<std::int32_t>(c.getAspect()),
                                       numerator, denominator);
    put32(p, static_cast<std::uint32_t>(numerator));
    put32(p + 4, static_cast<std::uint32_t>(denominator));
}

struct Aperture {
    std::uint32_t widthN, widthD, heightN, heightD;
};

// Clean aperture as fractions, since some widths are not whole: 41472/59 is about 702.9 and 3776/3
// about 1258.7. The latter keeps the proportion of the full raster, 1280 * 1888 / 1920. A size
// without a row gets its full stored size over 1.
Aperture aperture(std::int32_t width, std::int32_t height) {
    if (sd480(width, height)) return {704, 1, 480, 1};
    if (sd576(width, height)) return {41472, 59, 576, 1};
    if (height == 720 && width == 1280) return {1248, 1, 702, 1};
    if (height == 720 && width == 960) return {936, 1, 702, 1};
    if (height == 1080 && width == 1280) return {3776, 3, 1062, 1};
    if ((height == 1080 || height == 1088) && width == 1440) return {1416, 1, 1062, 1};
    if ((height == 1080 || height == 1088) && width == 1920) return {1888, 1, 1062, 1};
    return {static_cast<std::uint32_t>(width), 1, static_cast<std::uint32_t>(height), 1};
}

void clapFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    const tnVS sampling = tnMovAttr::compositionSampling(c);
    const Aperture a = aperture(sampling.getInt(keys::kStoredWidth, 0), sampling.getInt(keys::kStoredHeight, 0));
    put32(p, a.widthN);
    put32(p + 4, a.widthD);
    put32(p + 8, a.heightN);
    put32(p + 12, a.heightD);
    // Both offsets are 0/1, which centres the aperture; the denominators must not be 0 for the
    // fractions to mean anything.
    put32(p + 16, 0);
    put32(p + 20, 1);
    put32(p + 24, 0);
    put32(p + 28, 1);
}

void presetFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    put32(p, static_cast<std::uint32_t>(tnMovAttr::compositionSampling(c).getInt(keys::kH264Preset, 0)));
}

// Writes only the entry count. The common size at offset 4 stays as the payload came, and a zero
// there is what tells readers that a table of sizes follows.
void sizesFill(tnQtAtom& atom, std::uint8_t* p, tnMov&, tnWriteComposition&, std::int32_t) {
    put32(p + 8, atom.entryCount);
}

void sizesTable(tnQtAtom& atom, tnEssence& out, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    const auto& samples = movie.samples();
    for (std::uint32_t i = 0; i < atom.entryCount; ++i) {
        std::uint8_t bytes[4];
        // The table always has entryCount entries, whatever was written. With 100 entries and 40
        // samples, entries 40 to 99 take the composition's maximum frame size.
        put32(bytes, i < samples.size() ? samples[i].size : c.maxVideoFrameBytes());
        out.write(bytes, 4);
    }
}

// The one size of every sample: the size they were written with when they
// all have it, else the composition's frame size.
void constantSizeFill(tnQtAtom& atom, std::uint8_t* p, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    const auto& samples = movie.samples();
    std::uint32_t size = samples.empty() ? c.maxVideoFrameBytes() : samples.front().size;
    // The prefix is added only to the composition's size; a size recorded with a written sample is
    // used as it stands.
    if (samples.empty() && movie.imxPrefix()) size += tnMov::kImxPrefixBytes;
    put32(p + 4, size);
    put32(p + 8, atom.tag);
}

}  // namespace

// Only the first video sampling counts. An unknown family, or a description without video, gives
// the audio-only object. The flavour reaches the MPEG-2 object alone; "mpeg4" uses the same class
// with flavour 0.
tnResult tnMovAttr::create(const compositionInfo& description, std::int32_t flavour, std::shared_ptr<tnMovAttr>& out) {
    out.reset();
    const tnVS sampling = description.videoSamplings.empty() ? tnVS() : description.videoSamplings.front();
    const std::wstring family = sampling.getString(keys::kFamily, L"");
    std::shared_ptr<tnMovAttr> made;
    if (family == L"dv") {
        made = std::make_shared<tnMovDifAttr>();
    } else if (family == L"mpeg2") {
        made = std::make_shared<tnMovMpegAttr>(flavour);
    } else if (family == L"uncompressed") {
        made = std::make_shared<tnMovYuvAttr>();
    } else if (family == L"dnxhd") {
        made = std::make_shared<tnMovDNxHDAttr>();
    } else if (family == L"mpeg4") {
        made = std::make_shared<tnMovMpegAttr>(0);
    } else if (family == L"prores") {
        made = std::make_shared<tnMovProResAttr>();
    } else if (family == L"j2k") {
        made = std::make_shared<tnMovJ2KAttr>();
    } else if (family == L"ffmpeg") {
        made = std::make_shared<tnMovFFV1Attr>();
    } else {
        made = std::make_shared<tnMovAudAttr>();
    }
    made->m_Sampling = sampling;
    made->m_FrameRate = description.videoFrameRate;
    made->m_Aspect = static_cast<std::int32_t>(description.aspect);
    made->m_SampleRate = description.sampleRate;
    made->m_Channels = description.channelCount;
    made->m_BitsPerSample = static_cast<std::int32_t>(description.bitsPerSample);
    // Bytes of one audio frame, by whole division: 24 bytes for a group of 4 frames give 6. A
    // group of 0 gives 0 instead of a division by zero.
    made->m_FrameBytes =
        description.audioFrameGroup == 0 ? 0 : description.audioBytesPerGroup / description.audioFrameGroup;
    made->m_ByteOrder = description.byteOrder;
    out = std::move(made);
    return TN_S_OK;
}

void tnMovAttr::addColr(tnQtAtom& entry) { entry.add(fcc("colr"), 10, colrFill); }
void tnMovAttr::addFiel(tnQtAtom& entry) { entry.add(fcc("fiel"), 2, fielFill); }
void tnMovAttr::addPasp(tnQtAtom& entry) { entry.add(fcc("pasp"), 8, paspFill); }
void tnMovAttr::addClap(tnQtAtom& entry) { entry.add(fcc("clap"), 32, clapFill); }
void tnMovAttr::addPresetAtom(tnQtAtom& entry, std::uint32_t type) { entry.add(type, 4, presetFill); }
void tnMovAttr::addTerminator(tnQtAtom& entry) { entry.add(tnQtAtom::kTerminator); }

// The terminator has to be the last child, so a caller with further atoms to add passes false and
// adds it afterwards.
void tnMovAttr::addPictureAtoms(tnQtAtom& entry, bool terminate) {
    addColr(entry);
    addFiel(entry);
    addPasp(entry);
    addClap(entry);
    if (terminate) addTerminator(entry);
}

void tnMovAttr::fillVisualEntry(std::uint8_t* p, const VisualEntry& entry) {
    put16(p + 6, 1);
    put16(p + 8, entry.version);
    put16(p + 10, entry.revision);
    // Copies exactly four bytes without looking for a zero, so vendor must point to at least four
    // characters.
    std::memcpy(p + 12, entry.vendor, 4);
    put32(p + 16, entry.temporal);
    put32(p + 20, entry.spatial);
    put16(p + 24, entry.width);
    put16(p + 26, entry.height);
    // 16.16 fixed point: 0x48 in the upper half is 72.
    put32(p + 28, 0x00480000);
    put32(p + 32, 0x00480000);
    put16(p + 40, 1);
    // The name field runs from offset 42 to 73: a length byte and 31 bytes of text. Thirty
    // characters leave room for the zero that lengthCountsZero includes, so a 16-character name
    // gets length 17 with the flag and 16 without.
    const std::size_t length = std::min<std::size_t>(entry.name.size(), 30);
    p[42] = static_cast<std::uint8_t>(length + (entry.lengthCountsZero ? 1 : 0));
    std::memcpy(p + 43, entry.name.data(), length);
    put16(p + 74, entry.depth);
    put16(p + 76, 0xFFFF);
}

std::unique_ptr<tnQtAtom> tnMovAttr::tableWithDescription(std::unique_ptr<tnQtAtom> description, tnMov& movie) {
    auto stbl = std::make_unique<tnQtAtom>(fcc("stbl"));
    tnQtAtom* stsd = stbl->add(fcc("stsd"), 8, movie.fillFunction(0));
    if (description) stsd->addChild(std::move(description));
    return stbl;
}

void tnMovAttr::addTimeAndChunkTables(tnQtAtom& stbl, tnMov& movie) {
    stbl.add(fcc("stts"), 8, movie.fillFunction(0), 8, 1, movie.tableFunction(22));
    // The number of 'stsc' entries is read from the movie now, so the chunk layout has to be known
    // when the tree is built.
    stbl.add(fcc("stsc"), 8, movie.fillFunction(1), 12, movie.stscEntryCount(), movie.tableFunction(16));
}

void tnMovAttr::addChunkOffsets(tnQtAtom& stbl, bool use64BitOffsets, std::uint32_t chunkCount, tnMov& movie) {
    // 'stco' offsets end at 4 GiB; 'co64' doubles each entry from 4 to 8 bytes.
    stbl.add(use64BitOffsets ? fcc("co64") : fcc("stco"), 8, movie.fillFunction(1), use64BitOffsets ? 8 : 4, chunkCount,
             movie.tableFunction(19));
}

void tnMovAttr::addSampleSizes(tnQtAtom& stbl, std::uint32_t frameCount, tnMov& movie, bool perSample) {
    const auto& samples = movie.samples();
    // A constant size that some sample does not have would make every later
    // frame of the file unreadable: such samples get a table of sizes.
    if (!perSample && std::any_of(samples.begin(), samples.end(),
                                  [&](const tnMovSample& sample) { return sample.size != samples.front().size; })) {
        perSample = true;
    }
    if (perSample) {
        stbl.add(fcc("stsz"), 12, sizesFill, 4, frameCount, sizesTable);
    } else {
        // This 'stsz' has no table and thus no entryCount; the frame count travels in the tag,
        // where constantSizeFill picks it up.
        stbl.add(fcc("stsz"), 12, constantSizeFill)->tag = static_cast<std::int32_t>(frameCount);
    }
}

tnVS tnMovAttr::compositionSampling(const tnWriteComposition& composition) {
    tnVS sampling;
    composition.getVideoSampling(sampling);
    return sampling;
}

std::unique_ptr<tnQtAtom> tnMovAttr::intraTable(bool use64BitOffsets, std::uint32_t frameCount,
                                                std::uint32_t chunkCount, tnMov& movie, bool perSample) {
    // A family that answers no description still gets its 'stbl', with an 'stsd' that has no
    // child.
    auto stbl = tableWithDescription(sampleDescription(movie), movie);
    addTimeAndChunkTables(*stbl, movie);
    addSampleSizes(*stbl, frameCount, movie, perSample);
    addChunkOffsets(*stbl, use64BitOffsets, chunkCount, movie);
    return stbl;
}
