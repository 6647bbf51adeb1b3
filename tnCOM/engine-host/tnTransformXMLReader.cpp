/*
 * Turns the parsed element tree of a job into the arguments of one transfer. Control runs from
 * bind through bindTree, which reads the plain values and fills the source and then the
 * destination record with the same routine; the free functions read the nested logins, plugins,
 * volumes and servers. Enumeration texts become numbers through constant tables, and each reader
 * decides what a missing or unlisted text means. Failures travel up as exceptions and become
 * result codes in bind, except a missing element inside the output sampling list, which only ends
 * that list. The tree has to be parsed before bind is called.
 */
#include "tnTransformXMLReader.h"

#include <iterator>
#include <string>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"

namespace {

namespace keys = tnAttributeKeys;

constexpr wchar_t kLogModule[] = L"HalvexEngine";
// Where an engineer finds the output video type names a job may give.
constexpr wchar_t kOutputNamesPage[] = L"HalvexEngine/job-files.md";

// One row of a table below. The value is cast straight to the engine's enumeration, so it has to
// equal that enumeration's number; the text is a bare pointer and has to outlive the table, as a
// literal does.
struct EnumText {
    const wchar_t* text;
    std::int32_t value;
};

// The texts of each enumeration, exact with case; a text two kinds share
// means each its own value.
constexpr EnumText kMovieTypes[] = {{L"MOVIE_TYPE_FLAT", 0},
                                    {L"MOVIE_TYPE_UNDEF", 0},
                                    {L"MOVIE_TYPE_EDL", 1},
                                    {L"MOVIE_TYPE_MXF", 2},
                                    {L"MOVIE_TYPE_ARCHIVE", 3}};
// Serves eSrvrType as well as serverType and storageType. No text stands for 25 to 27, and a text
// that is not listed reads as 0, the same value as SRVR_UNKNOWN.
constexpr EnumText kServerTypes[] = {{L"SRVR_UNKNOWN", 0},
                                     {L"SRVR_AVID", 1},
                                     {L"SRVR_AVIDEDITS", 2},
                                     {L"SRVR_HEADLINE_EDL", 3},
                                     {L"SRVR_TARSEL_EDL", 4},
                                     {L"SRVR_S4M_EDL", 5},
                                     {L"SRVR_GENERIC_EDL", 6},
                                     {L"SRVR_UNITY", 7},
                                     {L"SRVR_LANSHARE", 8},
                                     // The server records' name of type 8.
                                     {L"SRVR_QUARNEL", 8},
                                     {L"SRVR_PORTSERVER", 9},
                                     {L"SRVR_XPRI", 10},
                                     {L"SRVR_XPRI_PUBLISH", 11},
                                     {L"SRVR_ISIS", 12},
                                     {L"SRVR_FCP", 13},
                                     {L"SRVR_FCP_PUBLISH", 14},
                                     {L"SRVR_PUBLISH_INVENTORY", 15},
                                     {L"SRVR_BROWSE_INVENTORY", 16},
                                     {L"SRVR_ISIS_INTERPLAY", 17},
                                     {L"SRVR_EDITSHARE", 18},
                                     {L"SRVR_INTERPLAY", 19},
                                     {L"SRVR_INTERPLAY_PUBLISH", 20},
                                     {L"SRVR_TOLVERN_OVERALL", 21},
                                     {L"SRVR_SEQUENCE_ARCHIVE", 22},
                                     {L"SRVR_ESSENCE_ARCHIVE", 23},
                                     {L"SRVR_K2", 24},
                                     {L"SRVR_S3CLOUD", 28}};
constexpr EnumText kServerStatuses[] = {{L"SVR_ONLINE", 0}, {L"SVR_OFFLINE", 1}};
constexpr EnumText kTransportTypes[] = {
    {L"TRANSPORT_UNKNOWN", 0}, {L"TRANSPORT_FTP", 1}, {L"TRANSPORT_API", 2}, {L"TRANSPORT_SMB", 4}};
// Four texts share two values, so the text cannot be recovered from the number: MXF and
// EXTERNAL_AUDIO both read as 1.
constexpr EnumText kOutputTypes[] = {{L"DEFAULT", 0}, {L"MXF", 1}, {L"EMBED_AUDIO", 0}, {L"EXTERNAL_AUDIO", 1}};
constexpr EnumText kAutoTransfers[] = {{L"NO_AUTO", 0}, {L"FULL_AUTO", 1}, {L"AUTO_ON_COMPLETE", 2}};
constexpr EnumText kUrnTypes[] = {{L"TN_URN_UNDEF", 0},     {L"TN_URN_COMPONENT", 1}, {L"TN_URN_VERSION", 2},
                                  {L"TN_URN_INVENTORY", 3}, {L"TN_URN_TRACK", 4},     {L"TN_URN_SEQUENCE", 5}};
constexpr EnumText kFrameRates[] = {{L"TN_FR_UNDEF", 0}, {L"TN_FR_25", 1}, {L"TN_FR_30", 2},
                                    {L"TN_FR_29_97", 3}, {L"TN_FR_24", 4}, {L"TN_FR_23_976", 5},
                                    {L"TN_FR_50", 6},    {L"TN_FR_60", 7}, {L"TN_FR_59_94", 8}};
constexpr EnumText kPluginTypes[] = {{L"TYPE_NONE", 0}, {L"TYPE_PREPROCESSOR", 1}};
constexpr EnumText kMetadataOutputModes[] = {{L"METADATAOUTPUTNOTCONFIGURED", 0},
                                             {L"METADATAOUTPUTSUCCESSAFTERTRANSFER", 1},
                                             {L"METADATAOUTPUTSUCCESSBEFORETRANSFERFAILUREAFTER", 2},
                                             {L"METADATAOUTPUTEITHERAFTERTRANSFER", 3}};

// Scans the rows in order and returns the first match. An unlisted text raises no error: the
// caller gets the unknown value, so "srvr_isis" gives 0 where "SRVR_ISIS" gives 12.
template <std::size_t N>
std::int32_t lookUp(const EnumText (&table)[N], const std::wstring& text, std::int32_t unknown = 0) {
    for (const EnumText& entry : table) {
        if (text == entry.text) return entry.value;
    }
    return unknown;
}

template <std::size_t N>
std::wstring tableTexts(const EnumText (&table)[N]) {
    std::wstring texts;
    // The separator is chosen while the list is still without the new text, so none leads: the
    // server statuses give "SVR_ONLINE, SVR_OFFLINE". The wstring around the entry is needed
    // because two plain character pointers cannot be added.
    for (const EnumText& entry : table) texts += (texts.empty() ? L"" : L", ") + std::wstring(entry.text);
    return texts;
}

// A movie type the table lacks would run the job as some other kind of
// transfer than its writer meant: it fails the job, naming the value.
EMovieType readMovieType(const CXOBJ& base) {
    const std::wstring text = base.childText(L"eMovieType");
    // Searches the table itself instead of calling lookUp, whose fallback of 0 could not be told
    // from the real value of MOVIE_TYPE_FLAT.
    for (const EnumText& entry : kMovieTypes) {
        if (text == entry.text) return static_cast<EMovieType>(entry.value);
    }
    TN_THROW(tnException,
             L"eMovieType \"" + text + L"\" under \"" + base.tag() + L"\" is none of " + tableTexts(kMovieTypes),
             TN_E_INVALID_PARAMETERS);
}

// The wrapper is a number: a word there would quietly become wrapper 0.
std::uint32_t readWrapper(const CXOBJ& element) {
    const std::wstring text = element.childText(L"videoWrapper");
    // Skips leading blanks and then at most one sign, so "  -12" leaves the position on the 1. The
    // test for npos comes first because a text that is empty or all blanks has no character to
    // look at.
    std::size_t at = text.find_first_not_of(L" \t\r\n");
    if (at != std::wstring::npos && (text[at] == L'-' || text[at] == L'+')) ++at;
    // The tests for npos and for the end run before the character is read; a lone "-" moves the
    // position to the end and is refused there. Only the digits 0 to 9 are accepted as the first
    // character of the number.
    if (at == std::wstring::npos || at >= text.size() || text[at] < L'0' || text[at] > L'9') {
        TN_THROW(tnException, L"videoWrapper \"" + text + L"\" under \"" + element.tag() + L"\" is no number",
                 TN_E_INVALID_PARAMETERS);
    }
    // A minus sign passes the test above, and the cast then wraps modulo 2 to the 32nd: -1 becomes
    // 4294967295.
    return static_cast<std::uint32_t>(element.childInt(L"videoWrapper"));
}

// An optional enumeration: its default text when missing, then the table.
template <typename Enum, std::size_t N>
Enum readEnum(const CXOBJ& element, const wchar_t* tag, const EnumText (&table)[N], const wchar_t* defaultText,
              std::int32_t unknown = 0) {
    // Two fallbacks apply at different points. For eSrvrType a missing element is looked up as
    // SRVR_INTERPLAY and gives 19, while an element with an unlisted text gives the unknown value,
    // 0.
    return static_cast<Enum>(lookUp(table, element.childTextOr(tag, defaultText), unknown));
}

// The four texts are optional, but the element holding them is not: callers fetch it with
// getChild, which fails the job when it is missing.
void readLogin(const CXOBJ& element, ServerLogin& login) {
    login.strHost = element.childTextOr(L"strHost");
    login.strWorkgroup = element.childTextOr(L"strWorkgroup");
    login.strUser = element.childTextOr(L"strUser");
    login.strPass = element.childTextOr(L"strPass");
}

void readPlugins(const CXOBJ& element, std::map<std::int32_t, ExternalPlugin>& plugins) {
    CXOBJ::List items;
    element.getChildren(L"ExternalPlugin", items);
    // Keys are given out here by position and not read from the job: three plugins get 0, 1 and 2
    // in the order of the list. Reordering the elements therefore changes the keys.
    std::int32_t key = 0;
    for (const auto& item : items) {
        ExternalPlugin plugin;
        // The type element is required, yet an unlisted text in it is not an error: it reads as 0,
        // the value of TYPE_NONE.
        plugin.type = static_cast<EPluginType>(lookUp(kPluginTypes, item->childText(L"type")));
        plugin.binary = item->childText(L"binary");
        plugin.initParam = item->childText(L"initParam");
        plugin.timeoutSecs = static_cast<std::uint32_t>(item->childIntOr(L"timeoutSecs", 10));
        plugins[key++] = std::move(plugin);
    }
}

// The four fields of a volume are required, and nothing here catches a missing one, so a single
// incomplete volume fails the whole bind. An element without volumes adds nothing.
void readVolumes(const CXOBJ& element, std::deque<TNVolume>& volumes) {
    CXOBJ::List items;
    element.getChildren(L"TNVolume", items);
    for (const auto& item : items) {
        TNVolume volume;
        volume.volID = item->childInt(L"volID");
        volume.strName = item->childText(L"strName");
        volume.strRootPath = item->childText(L"strRootPath");
        volume.bActive = item->childBool(L"bActive");
        volumes.push_back(std::move(volume));
    }
}

// The getter used for a field decides whether it may be missing: the plain child getters throw,
// while readEnum, the getters ending in Or and findChild let it be absent. Swapping one kind for
// the other changes which job files are accepted.
void readServer(const CXOBJ& element, TNServer& server) {
    server.strName = element.childText(L"strName");
    readLogin(*element.getChild(L"PrimaryCredentials"), server.PrimaryCredentials);
    readLogin(*element.getChild(L"TransferCredentials"), server.TransferCredentials);
    server.strManufacturer = element.childText(L"strManufacturer");
    server.strMetadataTempPath = element.childText(L"strMetadataTempPath");
    server.serverType = readEnum<EServerType>(element, L"serverType", kServerTypes, L"SRVR_UNKNOWN");
    server.storageType = readEnum<EServerType>(element, L"storageType", kServerTypes, L"SRVR_UNKNOWN");
    server.status = readEnum<EServerStatus>(element, L"status", kServerStatuses, L"SVR_ONLINE");
    // The volumeDeque element has to be present even when the server has no volumes.
    readVolumes(*element.getChild(L"volumeDeque"), server.volumeDeque);
    server.serverID = element.childInt(L"serverID");
    server.defVolumeID = element.childInt(L"defVolumeID");
    server.bDrainVisible = element.childBool(L"bDrainVisible");
    server.eAutoTransfer = readEnum<EAutoTransfer>(element, L"eAutoTransfer", kAutoTransfers, L"NO_AUTO");
    server.bAllowDelete = element.childBool(L"bAllowDelete");
    server.eOutputType = readEnum<EOutputType>(element, L"eOutputType", kOutputTypes, L"DEFAULT");
    server.m_videoWrapper = static_cast<std::uint32_t>(element.childInt(L"m_videoWrapper"));
    server.bSupportsMetadata = element.childBool(L"bSupportsMetadata");
    server.bSupportsFlattened = element.childBool(L"bSupportsFlattened");
    server.bSupportsSequence = element.childBool(L"bSupportsSequence");
    // A number here, taken as it stands; the source and destination records give their
    // transportType as a text of kTransportTypes instead.
    server.transportType = static_cast<std::uint32_t>(element.childInt(L"transportType"));
    server.bDeleteOnCompletion = element.childBool(L"bDeleteOnCompletion");
    server.bArchiveOnCompletion = element.childBool(L"bArchiveOnCompletion");
    server.bIsBrowsable = element.childBool(L"bIsBrowsable");
    server.bAcceptsInPlace = element.childBool(L"bAcceptsInPlace");
    server.strEdlArchivePath = element.childTextOr(L"strEdlArchivePath");
    server.m_ArchiveDriverHostname = element.childTextOr(L"m_ArchiveDriverHostname");
    server.m_archiveFileSystemName = element.childTextOr(L"m_archiveFileSystemName");
    if (const auto plugins = element.findChild(L"plugins")) readPlugins(*plugins, server.plugins);
    server.m_serverAttributes = element.childTextOr(L"m_serverAttributes");
}

}  // namespace

