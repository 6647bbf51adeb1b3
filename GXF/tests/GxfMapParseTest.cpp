// What the reader makes of a map's MPEG-2 auxiliary text, on streams built in
// memory: a map, a UMF and one audio packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MemoryEssence.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnGXF.h"

namespace {

// Builds a small GXF stream in memory, lets the reader parse it and compares what comes of the
// video track's text. stream() fills the packets, sets their lengths and joins their bytes in file
// order, with an end-of-stream packet last. parse() reads that buffer through a MemoryEssence and
// returns the result, the sampling and the frame rate. One test compares these for readable texts;
// the other expects an exception, which parse() lets through to it.
void append(std::vector<std::uint8_t>& out, tnGxfPacket& packet) {
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(packet.serialise(bytes), 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> stream(std::uint8_t videoCode, const std::string& aux) {
    std::vector<std::uint8_t> out;
    mapPacket map;
    map.material.setName("m");
    auto video = std::make_unique<trackData>(videoCode, 0, "m.M0");
    video->addItem(std::make_unique<strDataItem>(0x4F, aux));
    map.tracks.tracks.push_back(std::move(video));
    auto audio = std::make_unique<trackData>(gxf::kCodePcm16, 1, "m.A0");
    const std::uint8_t zeros[8] = {};
    audio->addItem(std::make_unique<binaryDataItem>(0x4D, zeros));
    map.tracks.tracks.push_back(std::move(audio));
    // The length is set once the last track is in: the header carries it, and the UMF below copies
    // it.
    map.updateLength();
    append(out, map);
    umfPacket umf;
    umf.fieldCount = 20;
    umf.audioTracks = 1;
    for (const std::uint8_t code : {std::uint8_t(gxf::kCodePcm16), std::uint8_t(gxf::kCodeTc625), videoCode}) {
        tnGxfMediaDescription d;
        d.code = code;
        umf.descriptions.push_back(d);
    }
    // Read from the map's header, so the map's own updateLength() has to run first.
    umf.mapLength = map.header().length;
    umf.updateLength();
    append(out, umf);
    mediaPacket packet;
    packet.code = gxf::kCodePcm16;
    packet.trackNumber = 1;
    packet.fieldInformation = gxf::kAudioPacketSamples;
    packet.updateLength();
    std::vector<std::uint8_t> bytes;
    // A failing ASSERT returns without a value, which does not compile in a function returning a
    // vector; hence EXPECT here and ASSERT in append().
    EXPECT_EQ(packet.serialiseWith({}, bytes), 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
    endOfStreamPacket end;
    end.updateLength();
    append(out, end);
    return out;
}

struct Parsed {
    tnResult result = 0;
    tnVS sampling;
    EFrameRate rate = TN_FR_UNDEF;
};

Parsed parse(std::uint8_t videoCode, const std::string& aux) {
    auto gxf = tnGxf::create(std::make_shared<MemoryEssence>(stream(videoCode, aux)));
    tnComposition composition(false);
    Parsed parsed;
    // -1 stands for no in-point. An exception is not caught here, because the second test needs to
    // see its code and message.
    parsed.result = gxf->parse(-1, composition);
    tnEssenceAttr attr;
    gxf->getEssenceAttr(attr);
    parsed.sampling = attr.m_Sampling;
    parsed.rate = attr.m_FrameRate;
    return parsed;
}

TEST(GxfMapParse, AuxiliaryKeysInAnyCase) {
    struct Case {
        std::string aux;
        std::uint8_t code;
        std::wstring brand;
        std::int32_t gop;
        EFrameRate rate;
    };
    const Case cases[] = {
        {"br 30000000.00000\nPpi 0\nBpiop 0\ncf 2\n", gxf::kCodeMpeg625, L"imx", 1, TN_FR_25},
        // The writer's own spelling of long GOP 4:2:0.
        {"ver 1\nbr 8000000.00000\nIpg 1\nPpi 3\nBpiop 2\npix 0\ncf 1\n", gxf::kCodeMpeg625, L"", 12, TN_FR_25},
        {"Br 8000000.000000\nPpi 4\nBpiop 2\nCf 2\n", gxf::kCodeMpeg525, L"", 15, TN_FR_29_97},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.code, c.aux);
        EXPECT_EQ(parsed.result, 0) << c.aux;
        EXPECT_EQ(parsed.rate, c.rate) << c.aux;
        const auto& vs = parsed.sampling;
        // An empty brand means that the case does not compare it.
        if (!c.brand.empty()) {
            EXPECT_EQ(vs.stringValue(tnAttributeKeys::kBrand), c.brand) << c.aux;
        }
        // The expected lengths equal (Ppi + 1) * (Bpiop + 1): 3 and 2 give 4 * 3 = 12, 4 and 2
        // give 5 * 3 = 15, 0 and 0 give 1.
        EXPECT_EQ(vs.intValue(tnAttributeKeys::kMpegMaxGopLength), c.gop) << c.aux;
    }
}

TEST(GxfMapParse, UnreadableVideoDescriptionsThrow) {
    struct Case {
        std::uint8_t code;
        std::string aux;
        const wchar_t* message;
    };
    // The texts fail for different reasons: the HD code despite a bit rate, a key without a value,
    // no bit rate at all, and a cf of 0 for which no preset is found.
    const Case cases[] = {
        {gxf::kCodeMpegHd, "br 50000000\n", L"Failed to parse MPEG AUX HD not supported at the moment"},
        {gxf::kCodeMpeg625, "br\n", L"Failed to parse MPEG AUX data string"},
        {gxf::kCodeMpeg625, "ppi 3\n", L"Failed to parse MPEG AUX data bitrate value"},
        {gxf::kCodeMpeg625, "br 8000000\ncf 0\n", L"Failed to generate MPEG-based video sampling preset"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.code, c.aux);
            // Reached only when parse() returns, so a text that is accepted by mistake fails its
            // case.
            ADD_FAILURE() << c.aux;
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), tnGxf::kUnrecognisedVideo) << c.aux;
            EXPECT_EQ(e.message(), c.message) << c.aux;
        }
    }
}

}  // namespace
