#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "StringUtilities.h"
#include "UtilValue.h"
#include "tnPath.h"

// The known server-attribute keys, one row each, in the order of their
// accessors: the accessor's name, the key, how the getter reads it and how the
// setter writes it. Getter kinds:
//   Int    tnUtils::UtilValue<int>, unset when absent
//   Int0   int, 0 when absent          Int1  int, 1 when absent
//   Flag   present                     Bool  a true value (IsTrue)
//   Text   the value, empty when absent
//   Path   a tn::Path that decides from the text whether it names a file
//   Own    a getter of its own, declared below the table
// Setter kinds: No (none), Flag (true "1", false removes), Bool ("1"/"0"),
// Int, Text, Path, Own (declared below the table).
#define TN_SERVER_ATTRIBUTE_KEYS(ROW)                                              \
    ROW(DefaultHandleValue, DEFAULT_HANDLE_VALUE, Own, No)                         \
    ROW(SeachangeFilesLocation, SEACHANGE_FILES_LOCATION, Own, No)                 \
    ROW(SeachangeNoFileExtension, SEACHANGE_NO_FILE_EXTENSION, Flag, No)           \
    ROW(NoFileExtension, NO_FILE_EXTENSION, Flag, No)                              \
    ROW(ReadBufferSize, READ_BUFFER_SIZE, Own, No)                                 \
    ROW(WriteBufferSize, WRITE_BUFFER_SIZE, Int, No)                               \
    ROW(ReadNonOverlapped, READ_NON_OVERLAPPED, Own, No)                           \
    ROW(WriteNonOverlapped, WRITE_NON_OVERLAPPED, Flag, No)                        \
    ROW(DeleteOnCompletion, DELETE_ON_COMPLETION, Flag, No)                        \
    ROW(FcpSharedStorage, FCP_SHARED_STORAGE, Flag, Flag)                          \
    ROW(PublishSeqOnly, PUBLISH_SEQ_ONLY, Bool, Bool)                              \
    ROW(MpegSeqDispExtVidFormat, MPEG_SEQ_DISP_EXT_VID_FORMAT, Own, No)            \
    ROW(MovPreset, MOV_PRESET, Own, Own)                                           \
    ROW(MxfPreset, MXF_PRESET, Own, Own)                                           \
    ROW(QtNoEssenceValidationOnParse, QT_NO_ESSENCE_VALIDATION_ON_PARSE, Own, Own) \
    ROW(ReadAsKxrIndex, READ_AS_KXR_INDEX, Bool, No)                               \
    ROW(BrowseThroughLocalPaths, BROWSE_THROUGH_LOCAL_PATHS, Flag, Flag)           \
    ROW(FailedFileLocation, FAILED_FILE_LOCATION, Path, Path)                      \
    ROW(AllowMovieReplace, ALLOW_MOVIE_REPLACE, Flag, Own)                         \
    ROW(PreventOverwrite, PREVENT_OVERWRITE, Flag, Flag)                           \
    ROW(PreFlightCheck, PRE_FLIGHT_CHECK, Bool, Bool)                              \
    ROW(ExtendedGenealogy, EXTENDED_GENEALOGY, Bool, Bool)                         \
    ROW(ForceTranscoding, FORCE_TRANSCODING, Bool, Bool)                           \
    ROW(IgnoreSubclipBounds, IGNORE_SUBCLP_BOUNDS, Own, No)                        \
    ROW(TveAltAspectRatio, TVE_ALT_ASPECT_RATIO, Bool, No)                         \
    ROW(KeepTempAaf, KEEP_TEMP_AAF, Bool, Bool)                                    \
    ROW(SequenceNoAssetReduction, SEQUENCE_NO_ASSET_REDUCTION, Bool, Bool)         \
    ROW(SequenceFullCopy, SEQUENCE_FULL_COPY, Bool, Bool)                          \
    ROW(SequenceMosk, SEQUENCE_MOSK, Bool, Bool)                                   \
    ROW(UseOmneonMovLayout, USE_OMNEON_MOV_LAYOUT, Flag, No)                       \
    ROW(UseDaletMamPlugin, USE_DALET_MAM_PLUGIN, Flag, No)                         \
    ROW(ForceUseFrameOffset, FORCE_USE_FRAME_OFFSET, Flag, No)                     \
    ROW(UseOmneonNi24, USE_OMNEON_NI24, Bool, No)                                  \
    ROW(LanvarVerification, LANVAR_VERIFICATION, Own, Own)                         \
    ROW(DeleteVerifyThreshold, DELETE_VERIFY_THRESHOLD, Int, No)                   \
    ROW(DeleteVerifyThresholdPercent, DELETE_VERIFY_THRESHOLD_PERCENT, Int, No)    \
    ROW(InterplayIndexerDelay, INTERPLAY_INDEXER_DELAY, Int, No)                   \
    ROW(UseOmneonFirstFrame, USE_OMNEON_FIRST_FRAME, Flag, No)                     \
    ROW(AvidMediaCreatingFolder, AVID_MEDIA_CREATING_FOLDER, Own, Text)            \
    ROW(BrIdGenParams, BR_IDGEN_PARAMS, Own, No)                                   \
    ROW(RelocateFileLimit, RELOCATE_FILE_LIMIT, Int, No)                           \
    ROW(SrcDolbyE, SRC_DOLBY_E, Flag, Flag)                                        \
    ROW(RelinkProxyAssets, RELINK_PROXY_ASSETS, Text, Text)                        \
    ROW(OutputMpegLayer2Audio, OUTPUT_MPEG_LAYER2_AUDIO, Own, Own)                 \
    ROW(OutputAacAudio, OUTPUT_AAC_AUDIO, Own, Own)                                \
    ROW(OutputEwcMetadata, OUTPUT_EWC_METADATA, Bool, Bool)                        \
    ROW(TranscodeJ2k, TRANSCODE_J2K, Own, Own)                                     \
    ROW(InterplayPublishActiveHours, INTERPLAY_PUBLISH_ACTIVE_HOURS, Own, Own)     \
    ROW(TveVideoIdInsert, TVE_VIDEO_ID_INSERT, Bool, Bool)                         \
    ROW(InterplayOverideVideoId, INTERPLAY_OVERIDE_VIDEO_ID, Bool, No)             \
    ROW(UseInterplayFileLookup, USE_INTERPLAY_FILE_LOOKUP, Own, No)                \
    ROW(MultirezPrefFormat, MULTIREZ_PREF_FORMAT, Text, No)                        \
    ROW(InterplayAssetFilter, INTERPLAY_ASSET_FILTER, Text, No)                    \
    ROW(UseSrcSuppliedClipname, USE_SRC_SUPPLIED_CLIPNAME, Own, No)                \
    ROW(AvidNoEwc, AVID_NO_EWC, Bool, No)                                          \
    ROW(SuppressAafSequence, SUPPRESS_AAF_SEQUENCE, Bool, No)                      \
    ROW(ReadCacheTimeout, READ_CACHE_TIMEOUT, Int0, No)                            \
    ROW(K2ReopenDelay, K2_REOPEN_DELAY, Int0, No)                                  \
    ROW(VornMetadataSource, VORN_METADATA_SOURCE, Own, No)                         \
    ROW(VornDelMetadataSrc, VORN_DEL_METADATA_SRC, Bool, No)                       \
    ROW(AudioMatrixPath, AUDIO_MATRIX_PATH, Own, No)                               \
    ROW(HighPriorityTransfer, HIGH_PRIORITY_TRANSFER, Own, No)                     \
    ROW(EncodeMpeg2OpenGop, ENCODE_MPEG2_OPEN_GOP, Bool, No)                       \
    ROW(SuppressMpeg2UserData, SUPPRESS_MPEG2_USER_DATA, Bool, No)                 \
    ROW(InterplayHeadFrame, INTERPLAY_HEAD_FRAME, Own, No)                         \
    ROW(DravlinkWsapiHostname, DRAVLINK_WSAPI_HOSTNAME, Text, Text)                \
    ROW(DravlinkWsapiPortnumber, DRAVLINK_WSAPI_PORTNUMBER, Int, Int)              \
    ROW(DravlinkWsapiPassword, DRAVLINK_WSAPI_PASSWORD, Text, Text)                \
    ROW(MxfClosedHeader, MXF_CLOSED_HEADER, Bool, No)                              \
    ROW(AvidMediaHost, AVID_MEDIA_HOST, Text, No)                                  \
    ROW(OutputAudioOnly, OUTPUT_AUDIO_ONLY, Own, No)                               \
    ROW(DisallowCopyTransfer, DISALLOW_COPY_TRANSFER, Bool, Bool)                  \
    ROW(MaxSimParsers, MAX_SIM_PARSERS, Int0, No)                                  \
    ROW(TextOverlayFont, TEXT_OVERLAY_FONT, Text, No)                              \
    ROW(TextOverlayAnchor, TEXT_OVERLAY_ANCHOR, Text, No)                          \
    ROW(TextOverlayLines, TEXT_OVERLAY_LINES, Text, No)                            \
    ROW(TricasterAdd20db, TRICASTER_ADD_20DB, Bool, No)                            \
    ROW(NotRealNexio, NOT_REAL_NEXIO, Bool, No)                                    \
    ROW(DiscardDataTracks, DISCARD_DATA_TRACKS, Bool, No)                          \
    ROW(CreateAvidProxy, CREATE_AVID_PROXY, Bool, Bool)                            \
    ROW(S3VirtualHost, S3_VIRTUAL_HOST, Bool, No)                                  \
    ROW(S3PurgeFailedUploads, S3_PURGE_FAILED_UPLOADS, Int1, No)                   \
    ROW(S3SessionToken, S3_SESSION_TOKEN, Text, No)                                \
    ROW(PurgeStaleDestMovies, PURGE_STALE_DEST_MOVIES, Int0, Int)                  \
    ROW(PurgeStaleMoviesTime, PURGE_STALE_MOVIES_TIME, Own, Int)                   \
    ROW(S3ProxyHost, S3_PROXY_HOST, Own, No)                                       \
    ROW(S3ProxyPort, S3_PROXY_PORT, Own, No)                                       \
    ROW(S3ProxyUser, S3_PROXY_USER, Own, No)                                       \
    ROW(S3ProxyPass, S3_PROXY_PASS, Own, No)                                       \
    ROW(S3Region, S3_REGION, Own, No)                                              \
    ROW(S3CertThumb, S3_CERT_THUMB, Text, No)                                      \
    ROW(S3Fragments, S3_FRAGMENTS, Int, No)                                        \
    ROW(KxrHollinApiHost, KXR_HOLLIN_API_HOST, Text, Text)                         \
    ROW(KxrHollinApiPort, KXR_HOLLIN_API_PORT, Int, Int)                           \
    ROW(KxrHollinApiUser, KXR_HOLLIN_API_USER, Text, Text)                         \
    ROW(KxrHollinApiPass, KXR_HOLLIN_API_PASS, Text, Text)                         \
    ROW(KxrHollinApiThumb, KXR_HOLLIN_API_THUMB, Text, Text)                       \
    ROW(UseLockFiles, USE_LOCK_FILES, Bool, Bool)                                  \
    ROW(KeepSrcAudioLayout, KEEP_SRC_AUDIO_LAYOUT, Flag, Own)                      \
    ROW(KxrGreywellEssenceSrvr, KXR_GREYWELL_ESSENCE_SRVR, Flag, Own)              \
    ROW(NoPartTranscode, NO_PART_TRANSCODE, Bool, Bool)                            \
    ROW(SuppressMxfName, SUPPRESS_MXF_NAME, Bool, No)                              \
    ROW(InterplaySuccess, INTERPLAY_SUCCESS, Text, No)                             \
    ROW(InterplayFailure, INTERPLAY_FAILURE, Text, No)                             \
    ROW(AvidReservedIndex, AVID_RESERVED_INDEX, Own, No)                           \
    ROW(EricssonScheduall, ERICSSON_SCHEDUALL, Bool, No)                           \
    ROW(EricssonMd5, ERICSSON_MD5, Text, No)                                       \
    ROW(AwsS3Encrypt, AWS_S3_ENCRYPT, Text, No)                                    \
    ROW(FlSamTemplate, FL_SAM_TEMPLATE, Text, No)                                  \
    ROW(IplayMetadataCapTemplate, IPLAY_METADATA_CAP_TEMPLATE, Text, No)           \
    ROW(NoMxfHeadBuf, NO_MXF_HEAD_BUF, Bool, No)                                   \
    ROW(KxrIndex, KXR_INDEX_, Text, No)                                            \
    ROW(KxrOut, KXR_OUT_, Text, No)                                                \
    ROW(TrimClips, TRIM_CLIPS, Own, No)                                            \
    ROW(NexioBrowseTimeout, NEXIO_BROWSE_TIMEOUT, Int0, No)                        \
    ROW(ProxyHiresWs, PROXY_HIRES_WS, Text, No)                                    \
    ROW(ValidExtList, VALID_EXT_LIST, Text, No)                                    \
    ROW(AviWavNameRoot, AVI_WAV_NAME_ROOT, Own, No)                                \
    ROW(WavChanNumPos, WAV_CHAN_NUM_POS, Own, No)

