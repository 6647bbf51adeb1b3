#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnResult.h"
#include "tnWritePlugin.h"

class SrvrParam;
class tnWrapper;
class tnWriteComposition;

// What the file server's write plug-ins share.
namespace gfsWrite {

// The sizes most plug-ins report: the composition's largest frame, one
// cadence of audio, the engine's cache depth, little-endian samples, one
// block per channel.
void commonBufferSizes(const tnWriteComposition& composition, tnWritePlugin::BufferSizes& sizes);

// Makes a WAV or AIFF file's header state the samples written to it, which
// differ from the planned duration when a transfer stops early or its audio
// runs out; other files are left alone.
tnResult writeAudioSizes(tnWrapper& output);

// Closes an output file (a WAV or AIFF file after writeAudioSizes) and, when
// success is false, deletes it. A close that fails (the last buffered bytes
// not written) deletes the file too and gives the code: a file that was not
// written whole is never left as written.
tnResult closeOutput(const std::shared_ptr<tnWrapper>& output, bool success);

// closeOutput for a set of files: when one of them cannot be closed, every
// file of the set is deleted and the first failure is given.
tnResult closeOutputs(const std::vector<std::shared_ptr<tnWrapper>>& outputs, bool success);

// A plain essence file of a write plug-in at folder + name, with the
// destination's write buffer size, created for writing after the overwrite
// guard; a file that cannot be created throws with failureText and its code.
std::shared_ptr<tnWrapper> createOutputFile(const SrvrParam& destination, const tn::Path& folder,
                                            const std::wstring& name, const wchar_t* failureText);

// F + "_" + the channel or file number in at least two digits + extension.
std::wstring numberedFileName(const std::wstring& base, std::uint32_t number, const wchar_t* extension);

// MPEG-2 systems pieces shared by the program and transport stream outputs.
namespace mpeg {

// A frame's presentation and decoding times on the 90 kHz clock.
struct TimeStamps {
    std::uint64_t pts = 0;
    bool hasDts = false;
    std::uint64_t dts = 0;
};

// Long-GOP (two B pictures between anchors, open GOPs): an I or P picture is
// decoded one frame before the clock and shown two frames after it, a B
// picture is decoded and shown one frame before the clock; intra-only
// pictures are shown at the clock as decoded.
TimeStamps videoTimeStamps(bool longGop, char pictureType, std::uint64_t clock, std::uint64_t ticksPerFrame);

// The 5-byte 33-bit time stamp with its 4-bit prefix and marker bits.
void appendTimeStamp(std::vector<std::uint8_t>& out, std::uint8_t prefix, std::uint64_t stamp);

// 00 00 01 stream, the 16-bit packet length field as given, the flags byte,
// then C0 0A PTS DTS, 80 05 PTS or 00 00.
void appendPesHeader(std::vector<std::uint8_t>& out, std::uint8_t streamId, std::uint16_t packetLength,
                     std::uint8_t flags, const TimeStamps* stamps);

// The bytes of a PES header with these stamps: 9, 14 or 19.
std::uint32_t pesHeaderBytes(const TimeStamps* stamps);

// The MPEG-1 Layer II bit rates.
bool isLayer2BitRate(std::int64_t rate);

}  // namespace mpeg

}  // namespace gfsWrite
