/*
 * Gathers names, ids and custom pairs from an EDL into a SideFile, which one shared write step
 * hands to a userMetadataFile in the metadata folder. Version 2 documents are read straight from
 * their XML nodes, version 1 documents from the records of a TolvernEDL. A clip whose file already
 * exists is passed over, while the sequence's old file is removed before the new one is written. A
 * side file that cannot be written is only logged, but a missing id in a version 2 document ends
 * the work with an error code. The rate lookup and the copy of the EDL stand apart from this path.
 */
#include "tnEDLSideFiles.h"

#include <ctime>
#include <filesystem>
#include <list>
#include <system_error>

#include "FileFunctions.h"
#include "NativePath.h"
#include "SrvrParam.h"
#include "TolvernEDL.h"
#include "tnEDLParseSupport.h"
#include "tnPath.h"
#include "userMetadataFile.h"

namespace tnEDLSideFiles {

namespace {

const wchar_t* const kSideFileEnd = L"_TNMD.xml";
const wchar_t* const kClipNameKey = L"__clip_name__";

// Testing, removing and writing all take the name from here, so they agree on the file: base "A1"
// gives "A1_TNMD.xml".
std::wstring sideFileName(const std::wstring& base) { return base + kSideFileEnd; }

// The first of the texts that is present (a node the document has).
std::wstring firstPresent(std::initializer_list<CXOBJ::Ptr> nodes) {
    // Presence decides, not content: a node that is there but has no text ends the search with an
    // empty string, and the later nodes are not tried.
    for (const CXOBJ::Ptr& node : nodes) {
        if (node) return node->text();
    }
    return {};
}

std::wstring firstNonEmpty(std::initializer_list<const std::wstring*> texts) {
    // Unlike firstPresent, this passes over empty texts. The list holds pointers, so the strings
    // must live until the call returns.
    for (const std::wstring* text : texts) {
        if (!text->empty()) return *text;
    }
    return {};
}

// The fields of one side file before it is written.
struct SideFile {
    std::wstring name;
    std::wstring clipId;
    // Set only from a "__clip_name__" entry of a version 2 document; version 1 pairs are copied as
    // they are and leave it empty.
    std::wstring subclipId;
    // Filled for version 2 sequences alone; the other files pass it on empty.
    std::wstring projectName;
    std::list<customDataPair> pairs;
};

void write(const std::wstring& folder, const std::wstring& base, const SideFile& fields) {
    userMetadataFile file;
    file.setPath(folder, sideFileName(base));
    file.setClipInfo(fields.name, fields.clipId, fields.subclipId, static_cast<std::int64_t>(std::time(nullptr)));
    file.setProjectName(fields.projectName);
    for (const customDataPair& pair : fields.pairs) file.addAttribute(pair.name, pair.value);
    // The failure stops here. The callers get no result, so the transfer goes on without this
    // file.
    if (tnFailed(file.write())) edlLog(4, L"Failed to write the metadata file \"%s\"", file.fullPath());
    file.close();
}

bool exists(const std::wstring& folder, const std::wstring& base) {
    userMetadataFile file;
    file.setPath(folder, sideFileName(base));
    return file.exists();
}

void removeOld(const std::wstring& folder, const std::wstring& base) {
    userMetadataFile file;
    file.setPath(folder, sideFileName(base));
    if (file.exists()) file.remove();
}

// The CustomData pairs of a node's CustomMetaData; "__clip_name__" names the
// sub-clip instead.
void readCustomData(const CXOBJ& node, SideFile& fields) {
    const CXOBJ::Ptr custom = node.findChild(L"CustomMetaData");
    if (!custom) return;
    CXOBJ::List entries;
    custom->getChildren(L"CustomData", entries);
    for (const CXOBJ::Ptr& entry : entries) {
        const std::wstring name = entry->nameAttribute();
        // If the key occurs more than once, the last entry wins. The other names are kept as pairs
        // in document order, duplicates included.
        if (name == kClipNameKey) {
            fields.subclipId = entry->text();
        } else {
            fields.pairs.push_back({name, entry->text()});
        }
    }
}

// The file-name part of a path text: no folder, no extension.
std::wstring fileNamePart(const std::wstring& text) { return tn::PathSplitter(text, true).fname(); }

}  // namespace

std::wstring legalName(const std::wstring& text) {
    std::wstring legal;
    // The reader also names a sub-clip's metadata folder this way, so a change here moves those
    // folders as well as the clip files.
    tnUtils::Files::GenerateLegalFilename(text, legal, false);
    return legal;
}

tnResult writeClipFiles(const CXOBJ& root, const std::wstring& folder) {
    const CXOBJ::Ptr clipList = root.findChild(L"ClipList");
    if (!clipList) return TN_S_OK;
    for (const CXOBJ::Ptr& clip : clipList->children()) {
        // XML comments are among the children; without this test one would fail as a clip without
        // UID.
        if (clip->kind() == CXOBJ::Comment) continue;
        const CXOBJ::Ptr uid = clip->findChild(L"UID");
        if (!uid) return TN_E_EDL_MISSING_CLIP_UID;
        const CXOBJ::Ptr parent = clip->findChild(L"ParentID");
        // ParentID takes the place of UID in the file's content only: with UID "u1" and ParentID
        // "p1" the clip id is "p1", but the file is still named after "u1".
        const CXOBJ::Ptr parentOrUid = parent ? parent : uid;
        const CXOBJ::Ptr title = clip->findChild(L"Title");
        const CXOBJ::Ptr fileName = clip->findChild(L"Filename");
        const std::wstring base = legalName(uid->text());
        // A second clip with the same UID, or a later transfer into the same folder, leaves the
        // first file as it is.
        if (base.empty() || exists(folder, base)) continue;
        SideFile fields;
        fields.name = legalName(firstPresent({title, parentOrUid, fileName}));
        fields.clipId = firstPresent({parentOrUid, fileName, title});
        readCustomData(*clip, fields);
        write(folder, base, fields);
    }
    return TN_S_OK;
}

tnResult writeSequenceFile(const CXOBJ& root, const std::wstring& folder, const std::wstring& movieName) {
    const std::wstring base = fileNamePart(movieName);
    if (base.empty()) return TN_S_OK;
    // Done before the sequence is looked at, so a document without a usable sequence leaves no
    // file of an earlier transfer under this name.
    removeOld(folder, base);
    const CXOBJ::Ptr sequence = root.findChild(L"Sequence");
    if (!sequence) return TN_S_OK;
    const CXOBJ::Ptr title = sequence->findChild(L"Title");
    const CXOBJ::Ptr uid = sequence->findChild(L"UID");
    if (!title && !uid) return TN_E_EDL_MISSING_SEQUENCE_UID;
    SideFile fields;
    fields.projectName = sequence->childTextOr(L"EBProjectName");
    fields.name = firstPresent({title, uid});
    fields.clipId = firstPresent({uid, title});
    if (const CXOBJ::Ptr tape = sequence->findChild(L"TapeID")) fields.pairs.push_back({L"TapeID", tape->text()});
    readCustomData(*sequence, fields);
    write(folder, base, fields);
    return TN_S_OK;
}

void writeVersion1Files(TolvernEDL& edl, const std::wstring& folder, const std::wstring& edlFile) {
    for (const clipRecord& clip : edl.clips()) {
        // The legal name goes through the path splitter as well, so whatever it takes for an
        // extension is dropped from the base; version 2 clip files keep it.
        const std::wstring base = fileNamePart(legalName(clip.UID));
        if (base.empty() || exists(folder, base)) continue;
        SideFile fields;
        // The name prefers the title and the id prefers the UID, each falling back on the other
        // fields when its first choice is empty.
        fields.name = legalName(firstNonEmpty({&clip.Title, &clip.UID, &clip.FileName}));
        fields.clipId = firstNonEmpty({&clip.UID, &clip.FileName, &clip.Title});
        fields.pairs = clip.customData;
        write(folder, base, fields);
    }
    const std::wstring base = fileNamePart(edlFile);
    if (base.empty()) return;
    removeOld(folder, base);
    ::sequence& sequence = edl.edlSequence();
    SideFile fields;
    fields.name = firstNonEmpty({&sequence.Title, &sequence.UID, &sequence.TapeID});
    fields.clipId = firstNonEmpty({&sequence.UID, &sequence.TapeID, &sequence.Title});
    // TapeID goes in ahead of the sequence's own pairs, as it does for version 2.
    if (!sequence.TapeID.empty()) fields.pairs.push_back({L"TapeID", sequence.TapeID});
    fields.pairs.insert(fields.pairs.end(), sequence.customDataList.begin(), sequence.customDataList.end());
    write(folder, base, fields);
}

std::uint32_t version1RateCode(TolvernEDL& edl) {
    const struct {
        const wchar_t* text;
        std::uint32_t code;
    } rates[] = {{L"25", 1}, {L"DF", 3}, {L"NDF", 2}};
    // The match is exact and case-sensitive, so "df" gives 0 just as an empty text does.
    auto codeOf = [&rates](const std::wstring& text) -> std::uint32_t {
        for (const auto& rate : rates) {
            if (text == rate.text) return rate.code;
        }
        return 0;
    };
    // An unknown sequence rate does not end the search: with "30" here and clips of "" and "NDF",
    // the answer is 2.
    if (const std::uint32_t code = codeOf(edl.edlSequence().FrameRate)) return code;
    for (const clipRecord& clip : edl.clips()) {
        if (const std::uint32_t code = codeOf(clip.FrameRate)) return code;
    }
    return 0;
}

tnResult copyResultFile(const SrvrParam& source, const tn::Path& edl, const std::wstring& folder) {
    if (source.metadataOutputMode <= 0) return TN_S_OK;
    // For an EDL named "show.xml" this is "$SRV.show_TN.xml".
    const std::wstring name = L"$SRV." + edl.components().fname() + L"_TN.xml";
    std::error_code failed;
    const auto from = halvex::platform::nativePath(edl, failed);
    std::filesystem::path to;
    // Each step runs only while the error is clear, so the first failure is the one that gets
    // logged.
    if (!failed) to = halvex::platform::nativePath(tn::Path::file(tn::PathCreator(folder).append(name).get()), failed);
    if (!failed) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, failed);
    if (!failed) return TN_S_OK;
    edlLog(4, L"Failed to output metadata (SUCCESS or FAILURE) file (0x%x)", failed.value());
    return TN_E_MOVE_FILES;
}

}  // namespace tnEDLSideFiles