// Keys holding credentials: a key whose lower-cased name contains one of these
// words never has its value logged (S3_PROXY_PASS, S3_SESSION_TOKEN, ...).
inline constexpr const wchar_t* kServerAttributeSecretWords[] = {
    L"pass", L"token", L"secret", L"credential", L"access_key", L"accesskey", L"private_key", L"api_key", L"apikey",
};

// A server's settings text: pairs "key=value;", where a backslash makes the next
// character literal. Keys are exact and case-sensitive; the first pair of a key
// wins. Lookups log what they find, except the values of credentials.
class ServerAttributes {
public:
    struct Keys {
#define TN_SERVER_ATTRIBUTE_KEY_NAME(name, key, getKind, setKind) static constexpr const wchar_t* key = L"" #key;
        TN_SERVER_ATTRIBUTE_KEYS(TN_SERVER_ATTRIBUTE_KEY_NAME)
#undef TN_SERVER_ATTRIBUTE_KEY_NAME
    };

    explicit ServerAttributes(const wchar_t* text = nullptr);
    explicit ServerAttributes(const std::wstring& text);
    // The same pairs; the copy's walk starts at its first pair.
    ServerAttributes(const ServerAttributes& other);
    ServerAttributes& operator=(const ServerAttributes& other);

    // Drops all pairs, then reads the text. Malformed pairs are logged and skipped.
    void Parse(const std::wstring& text);
    // False, with a log line, for an empty key or value or a key already present.
    bool InsertPair(const std::wstring& key, const std::wstring& value);
    // False, with an info line, when the key is absent.
    bool DeletePair(const std::wstring& key);
    // Exact lookup; value is left alone when the key is missing.
    bool GetValue(const std::wstring& key, std::wstring& value) const;

