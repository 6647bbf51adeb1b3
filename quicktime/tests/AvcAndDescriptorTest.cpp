// The H.264 frame processor and the MP4 elementary stream descriptors, byte
// by byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AVCFrameProcessor.h"
#include "MP4Descriptor.h"
#include "tnByteCursor.h"

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::unique_ptr<SPS_PPS_set> parameterSets() {
    auto sets = std::make_unique<SPS_PPS_set>();
    sets->addSequenceSet(std::string("\x67\x42\x00\x1e\x01", 5));
    sets->addPictureSet(std::string("\x68\xce\x38\x80\x01", 5));
    return sets;
}

// A frame of two NAL units of 5 and 3 bytes (16 bytes in all): start codes in
// place of both lengths, and the parameter sets before the first frame only.
TEST(AVCFrameProcessor, StartCodesAndParameterSetsBeforeTheFirstFrame) {
    const std::string frame = std::string("\0\0\0\5", 4) +
                              "\x65"
                              "ABCD" +
                              std::string("\0\0\0\3", 4) +
                              "\x41"
                              "EF";
    ASSERT_EQ(frame.size(), 16u);
    const auto owned = parameterSets();
    const SPS_PPS_set& sets = *owned;
    const std::string startCoded = std::string("\0\0\0\1", 4) +
                                   "\x65"
                                   "ABCD" +
                                   std::string("\0\0\0\1", 4) +
                                   "\x41"
                                   "EF";
    AVCFrameProcessor processor(sets);

    std::vector<std::uint8_t> buffer(64);
    std::copy(frame.begin(), frame.end(), buffer.begin());
    std::uint32_t out = 0;
    ASSERT_EQ(processor.processFrame(buffer.data(), 16, buffer.size(), out), TN_S_OK);
    ASSERT_EQ(out, 16 + sets.combined().size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + out), sets.combined() + startCoded);

    std::copy(frame.begin(), frame.end(), buffer.begin());
    ASSERT_EQ(processor.processFrame(buffer.data(), 16, buffer.size(), out), TN_S_OK);
    EXPECT_EQ(out, 16u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 16), startCoded);
}

// No room for the parameter sets, or a length past the frame: the frame is
// refused and its bytes are left as they were.
TEST(AVCFrameProcessor, RefusesWhatDoesNotFit) {
    const std::string frame = std::string("\0\0\0\5", 4) +
                              "\x65"
                              "ABCD" +
                              std::string("\0\0\0\3", 4) +
                              "\x41"
                              "EF";
    struct Case {
        std::string bytes;
        std::uint32_t capacity;
        tnResult result;
    } cases[] = {
        {frame, 20, AVCFrameProcessor::kBufferTooSmall},
        {std::string("\0\0\0\x20", 4) + "\x65"
                                        "ABCD",
         64, AVCFrameProcessor::kBadUnitLength},
    };
    for (const auto& c : cases) {
        AVCFrameProcessor processor(*parameterSets());
        std::vector<std::uint8_t> buffer(64);
        std::copy(c.bytes.begin(), c.bytes.end(), buffer.begin());
        std::uint32_t out = 0;
        EXPECT_EQ(processor.processFrame(buffer.data(), c.bytes.size(), c.capacity, out), c.result);
        if (c.result == AVCFrameProcessor::kBadUnitLength) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes);
        }
    }
}

std::vector<std::uint8_t> written(const MP4Descriptor& descriptor) {
    MP4DescriptorBuffer buffer;
    descriptor.write(buffer);
    return buffer.bytes();
}

