#pragma once

#include <cstdint>
#include <string>

#include "CXOBJ.h"
#include "tnResult.h"

class SrvrParam;
class TolvernEDL;
namespace tn {
class Path;
}

// The files an EDL transfer leaves in the source's metadata folder for the
// systems downstream: one clip metadata file ("<base>_TNMD.xml", root
// clipMetadata) per clip of the clip list, kept once written; one for the
// sequence, written anew by every transfer; and, when a metadata output is
// configured, the EDL's own copy "$SRV.<edl name>_TN.xml". Nothing here
// reads them back.
namespace tnEDLSideFiles {

// The clip files of a version 2 document's ClipList, in document order:
// TN_E_EDL_MISSING_CLIP_UID at a clip without UID (the files written before
// it stay), else 0.
tnResult writeClipFiles(const CXOBJ& root, const std::wstring& folder);
// The sequence file of a version 2 document, named after the movie:
// TN_E_EDL_MISSING_SEQUENCE_UID for a sequence with neither Title nor UID
// (the old file is gone by then), else 0.
tnResult writeSequenceFile(const CXOBJ& root, const std::wstring& folder, const std::wstring& movieName);
// The clip and sequence files of a validated version 1 document, the
// sequence file named after the EDL file.
void writeVersion1Files(TolvernEDL& edl, const std::wstring& folder, const std::wstring& edlFile);
// The rate code of a version 1 document: 1 "25", 3 "DF", 2 "NDF", the
// sequence's rate else the first clip's that names one; 0 for none.
std::uint32_t version1RateCode(TolvernEDL& edl);
// The EDL's copy into the folder when the source's metadata output is
// configured; TN_E_MOVE_FILES, logged, when the copy fails.
tnResult copyResultFile(const SrvrParam& source, const tn::Path& edl, const std::wstring& folder);

// A text as a name every file system takes.
std::wstring legalName(const std::wstring& text);

}  // namespace tnEDLSideFiles