    // The pairs written back as a text, in key order and escaped, so parsing
    // it gives the same pairs. An empty set gives an empty text.
    std::wstring ToString() const;
    // The pair at the walk's position, which then moves on; past the last pair
    // false, and the walk starts again. Every insert and delete restarts it.
    bool GetNextPair(std::wstring& key, std::wstring& value);
    std::size_t GetCount() const { return m_pairs.size(); }

    // A backslash before every "=", ";" and "\".
    static std::wstring EscapeText(const std::wstring& text);

    // Lookups on an attribute text; a missing key gives false, empty or unset.
    static bool Contains(const std::wstring& text, const std::wstring& key);
    static std::wstring GetStringValue(const std::wstring& text, const std::wstring& key);
    static tnUtils::UtilValue<int> GetIntValue(const std::wstring& text, const std::wstring& key);
    static int GetIntValue(const std::wstring& text, const std::wstring& key, int absent);
    static bool IsTrue(const std::wstring& value);
    static bool GetBoolValue(const std::wstring& text, const std::wstring& key);

    // Edits of an attribute text. Each rewrites the whole text from its parsed
    // pairs (key order, escaped, incomplete pairs and repeated keys gone),
    // except RemoveKey of an absent key, which leaves it as it is. An empty
    // value is refused with a log line, which leaves the key absent.
    static void SetValue(std::wstring& text, const std::wstring& key, const std::wstring& value);
    // Signed decimal, so a negative number reads back as itself.
    static void SetIntValue(std::wstring& text, const std::wstring& key, int value);
    static void SetBoolValue(std::wstring& text, const std::wstring& key, bool value);
    static void RemoveKey(std::wstring& text, const std::wstring& key);

