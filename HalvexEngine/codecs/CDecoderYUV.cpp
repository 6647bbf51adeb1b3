/*
 * Turns each frame into one picture of the side's own bit depth and packing and sends it on within
 * the same PassData call. The depth is read from the sampling once at construction and stays
 * fixed. Since no picture is held between calls, Flush has nothing to send.
 */
#include "CDecoderYUV.h"

#include "tnAttributeKeys.h"

namespace {

std::uint8_t bitDepthOf(const tnVS& sampling) {
    return static_cast<std::uint8_t>(sampling.intValue(tnAttributeKeys::kBitDepth));
}

// Only a depth of exactly 10 selects "v210"; 8 or any other value gives "uyvy".
const wchar_t* packingOf(std::uint8_t bitDepth) { return bitDepth == 10 ? L"v210" : L"uyvy"; }

// The picture of the frame in the wanted depth and packing.
std::shared_ptr<TransferBuffer> pictureIn(std::uint8_t bitDepth, const std::shared_ptr<TransferBuffer>& frame) {
    const auto picture = UncompressedVideoFrame::fromTransferBuffer(frame);
    return UncompressedVideoFrame::convertDepth(bitDepth, packingOf(bitDepth), picture);
}

}  // namespace

// The base is built before m_bitDepth, so the name reads the depth from the sampling again; the
// member would still be uninitialised there.
CDecoderYUV::CDecoderYUV(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                         halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent)
    : CDecoderEncoder(source, frameRate, outputCache, stopEvent, quitEvent,
                      bitDepthOf(source) == 10 ? L"Decode Video 10bit YUV " : L"Decode Video 8bit YUV ", true),
      m_bitDepth(bitDepthOf(source)) {}

tnResult CDecoderYUV::PassData(std::shared_ptr<TransferBuffer> frame) {
    CDecoderEncoder::PassData(frame);
    return _sendToOutputCache(TN_S_OK, pictureIn(m_bitDepth, frame));
}

CEncoderYUV::CEncoderYUV(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                         halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent)
    : CDecoderEncoder(destination, frameRate, outputCache, stopEvent, quitEvent,
                      bitDepthOf(destination) == 10 ? L"Encode Video 10bit YUV " : L"Encode Video 8bit YUV ", false),
      m_bitDepth(bitDepthOf(destination)) {}

tnResult CEncoderYUV::PassData(std::shared_ptr<TransferBuffer> frame) {
    // The base sees the frame as it arrived, before conversion; the caller gets only the result of
    // _sendToOutputCache.
    CDecoderEncoder::PassData(frame);
    return _sendToOutputCache(TN_S_OK, pictureIn(m_bitDepth, frame));
}
