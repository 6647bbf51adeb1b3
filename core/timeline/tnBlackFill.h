#pragma once

#include <memory>
#include <string>

#include "tnFrameRateHelper.h"
#include "tnVS.h"

class tnEssence;
class tnSourceClip;

// Where a composition's black frames come from when a caller asks for frame
// -1: a small essence file of the source's format in the black-fill folder
// (the plug-in's), read through the format's wrapper, or a generated black
// uncompressed frame for the formats without such files.
namespace tnBlackFill {

// The black-fill file name for a source sampling at a rate; false, with the
// name empty, when no file fits the sampling.
bool chooseFileName(const tnVS& sampling, EFrameRate rate, std::wstring& name);

// How one family reads its black-fill file.
class FileSource {
public:
    virtual ~FileSource() = default;
    // A clip over the essence through the family's wrapper.
    virtual std::shared_ptr<tnSourceClip> makeClip(std::shared_ptr<tnEssence> essence) const = 0;
    // Brings the validated black file's decoding attributes in line with the
    // source's sampling at the rate.
    virtual void align(tnSourceClip& clip, const tnVS& source, EFrameRate rate) const;
};

// The file source of a family ("dv", "mpeg2", "dnxhd", "mpeg4"), null when
// this module has none. The media core knows those of its own wrappers; a
// component above it registers those of its wrappers (MPEG) as it loads.
std::shared_ptr<const FileSource> fileSource(const std::wstring& family);
// Sets (or replaces) the file source of a family for this module.
void registerFileSource(const std::wstring& family, std::shared_ptr<const FileSource> source);

}  // namespace tnBlackFill