    // ---- Typed accessors of the rows above ----------------------------------
#define TN_SERVER_ATTRIBUTE_GETTER_Int(name, key) \
    static tnUtils::UtilValue<int> Get##name(const std::wstring& text) { return GetIntValue(text, Keys::key); }
#define TN_SERVER_ATTRIBUTE_GETTER_Int0(name, key) \
    static int Get##name(const std::wstring& text) { return GetIntValue(text, Keys::key, 0); }
#define TN_SERVER_ATTRIBUTE_GETTER_Int1(name, key) \
    static int Get##name(const std::wstring& text) { return GetIntValue(text, Keys::key, 1); }
#define TN_SERVER_ATTRIBUTE_GETTER_Flag(name, key) \
    static bool Get##name(const std::wstring& text) { return Contains(text, Keys::key); }
#define TN_SERVER_ATTRIBUTE_GETTER_Bool(name, key) \
    static bool Get##name(const std::wstring& text) { return GetBoolValue(text, Keys::key); }
#define TN_SERVER_ATTRIBUTE_GETTER_Text(name, key) \
    static std::wstring Get##name(const std::wstring& text) { return GetStringValue(text, Keys::key); }
#define TN_SERVER_ATTRIBUTE_GETTER_Path(name, key)                         \
    static tn::Path Get##name(const std::wstring& text) {                  \
        return tn::Path(GetStringValue(text, Keys::key), tn::Path::eAuto); \
    }
