/*
 * Builds the list of codecs the program can offer, each with a ready-made sampling, from a fixed
 * table of rows. The list is shared: the first living tnMasterCodecList fills it, later ones only
 * add to a count, and the last one destroyed empties it, all under one lock. The lookups walk the
 * list in table order and return the first match. What they return points into the shared list, so
 * a caller must keep a tnMasterCodecList alive for as long as it uses an entry.
 */
#include "tnMasterCodecList.h"

#include <mutex>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2Configs.h"

namespace {

using namespace tnVideoSampling2;

// The constant part of an entry. The sampling is not stored but made by a function when the list
// is filled, so the table itself costs no sampling objects at program start.
struct Row {
    // For display, not a key: "FFMPEG ffv1 (lossless)" stands in four rows and "DNxHD 1080p (36/45
    // Mb/s)" in two, with different samplings behind them.
    const wchar_t* displayName;
    // One bit of a choice mask, or 0 for a row that no mask can select, as with all 1080p and 4K
    // rows. The bits in use reach beyond 32 (XDCAM 35 EX 720p has 0x40000000000), so masks must
    // stay 64 bits wide wherever they are passed on.
    std::uint64_t codecBit;
    // Every row with bit rate limits has class 2, but the reverse does not hold: the scaling rows
    // and lossless JPEG 2000 are class 2 with both limits 0.
    std::int32_t codecClass;
    // The limits are in bits per second, so 5000000 to 50000000 means 5 to 50 Mb/s. Both are 0 in
    // a row that states no range, and a reader must not take that as a maximum of zero.
    std::int32_t minimumBitRate;
    std::int32_t maximumBitRate;
    // Groups rows by kind of codec: 1 for MPEG-2 Long GOP and I-Frame, 2 for H.264 proxies, 3 for
    // other H.264 rows with a range, 4 for JPEG 2000 with a range, 5 for XAVC HD Long422, and 0
    // for the rest. Family 5 has no limits in its rows, so a family other than 0 does not promise
    // a range.
    std::int32_t rateFamily;
    // A plain function pointer, which a lambda converts to only while it captures nothing;
    // arguments such as the height are therefore written out in each row.
    tnVS (*make)();
};

// The list's order is part of it: readers take the first entry that fits.
// The XAVC HD Long422 entries are the 4:2:2 10-bit MXF form of XAVC.
const Row kRows[] = {
    // Standard definition and raster-independent.
    {L"DV (25 Mb/s)", 0x80, 1, 0, 0, 0, [] { return configDV25(); }},
    {L"DVCPRO (25 Mb/s)", 0x1, 1, 0, 0, 0, [] { return configDVCPRO25(); }},
    {L"DVCPRO (50 Mb/s)", 0x2, 1, 0, 0, 0, [] { return configDVCPRO50(); }},
    {L"IMX (30 Mb/s)", 0x4, 1, 0, 0, 0, [] { return configMPEG2IMX(30000000); }},
    {L"IMX (40 Mb/s)", 0x8, 1, 0, 0, 0, [] { return configMPEG2IMX(40000000); }},
    {L"IMX (50 Mb/s)", 0x10, 1, 0, 0, 0, [] { return configMPEG2IMX(50000000); }},
    {L"YUV 8 bit", 0x100, 1, 0, 0, 0, [] { return configYUVSD(8); }},
    {L"YUV 10 bit", 0x200, 1, 0, 0, 0, [] { return configYUVSD(10); }},
    {L"YUV 16 bit", 0x0, 1, 0, 0, 0, [] { return configYUVSD(16); }},
    {L"MPEG-2 Long GOP", 0x800, 2, 5000000, 50000000, 1, [] { return configMPEG2SD(); }},
    {L"MPEG-2 I-Frame", 0x1000, 2, 20000000, 50000000, 1, [] { return configMPEG2IFrameSD(); }},
    {L"Apple ProRes 422 (Proxy)", 0x0, 1, 0, 0, 0, [] { return configProRes(L"proxy"); }},
    {L"Apple ProRes 422 (LT)", 0x0, 1, 0, 0, 0, [] { return configProRes(L"lt"); }},
    {L"Apple ProRes 422", 0x0, 1, 0, 0, 0, [] { return configProRes(L"normal"); }},
    {L"Apple ProRes 422 (HQ)", 0x0, 1, 0, 0, 0, [] { return configProRes(L"hq"); }},
    {L"JFIF 2:1", 0x0, 0, 0, 0, 0, [] { return configJFIF(2, 0); }},
    {L"JFIF 2:1s", 0x0, 0, 0, 0, 0, [] { return configJFIF(2, 1); }},
    {L"JFIF 3:1", 0x0, 0, 0, 0, 0, [] { return configJFIF(3, 0); }},
    {L"JFIF 4:1m", 0x0, 0, 0, 0, 0, [] { return configJFIF(4, 2); }},
    {L"JFIF 4:1s", 0x0, 0, 0, 0, 0, [] { return configJFIF(4, 1); }},
    {L"JFIF 10:1", 0x0, 0, 0, 0, 0, [] { return configJFIF(10, 0); }},
    {L"JFIF 10:1m", 0x0, 0, 0, 0, 0, [] { return configJFIF(10, 2); }},
    {L"JFIF 15:1s", 0x0, 0, 0, 0, 0, [] { return configJFIF(15, 1); }},
    {L"JFIF 20:1", 0x0, 0, 0, 0, 0, [] { return configJFIF(20, 0); }},
    {L"H.264/AVC Proxy SD", 0x0, 2, 800000, 10000000, 2, [] { return configH264ProxySD(); }},
    {L"H.264/AVC SD", 0x0, 2, 5000000, 200000000, 3, [] { return configH264SD(); }},
    {L"FFMPEG ffv1 (lossless)", 0x0, 0, 0, 0, 0, [] { return configFFV1SD(); }},
    {L"Upscale to 1080i", 0x0, 2, 0, 0, 0, [] { return configUncompressedScale(L"interlace", 0x7FFFFFFF); }},
    // 720p.
    {L"DNxHD 720p (60/120/145 Mb/s)", 0x2000, 1, 0, 0, 0, [] { return configDNxHDId(1252); }},
    {L"DNxHD 720p (90/185/220 Mb/s)", 0x4000, 1, 0, 0, 0, [] { return configDNxHDId(1251); }},
    {L"DNxHD 720p X (90/185/220 Mb/s)", 0x8000, 1, 0, 0, 0, [] { return configDNxHDId(1250); }},
    {L"MPEG-2 Long GOP 720p", 0x10000, 2, 5000000, 50000000, 1, [] { return configMPEG2(L"progressive", 720); }},
    {L"MPEG-2 I-Frame 720p", 0x20000, 2, 20000000, 50000000, 1, [] { return configMPEG2IFrame(L"progressive", 720); }},
    {L"DVCPROHD 720p (100 Mb/s)", 0x40000, 1, 0, 0, 0, [] { return configDVCPROHD(L"progressive", 720); }},
    {L"YUV 8 bit 720p", 0x80000, 1, 0, 0, 0, [] { return configYUV(8, L"progressive", 720); }},
    {L"YUV 10 bit 720p", 0x100000, 1, 0, 0, 0, [] { return configYUV(10, L"progressive", 720); }},
    {L"Apple ProRes 422 (Proxy) 720p", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"proxy", L"progressive", 720); }},
    {L"Apple ProRes 422 (LT) 720p", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"lt", L"progressive", 720); }},
    {L"Apple ProRes 422 720p", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"normal", L"progressive", 720); }},
    {L"Apple ProRes 422 (HQ) 720p", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"hq", L"progressive", 720); }},
    {L"AVC Intra Class 50 720p", 0x80000000, 1, 0, 0, 0, [] { return configAVCIntra50(L"progressive", 720); }},
    {L"AVC Intra Class 100 720p", 0x100000000, 1, 0, 0, 0, [] { return configAVCIntra100(L"progressive", 720); }},
    {L"HDV/XDCAM 25 720p", 0x0, 1, 0, 0, 0, [] { return configXDCAMHD420_25(L"progressive", 720); }},
    {L"XDCAM HD 50 720p", 0x4000000000, 1, 0, 0, 0, [] { return configXDCAMHD422_50(L"progressive", 720); }},
    {L"XDCAM 35 EX 720p", 0x40000000000, 1, 0, 0, 0, [] { return configXDCAMEX35(L"progressive", 720); }},
    {L"H.264/AVC Proxy 720p", 0x0, 2, 800000, 10000000, 2, [] { return configH264Proxy(L"progressive", 720); }},
    {L"H.264/AVC 720p", 0x0, 2, 5000000, 200000000, 3, [] { return configH264(L"progressive", 720); }},
    {L"JPEG 2000 720p", 0x0, 2, 5000000, 200000000, 4, [] { return configJ2K(L"progressive", 720, 1); }},
    {L"JPEG 2000 (Lossless) 720p", 0x0, 2, 0, 0, 0, [] { return configJ2K(L"progressive", 720, 2); }},
    {L"XAVC HD Long422 720p (mxf)", 0x0, 1, 0, 0, 5, [] { return configXAVC(L"progressive", 720, 50000000); }},
    {L"FFMPEG ffv1 (lossless)", 0x0, 0, 0, 0, 0, [] { return configFFV1(L"progressive", 720); }},
    {L"AVC LongGOP 12 720p", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"progressive", 720, 12000000); }},
    {L"AVC LongGOP 25 720p", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"progressive", 720, 25000000); }},
    {L"AVC LongGOP 50 720p", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"progressive", 720, 50000000); }},
    {L"MPEG-2 pass-through 720p", 0x0, 0, 0, 0, 0, [] { return configMPEG2PassThrough(L"progressive", 720); }},
    // 1080i.
    {L"DNxHD 1080i (120/145 Mb/s)", 0x400000, 1, 0, 0, 0, [] { return configDNxHDId(1242); }},
    {L"DNxHD 1080i (185/220 Mb/s)", 0x800000, 1, 0, 0, 0, [] { return configDNxHDId(1243); }},
    {L"DNxHD 1080i X (185/220 Mb/s)", 0x1000000, 1, 0, 0, 0, [] { return configDNxHDId(1241); }},
    {L"DNxHD 1080p (36/45 Mb/s)", 0x0, 1, 0, 0, 0, [] { return configDNxHD(); }},
    {L"MPEG-2 Long GOP 1080i", 0x2000000, 2, 20000000, 200000000, 1, [] { return configMPEG2(L"interlace", 1080); }},
    {L"MPEG-2 I-Frame 1080i", 0x4000000, 2, 40000000, 200000000, 1,
     [] { return configMPEG2IFrame(L"interlace", 1080); }},
    {L"DVCPROHD 1080i (100 Mb/s)", 0x8000000, 1, 0, 0, 0, [] { return configDVCPROHD(L"interlace", 1080); }},
    {L"YUV 8 bit 1080i", 0x10000000, 1, 0, 0, 0, [] { return configYUV(8, L"interlace", 1080); }},
    {L"YUV 10 bit 1080i", 0x20000000, 1, 0, 0, 0, [] { return configYUV(10, L"interlace", 1080); }},
    {L"Apple ProRes 422 (Proxy) 1080i", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"proxy", L"interlace", 1080); }},
    {L"Apple ProRes 422 (LT) 1080i", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"lt", L"interlace", 1080); }},
    {L"Apple ProRes 422 1080i", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"normal", L"interlace", 1080); }},
    {L"Apple ProRes 422 (HQ) 1080i", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"hq", L"interlace", 1080); }},
    {L"AVC Intra Class 50 1080i", 0x400000000, 1, 0, 0, 0, [] { return configAVCIntra50(L"interlace", 1080); }},
    {L"AVC Intra Class 100 1080i", 0x800000000, 1, 0, 0, 0, [] { return configAVCIntra100(L"interlace", 1080); }},
    {L"HDV/XDCAM 25 1080i", 0x0, 1, 0, 0, 0, [] { return configXDCAMHD420_25(L"interlace", 1080); }},
    {L"XDCAM HD 35 1080i", 0x8000000000, 1, 0, 0, 0, [] { return configXDCAMHD420_35(L"interlace"); }},
    {L"XDCAM 35 EX 1080i", 0x20000000000, 1, 0, 0, 0, [] { return configXDCAMEX35(L"interlace", 1080); }},
    {L"XDCAM HD 50 1080i", 0x10000000000, 1, 0, 0, 0, [] { return configXDCAMHD422_50(L"interlace", 1080); }},
    {L"H.264/AVC Proxy 1080i", 0x0, 2, 800000, 10000000, 2, [] { return configH264Proxy(L"interlace", 1080); }},
    {L"AVC LongGOP 12 1080i", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"interlace", 1080, 12000000); }},
    {L"AVC LongGOP 25 1080i", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"interlace", 1080, 25000000); }},
    {L"AVC LongGOP 50 1080i", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"interlace", 1080, 50000000); }},
    {L"JPEG 2000 1080i", 0x0, 2, 20000000, 200000000, 4, [] { return configJ2K(L"interlace", 1080, 1); }},
    {L"JPEG 2000 (Lossless) 1080i", 0x0, 2, 0, 0, 0, [] { return configJ2K(L"interlace", 1080, 2); }},
    {L"FFMPEG ffv1 (lossless)", 0x0, 0, 0, 0, 0, [] { return configFFV1(L"interlace", 1080); }},
    {L"XAVC HD Long422 1080i (mxf)", 0x0, 1, 0, 0, 5, [] { return configXAVC(L"interlace", 1080, 50000000); }},
    {L"H.264/AVC pass-through 1080i", 0x0, 0, 0, 0, 0, [] { return configH264PassThrough(L"interlace"); }},
    {L"XAVC-I Class 100 1080i", 0x0, 1, 0, 0, 0, [] { return configXAVCIntraClass100(L"interlace", 1080); }},
    {L"Downscale to SD", 0x0, 2, 0, 0, 0, [] { return configUncompressedScale(L"interlace", 1080); }},
    {L"MPEG-2 pass-through 1080i", 0x0, 0, 0, 0, 0, [] { return configMPEG2PassThrough(L"interlace", 1080); }},
    // 1080p.
    {L"DNxHD 1080p (115/120/145 Mb/s)", 0x0, 1, 0, 0, 0, [] { return configDNxHDId(1237); }},
    {L"DNxHD 1080p (175/185/220 Mb/s)", 0x0, 1, 0, 0, 0, [] { return configDNxHDId(1238); }},
    {L"DNxHD 1080p X (175/185/220 Mb/s)", 0x0, 1, 0, 0, 0, [] { return configDNxHDId(1235); }},
    {L"DNxHD 1080p (36/45 Mb/s)", 0x0, 1, 0, 0, 0, [] { return configDNxHDId(1253); }},
    {L"MPEG-2 Long GOP 1080p", 0x0, 2, 20000000, 200000000, 1, [] { return configMPEG2(L"progressive", 1080); }},
    {L"MPEG-2 I-Frame 1080p", 0x0, 2, 40000000, 200000000, 1, [] { return configMPEG2IFrame(L"progressive", 1080); }},
    {L"DVCPROHD 1080p (100 Mb/s)", 0x0, 1, 0, 0, 0, [] { return configDVCPROHD(L"progressive", 1080); }},
    {L"YUV 8 bit 1080p", 0x0, 1, 0, 0, 0, [] { return configYUV(8, L"progressive", 1080); }},
    {L"YUV 10 bit 1080p", 0x0, 1, 0, 0, 0, [] { return configYUV(10, L"progressive", 1080); }},
    {L"Apple ProRes 422 (Proxy) 1080p", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"proxy", L"progressive", 1080); }},
    {L"Apple ProRes 422 (LT) 1080p", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"lt", L"progressive", 1080); }},
    {L"Apple ProRes 422 1080p", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"normal", L"progressive", 1080); }},
    {L"Apple ProRes 422 (HQ) 1080p", 0x0, 1, 0, 0, 0, [] { return configProResHD(L"hq", L"progressive", 1080); }},
    {L"AVC Intra Class 50 1080p", 0x0, 1, 0, 0, 0, [] { return configAVCIntra50(L"progressive", 1080); }},
    {L"AVC Intra Class 100 1080p", 0x0, 1, 0, 0, 0, [] { return configAVCIntra100(L"progressive", 1080); }},
    {L"HDV/XDCAM 25 1080p", 0x0, 1, 0, 0, 0, [] { return configXDCAMHD420_25(L"progressive", 1080); }},
    {L"XDCAM HD 35 1080p", 0x0, 1, 0, 0, 0, [] { return configXDCAMHD420_35(L"progressive"); }},
    {L"XDCAM 35 EX 1080p", 0x0, 1, 0, 0, 0, [] { return configXDCAMEX35(L"progressive", 1080); }},
    {L"XDCAM HD 50 1080p", 0x0, 1, 0, 0, 0, [] { return configXDCAMHD422_50(L"progressive", 1080); }},
    {L"H.264/AVC Proxy 1080p", 0x0, 2, 800000, 10000000, 2, [] { return configH264Proxy(L"progressive", 1080); }},
    {L"H.264/AVC 1080p", 0x0, 2, 5000000, 200000000, 3, [] { return configH264(L"progressive", 1080); }},
    {L"AVC LongGOP 12 1080p", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"progressive", 1080, 12000000); }},
    {L"AVC LongGOP 25 1080p", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"progressive", 1080, 25000000); }},
    {L"AVC LongGOP 50 1080p", 0x0, 1, 0, 0, 0, [] { return configAVCLongGOP(L"progressive", 1080, 50000000); }},
    {L"JPEG 2000 1080p", 0x0, 2, 20000000, 200000000, 4, [] { return configJ2K(L"progressive", 1080, 1); }},
    {L"JPEG 2000 (Lossless) 1080p", 0x0, 2, 0, 0, 0, [] { return configJ2K(L"progressive", 1080, 2); }},
    {L"XAVC HD Long422 1080p (mxf)", 0x0, 1, 0, 0, 5, [] { return configXAVC(L"progressive", 1080, 50000000); }},
    {L"H.264/AVC pass-through 1080p", 0x0, 0, 0, 0, 0, [] { return configH264PassThrough(L"progressive"); }},
    {L"MPEG-2 pass-through 1080p", 0x0, 0, 0, 0, 0, [] { return configMPEG2PassThrough(L"progressive", 1080); }},
    // 4K and last.
    {L"XAVC LongGOP 4K 8Bit 420", 0x0, 1, 0, 0, 0, [] { return configAVC4KLongGOP(101); }},
    {L"XAVC LongGOP 4K 10Bit 422", 0x0, 1, 0, 0, 0, [] { return configAVC4KLongGOP(105); }},
    {L"XAVC I-Frame Class 300 CBG 4K", 0x0, 1, 0, 0, 0, [] { return configXAVC4KIntra(100); }},
    {L"XAVC I-Frame Class 480 CBG 4K", 0x0, 1, 0, 0, 0, [] { return configXAVC4KIntra(102); }},
    {L"XAVC I-Frame Class 300 VBR 4K", 0x0, 1, 0, 0, 0, [] { return configXAVC4KIntra(103); }},
    {L"XAVC I-Frame Class 480 VBR 4K", 0x0, 1, 0, 0, 0, [] { return configXAVC4KIntra(104); }},
    {L"AS-11 AVC LongGOP 4K", 0x0, 1, 0, 0, 0, [] { return configAVC4KLongGOP(110); }},
    {L"DNxHR 444 4K", 0x0, 1, 0, 0, 0, [] { return configDNxHR4K(1270); }},
    {L"DNxHR HQX 4K", 0x0, 1, 0, 0, 0, [] { return configDNxHR4K(1271); }},
    {L"DNxHR HQ 4K", 0x0, 1, 0, 0, 0, [] { return configDNxHR4K(1272); }},
    {L"DNxHR SQ 4K", 0x0, 1, 0, 0, 0, [] { return configDNxHR4K(1273); }},
    {L"DNxHR LB 4K", 0x0, 1, 0, 0, 0, [] { return configDNxHR4K(1274); }},
    {L"Downscale to 1080p", 0x0, 2, 0, 0, 0, [] { return configUncompressedScale(L"progressive", 2160); }},
    {L"FFMPEG ffv1 (lossless)", 0x0, 0, 0, 0, 0, [] { return configFFV1(L"progressive", 1080); }},
};