tnTransformXMLReader::tnTransformXMLReader() : tnXobjReader(L"Transform") {}

// Turns the two exception types of the reader into their codes, so the caller gets the same number
// that the log shows. Other exceptions, such as a failed allocation, pass through to the caller.
tnResult tnTransformXMLReader::bind() {
    try {
        bindTree();
        return 0;
    } catch (const tnXOBJException& e) {
        // Logged as the error it is: the job goes no further.
        TL_WriteLog(3, kLogModule, L"Tranfser XML failed to parse (%s, err 0x%x)", e.message(),
                    static_cast<std::uint32_t>(e.code()));
        return e.code();
    } catch (const tnException& e) {
        TL_WriteLog(3, kLogModule, L"Tranfser XML failed to parse because \"%s\" (error 0x%08x) at %s (%d)",
                    e.message(), static_cast<std::uint32_t>(e.code()), e.file(), e.line());
        return e.code();
    }
}

// Members are assigned as they are read, so the order below decides what a failed bind leaves
// behind: on a new reader, a missing nNewMovieID leaves the movie type and old id set and both
// records untouched.
void tnTransformXMLReader::bindTree() {
    const auto base = root();
    // Has to come before the first use of base, which is dereferenced from here on.
    if (!base) TN_THROW(tnXOBJException, L"No base object", TN_E_XML_NO_CONTENT);
    m_movieType = readMovieType(*base);
    m_oldMovieId = base->childInt(L"nOldMovieID");
    m_newMovieId = base->childInt(L"nNewMovieID");
    readServerParams(*base->getChildRecursive(L"src"), m_source);
    readServerParams(*base->getChildRecursive(L"dest"), m_destination);
    m_allowMixed = base->childBool(L"bAllowMixed");
}