#define TN_SERVER_ATTRIBUTE_GETTER_Own(name, key)
#define TN_SERVER_ATTRIBUTE_SETTER_No(name, key)
#define TN_SERVER_ATTRIBUTE_SETTER_Own(name, key)
#define TN_SERVER_ATTRIBUTE_SETTER_Flag(name, key) \
    static void Set##name(std::wstring& text, bool on) { SetFlag(text, Keys::key, on, L"1"); }
#define TN_SERVER_ATTRIBUTE_SETTER_Bool(name, key) \
    static void Set##name(std::wstring& text, bool on) { SetBoolValue(text, Keys::key, on); }
#define TN_SERVER_ATTRIBUTE_SETTER_Int(name, key) \
    static void Set##name(std::wstring& text, int value) { SetIntValue(text, Keys::key, value); }
#define TN_SERVER_ATTRIBUTE_SETTER_Text(name, key) \
    static void Set##name(std::wstring& text, const std::wstring& value) { SetValue(text, Keys::key, value); }
#define TN_SERVER_ATTRIBUTE_SETTER_Path(name, key) \
    static void Set##name(std::wstring& text, const tn::Path& path) { SetValue(text, Keys::key, path.str()); }
#define TN_SERVER_ATTRIBUTE_ACCESSORS(name, key, getKind, setKind) \
    TN_SERVER_ATTRIBUTE_GETTER_##getKind(name, key) TN_SERVER_ATTRIBUTE_SETTER_##setKind(name, key)
    TN_SERVER_ATTRIBUTE_KEYS(TN_SERVER_ATTRIBUTE_ACCESSORS)