// Guards the count and the filling and emptying of the list. The lookups do not take it; they rely
// on the hold of the object they are called on.
std::mutex g_lock;
// How many tnMasterCodecList objects are alive. Outside the lock, the list is filled while this is
// above 0 and empty when it is 0.
int g_holds = 0;
tnMasterCodecList::Entries g_entries;

// Must run with g_lock held. The entries are collected in a local list, so when one row's function
// throws, the rows made before it are dropped and g_entries is left as it was.
void makeEntries() {
    tnMasterCodecList::Entries entries;
    entries.reserve(std::size(kRows));
    for (const Row& row : kRows) {
        // The values follow the order of Entry, not of Row: the sampling comes second and the name
        // fourth. The two limits and the rate family are neighbours of the same type, so swapping
        // them would still compile.
        entries.push_back({row.codecBit, row.make(), row.codecClass, row.displayName, row.minimumBitRate,
                           row.maximumBitRate, row.rateFamily});
    }
    // The shared list changes in this one step, after every row has succeeded. Entries keep the
    // order of the rows, on which the first-match lookups depend.
    g_entries = std::move(entries);
}

}  // namespace

// Takes a hold on the shared list and fills it when there was none. If that fails with a
// tnException, the hold has to be given back right here, because the destructor does not run for
// an object whose constructor threw.
tnMasterCodecList::tnMasterCodecList() {
    // A unique_lock, since the failure path below releases it before the end of the scope.
    std::unique_lock hold(g_lock);
    // The count is compared before it is raised: the first object sees 0 and goes on to fill the
    // list, the second sees 1 and returns. An object made meanwhile on another thread waits at the
    // lock, so it finds the list complete.
    if (g_holds++ > 0) return;
    try {
        makeEntries();
    } catch (const tnException& e) {
        // No hold was taken: the next one tries to make the list again
        // rather than find it empty.
        --g_holds;
        // The count is settled by now, so the log is written without making other threads wait for
        // the list.
        hold.unlock();
        TL_WriteLog(3, L"HalvexServer", L"Exception caught in \"%S\" - \"%s\" 0x%08x from %s (%d)",
                    "tnMasterCodecList::tnMasterCodecList", e.message(), static_cast<std::uint32_t>(e.code()), e.file(),
                    e.line());
        // Passing the exception on means no object comes into being, so nobody can reach the list
        // through one that holds nothing.
        throw;
    }
}