// Sizes are written in four bytes with their continuation bits set.
TEST(MP4Descriptor, SizesAreWrittenInFourBytes) {
    struct Case {
        std::size_t body;
        std::vector<std::uint8_t> size;
    } cases[] = {
        {0, {0x80, 0x80, 0x80, 0x00}},
        {127, {0x80, 0x80, 0x80, 0x7F}},
        {128, {0x80, 0x80, 0x81, 0x00}},
        {300, {0x80, 0x80, 0x82, 0x2C}},
    };
    for (const auto& c : cases) {
        MP4decSpecificInfo info;
        info.payload.assign(c.body, 0xAB);
        const auto bytes = written(info);
        ASSERT_EQ(bytes.size(), 5 + c.body);
        EXPECT_EQ(bytes[0], 5);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.begin() + 5), c.size) << c.body;
    }
    // The SL configuration has its one-byte size and always says 2.
    MP4slConfigDescriptor sl;
    sl.predefined = 0;
    EXPECT_EQ(written(sl), (std::vector<std::uint8_t>{6, 1, 2}));
    // upStream is written as 0, the reserved bit as 1.
    MP4decConfigDescr config;
    config.upStream = true;
    EXPECT_EQ(written(config).at(6), 0x15);
}

// A one-byte size of 0x7F and the four-byte 80 80 80 7F read alike; a fifth
// continuation byte is not read as size.
TEST(MP4Descriptor, SizesReadInOneToFourBytes) {
    struct Case {
        std::string bytes;
        std::uint32_t size;
        std::uint32_t consumed;
    } cases[] = {
        {"\x7F" + std::string(0x7F, 'a'), 0x7F, 0x80},
        {"\x80\x80\x80\x7F" + std::string(0x7F, 'a'), 0x7F, 0x83},
        {std::string("\x80\x80\x80\x80\x01", 5) + std::string(0x80, 'a'), 0, 4},
    };
    for (const auto& c : cases) {
        const auto bytes = bytesOf(c.bytes);
        tn::ByteCursor in(bytes.data(), bytes.size(), MP4Descriptor::kMalformed);
        MP4decSpecificInfo info;
        std::uint32_t consumed = 0;
        EXPECT_EQ(MP4Descriptor::readDescriptor(info, in, consumed), TN_S_OK);
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(in.position(), c.consumed);
    }
}

// A descriptor claiming more bytes than its parent holds is refused.
TEST(MP4Descriptor, SizeBeyondTheParentIsRefused) {
    const auto bytes = bytesOf("\x80\x80\x81\x00" + std::string(10, 'a'));
    tn::ByteCursor in(bytes.data(), bytes.size(), MP4Descriptor::kMalformed);
    MP4decSpecificInfo info;
    std::uint32_t consumed = 0;
    EXPECT_THROW(MP4Descriptor::readDescriptor(info, in, consumed), tnException);
}

// An ES descriptor skips an unlisted tag (ES_ID_Inc, 0x0E) as one byte and
// goes on with the decoder configuration after it.
TEST(MP4Descriptor, UnlistedTagInsideAnEsDescriptorIsSkippedAsOneByte) {
    const std::string config = std::string("\x04\x0D\x40\x17\x00\x00\x00\x00\x00\x01\xF4\x00\x00\x01\xF4", 15);
    const std::string body = std::string("\x00\x01\x00", 3) + "\x0E" + config;
    const auto bytes = bytesOf(std::string(1, static_cast<char>(body.size())) + body);
    tn::ByteCursor in(bytes.data(), bytes.size(), MP4Descriptor::kMalformed);
    MP4esdsDescriptor es;
    std::uint32_t consumed = 0;
    ASSERT_EQ(MP4Descriptor::readDescriptor(es, in, consumed), TN_S_OK);
    EXPECT_EQ(es.ES_ID, 1);
    ASSERT_TRUE(es.decConfig);
    EXPECT_EQ(es.decConfig->objectTypeIndication, 0x40);
    EXPECT_EQ(es.decConfig->streamType, 5);
    EXPECT_TRUE(es.decConfig->upStream);
    EXPECT_EQ(es.decConfig->maxBitrate, 0x1F4u);
    EXPECT_EQ(mp4ObjectTypeName(0xA5), L"0xa5");
    EXPECT_EQ(mp4ObjectTypeName(0x40), L"MPEG_4_AAC_AUDIO");
}

}  // namespace