// Six elements are required in a record: PrimaryCredentials, TransferCredentials, serverNameType,
// path, file and videoWrapper. The others may be missing and take the default given beside them,
// though plugins and essence servers that are present have required elements of their own.
void tnTransformXMLReader::readServerParams(const CXOBJ& element, SrvrParam& record) const {
    readLogin(*element.getChild(L"PrimaryCredentials"), record.PrimaryCredentials);
    readLogin(*element.getChild(L"TransferCredentials"), record.TransferCredentials);
    record.serverID = element.childIntOr(L"serverID", 0);
    // Texts longer than their fields are cut to fit by the record.
    record.serverNameType = element.childText(L"serverNameType");
    record.eSrvrType = readEnum<EServerType>(element, L"eSrvrType", kServerTypes, L"SRVR_INTERPLAY");
    record.path = element.childText(L"path");
    record.dynamicPath = element.childTextOr(L"dynamicPath");
    record.refMoviePath = element.childTextOr(L"refMoviePath");
    record.metadataSuccessPath = element.childTextOr(L"metadataSuccessPath");
    record.metadataFailurePath = element.childTextOr(L"metadataFailurePath");
    record.metadataTempPath = element.childTextOr(L"metadataTempPath");
    record.metadataOutputMode =
        lookUp(kMetadataOutputModes, element.childTextOr(L"metadataOutputMode", L"METADATAOUTPUTNOTCONFIGURED"));
    record.GenealogyOutputPath = element.childTextOr(L"GenealogyOutputPath");
    record.serverAttributes = element.childTextOr(L"serverAttributes");
    record.strAudioMatrixPath = element.childTextOr(L"strAudioMatrixPath");
    record.file = element.childText(L"file");
    record.fileUID = element.childTextOr(L"fileUID");
    // The default of -1 keeps a missing inPoint, m_Duration or srcDuration distinct from a given
    // 0. For startTimecode a missing element and a given 0 read the same.
    record.inPoint = element.childIntOr(L"inPoint", -1);
    record.m_Duration = element.childIntOr(L"m_Duration", -1);
    record.startTimecode = element.childIntOr(L"startTimecode", 0);
    record.srcDuration = element.childIntOr(L"srcDuration", -1);
    record.delMovie = element.childBoolOr(L"delMovie") ? 1 : 0;
    record.videoWrapper = readWrapper(element);
    readOutputSamplings(element, record);
    record.archivePath = element.childTextOr(L"archivePath");
    record.archiveMovie = element.childBoolOr(L"archiveMovie") ? 1 : 0;
    // Missing and unlisted differ here: without the element the type is TRANSPORT_UNKNOWN, while a
    // text outside the table, even "transport_ftp" in lower case, gives TRANSPORT_SMB.
    record.transportType =
        readEnum<ETransportType>(element, L"transportType", kTransportTypes, L"TRANSPORT_UNKNOWN", TRANSPORT_SMB);
    record.movieName = element.childTextOr(L"movieName");
    record.parentName = element.childTextOr(L"parentName");
    record.urn = element.childTextOr(L"urn");
    record.urntype = lookUp(kUrnTypes, element.childTextOr(L"urntype", L"TN_URN_UNDEF"));
    record.eExpectedFrameRate = readEnum<EFrameRate>(element, L"eExpectedFrameRate", kFrameRates, L"TN_FR_UNDEF");
    record.acceptsInPlace = element.childBoolOr(L"acceptsInPlace") ? 1 : 0;
    if (const auto plugins = element.findChild(L"plugins")) readPlugins(*plugins, record.plugins);
    record.m_ArchiveDriverHostname = element.childTextOr(L"m_ArchiveDriverHostname");
    record.m_archiveFileSystemName = element.childTextOr(L"m_archiveFileSystemName");
    if (const auto servers = element.findChild(L"m_EssenceSrvrs")) {
        CXOBJ::List items;
        servers->getChildren(L"TNServer", items);
        for (const auto& item : items) {
            // Each server is completed in a local object and appended only after readServer
            // returns, so one that throws halfway never enters the list.
            TNServer server;
            readServer(*item, server);
            record.m_EssenceSrvrs.push_back(std::move(server));
        }
    }
}