// With two objects alive, destroying one brings the count from 2 to 1 and leaves the list alone;
// destroying the other empties it. From then on, entry pointers and references obtained earlier
// are dangling, even if a new object fills the list again.
tnMasterCodecList::~tnMasterCodecList() {
    std::lock_guard hold(g_lock);
    if (--g_holds == 0) g_entries.clear();
}

// Needs no lock: this object's own hold keeps the count above 0, so the list is neither refilled
// nor emptied during its lifetime. All objects return the same list, not a copy.
const tnMasterCodecList::Entries& tnMasterCodecList::entries() const { return g_entries; }

// Compares with the name stored in the sampling, not with the display name, and the match must be
// exact, including case. Returns null when no entry has the name.
const tnMasterCodecList::Entry* tnMasterCodecList::findByConfigName(const std::wstring& configName) const {
    for (const Entry& entry : g_entries) {
        if (entry.sampling.getString(tnAttributeKeys::kConfigName, L"") == configName) return &entry;
    }
    return nullptr;
}

// Finds the entry whose bit equals the whole mask; it does not test for contained bits. 0x2 gives
// DVCPRO (50 Mb/s), while 0x3, the bits of both DVCPRO rows, gives null. A caller with several
// choices has to ask for each bit separately.
const tnMasterCodecList::Entry* tnMasterCodecList::findByChoiceMask(std::uint64_t choiceMask) const {
    // Without this test, 0 would equal the bit of every row that has none, and the search would
    // return the first of them, "YUV 16 bit", for an empty choice.
    if (choiceMask == 0) return nullptr;
    for (const Entry& entry : g_entries) {
        // Each bit other than 0 stands in one row only, so the first match is the sole one. A new
        // row needs an unused bit or 0; with a bit already taken, it could not be found here
        // behind the earlier row.
        if (entry.codecBit == choiceMask) return &entry;
    }
    return nullptr;
}