#undef TN_SERVER_ATTRIBUTE_ACCESSORS
#undef TN_SERVER_ATTRIBUTE_GETTER_Int
#undef TN_SERVER_ATTRIBUTE_GETTER_Int0
#undef TN_SERVER_ATTRIBUTE_GETTER_Int1
#undef TN_SERVER_ATTRIBUTE_GETTER_Flag
#undef TN_SERVER_ATTRIBUTE_GETTER_Bool
#undef TN_SERVER_ATTRIBUTE_GETTER_Text
#undef TN_SERVER_ATTRIBUTE_GETTER_Path
#undef TN_SERVER_ATTRIBUTE_GETTER_Own
#undef TN_SERVER_ATTRIBUTE_SETTER_No
#undef TN_SERVER_ATTRIBUTE_SETTER_Own
#undef TN_SERVER_ATTRIBUTE_SETTER_Flag
#undef TN_SERVER_ATTRIBUTE_SETTER_Bool
#undef TN_SERVER_ATTRIBUTE_SETTER_Int
#undef TN_SERVER_ATTRIBUTE_SETTER_Text
#undef TN_SERVER_ATTRIBUTE_SETTER_Path

    // ---- Accessors with rules of their own ----------------------------------
    // The value taken as an unsigned 16-bit number; unset when absent.
    static tnUtils::UtilValue<std::uint16_t> GetDefaultHandleValue(const std::wstring& text);
    // "\AllDevices\" when absent or empty.
    static std::wstring GetSeachangeFilesLocation(const std::wstring& text);
    // In kilobytes; a set value is logged.
    static tnUtils::UtilValue<int> GetReadBufferSize(const std::wstring& text);
    // A flag; logged when present.
    static bool GetReadNonOverlapped(const std::wstring& text);
    // "COMP..." 0, "PAL" 1, "NTSC" 2, in any case; anything else -1.
    static int GetMpegSeqDispExtVidFormat(const std::wstring& text);
    // The preset tables: 0 none, 1 "XDCAM" (and, for QuickTime, 2
    // "AVID_IMX_CODEC"), matched in any case. Setting 0 removes the key;
    // setting a number the table lacks changes nothing.
    static int GetMovPreset(const std::wstring& text);
    static int GetMxfPreset(const std::wstring& text);
    static void SetMovPreset(std::wstring& text, int preset);
    static void SetMxfPreset(std::wstring& text, int preset);
    // Whether a QuickTime movie's essence is validated while it is parsed:
    // true unless the key is present. Setting true removes the key.
    static bool GetQtNoEssenceValidationOnParse(const std::wstring& text);
    static void SetQtNoEssenceValidationOnParse(std::wstring& text, bool validate);
    // ALLOW_MOVIE_REPLACE: the replaced movie's media are deleted unless the
    // value is exactly "NoDelMedia".
    static bool serverOptionDeletesReplacedMedia(const std::wstring& text);
    static void SetAllowMovieReplace(std::wstring& text, bool allow, bool keepMedia);
    // Empty or "none" 0, "all" 1, "begin" 2, "end" 3, in any case; else 0.
    static int GetIgnoreSubclipBounds(const std::wstring& text);
    // "LOW" 1, "HIGH" 2, in any case; anything else 0.
    static int GetLanvarVerification(const std::wstring& text);
    static void SetLanvarVerification(std::wstring& text, int level);
    static int LevelFromText(const std::wstring& value);
    static std::wstring LevelToText(int level);
    // A non-empty value always ends with "\".
    static std::wstring GetAvidMediaCreatingFolder(const std::wstring& text);
    // Appends the prefix (two letters), M, D or T, and M, S or T found in the
    // upper-cased value; a value without them is logged and adds nothing.
    static void GetBrIdGenParams(const std::wstring& text, std::list<std::wstring>& params);
    // A true value or "stereo" 1, "all" 2, "off" or empty 0; anything else 0
    // with a warning. The setter writes "stereo", "all" or "off".
    static int GetOutputMpegLayer2Audio(const std::wstring& text);
    static void SetOutputMpegLayer2Audio(std::wstring& text, int mode);
    // OUTPUT_AAC_AUDIO: 0 missing, 2 a true value, 1 any other value. The
    // setter writes "no" for 1, "yes" for 2 and removes the key otherwise.
    static int GetOutputAacAudio(const std::wstring& text);
    static void SetOutputAacAudio(std::wstring& text, int mode);
    // "transcode" or "yes" 1, "copy" or "no" 2, in any case; else 0. The
    // setter removes the key for 0 and ignores numbers other than 0 to 2.
    static int GetTranscodeJ2k(const std::wstring& text);
    static void SetTranscodeJ2k(std::wstring& text, int mode);
    // "hh:mm-hh:mm" in minutes after midnight; the end may lie before the
    // start. False, 0 and 0, with a log line, when absent or malformed.
    static bool GetInterplayPublishActiveHours(const std::wstring& text, int& startMinutes, int& endMinutes);
    static void SetInterplayPublishActiveHours(std::wstring& text, int startMinutes, int endMinutes);
    // A true value 1, "2" 2, else 0.
    static int GetUseInterplayFileLookup(const std::wstring& text);
    // A true value 0, "renamefile" in any case 2, else (absent too) 1.
    static int GetUseSrcSuppliedClipname(const std::wstring& text);
    // The value into out; whether it is non-empty.
    static bool GetVornMetadataSource(const std::wstring& text, std::wstring& source);
    static bool GetAudioMatrixPath(const std::wstring& text, std::wstring& path);
    // Bit 0: the value holds "source", bit 1: "destination", in any case.
    static int GetHighPriorityTransfer(const std::wstring& text);
    // A number above 0, else -1; a value with other characters than digits
    // and "-" is logged as a warning.
    static int GetInterplayHeadFrame(const std::wstring& text);
    // OUTPUT_AUDIO_ONLY: 1 a true value, 0 "not_allowed" in any case, 2 otherwise.
    static int GetOutputAudioOnly(const std::wstring& text);
    // The hour 0 to 23 at which stale movies are purged; 2 otherwise.
    static int GetPurgeStaleMoviesTime(const std::wstring& text);
    // The proxy of the object store: host, port (0 when unset), user, password.
    static void GetS3Proxy(const std::wstring& text, std::wstring& host, std::uint16_t& port, std::wstring& user,
                           std::wstring& password);
    // "no-region" when absent or empty.
    static std::wstring GetS3Region(const std::wstring& text);
    // KEEP_SRC_AUDIO_LAYOUT: "yes" when on, removed when off.
    static void SetKeepSrcAudioLayout(std::wstring& text, bool keep);
    // KXR_GREYWELL_ESSENCE_SRVR: marks the server with "yes".
    static void SetKxrGreywellEssenceSrvr(std::wstring& text);
    // 4 when absent or empty; else the number at the start of the value.
    static int GetAvidReservedIndex(const std::wstring& text);
    // "first,last" (decimal digits only): true and both numbers; otherwise
    // false and the outputs untouched.
    static bool GetTrimClips(const std::wstring& text, int& first, int& last);
    // The number at the start of the value as a 16-bit number ("%hd"); 0 when
    // absent or not a number.
    static int GetAviWavNameRoot(const std::wstring& text);
    // "position,length" as two 16-bit numbers ("%hd,%hd"); each 0 when absent
    // or not there.
    static void GetWavChanNumPos(const std::wstring& text, int& position, int& length);

private:
    using Pairs = std::map<std::wstring, std::wstring, tnUtils::Strings::Utf16Less>;

    static bool IsSecretKey(const std::wstring& key);
    static void SetFlag(std::wstring& text, const std::wstring& key, bool on, const wchar_t* onValue);

    Pairs m_pairs;
    Pairs::const_iterator m_next = m_pairs.begin();
};