// If the second of three samplings lacks its key, the first is kept, the second and third are
// dropped and the job goes on. Only tnXOBJException is swallowed: an unsupported sampling name is
// thrown as tnException so that it passes this handler and fails the job in bind.
void tnTransformXMLReader::readOutputSamplings(const CXOBJ& element, SrvrParam& record) const {
    // The list is optional, and a sampling missing a required element ends
    // it: those read before it stay.
    try {
        CXOBJ::List items;
        // A job without the list takes the same way out: getChild throws, the handler below ends
        // the reading, and the record gets no samplings.
        element.getChild(L"possibleOutputVideoTypes")->getChildren(L"vs", items);
        for (const auto& item : items) {
            // A new object for each item keeps the attributes of one sampling out of the next, and
            // it is added only once it has been read in full.
            tnVS sampling;
            readVideoSampling(*item, sampling);
            record.possibleOutputVideoTypes.add(sampling);
        }
    } catch (const tnXOBJException&) {}
}

// Works in two stages: the job's attributes are first gathered into the sampling, then, if they
// include a configuration name, the list's entry takes their place with a few of them laid over
// it.
void tnTransformXMLReader::readVideoSampling(const CXOBJ& element, tnVS& sampling) const {
    CXOBJ::List attrs;
    element.getChildren(L"attr", attrs);
    for (const auto& attr : attrs) {
        // The system's attribute keys are all lower case.
        const std::wstring key = tnUtils::Strings::ToLower(attr->childText(L"key"));
        // The type picks which value element is read, and only that one is required: any number
        // but 0 means valint, 0 means valstr.
        if (attr->childInt(L"type") != 0) {
            sampling.set(key, attr->childInt(L"valint"));
        } else {
            sampling.set(key, attr->childText(L"valstr"));
        }
    }
    const std::wstring name = sampling.getString(keys::kConfigName, L"");
    // Without a name there is nothing to look up, and the sampling stays exactly as the job's
    // attributes describe it.
    if (name.empty()) return;
    const tnMasterCodecList::Entry* entry = m_codecs.findByConfigName(name);
    if (!entry) {
        TN_THROW(tnException,
                 L"Unsupported video sampling name " + name + L" (the names are listed in " + kOutputNamesPage + L")",
                 TN_E_INVALID_PARAMETERS);
    }
    // Works on a copy, so the job's changes do not reach the codec list, which later samplings
    // search too. Attributes of the job that are not copied below are dropped: given a name, a bit
    // rate and a further attribute, only the bit rate overrides the entry.
    tnVS named = entry->sampling;
    // In these overrides a 0 or an empty text counts as not given. A job can therefore set the
    // default flag but not clear one the entry already has, and a bit rate of 0 leaves the entry's
    // rate in place.
    if (sampling.getInt(keys::kConfigDefault, 0) != 0) named.set(keys::kConfigDefault, 1);
    if (const std::int32_t bitRate = sampling.getInt(keys::kBitRate, 0); bitRate != 0)
        named.set(keys::kBitRate, bitRate);
    if (const std::wstring chroma = sampling.getString(keys::kChromaSampling, L""); !chroma.empty()) {
        named.set(keys::kChromaSampling, chroma);
    }
    if (const std::int32_t preset = sampling.getInt(keys::kH264Preset, 0); preset != 0) {
        named.set(keys::kH264Preset, preset);
    }
    // Has to come last, since the overrides above are still read from the job's own attributes in
    // sampling.
    sampling = std::move(named);
}
