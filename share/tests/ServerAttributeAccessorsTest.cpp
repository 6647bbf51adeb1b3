/*
 * Checks the typed accessors over a server's attribute text, a run of KEY=value; pairs. The macro
 * table TN_SERVER_ATTRIBUTE_KEYS is expanded twice: once to compare its keys with a written-out
 * list, and once to run, for each row, the check helpers named by its getter and setter kinds.
 * Rows with readings or writings of their own expand to nothing there, and the case tables further
 * down take up such accessors. Several tests also capture the log, to pin its messages and to show
 * that passwords and tokens stay out of it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "ServerAttributes.h"

using halvex::test::CapturedLog;
using SA = ServerAttributes;

namespace {

// Log lines and failure messages are narrow text, so wide keys and values pass through here first.
std::string narrow(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }

// WAV_CHAN_NUM_POS as one number: position * 100 + length.
int chanNumPos(const std::wstring& text) {
    // Both outputs start at -1, so a getter that left them alone would give -101 and not the 0
    // expected for an absent key.
    int position = -1;
    int length = -1;
    ServerAttributes::GetWavChanNumPos(text, position, length);
    return position * 100 + length;
}

// The value goes in as it is. A caller whose value holds a semicolon or a backslash must escape it
// first, or the pair reads differently.
std::wstring pair(const std::wstring& key, const std::wstring& value) { return key + L"=" + value + L";"; }

// ---- Rows read and written by their kind alone ---------------------------------

void checkInt(const std::wstring& key, const std::function<tnUtils::UtilValue<int>(const std::wstring&)>& get) {
    SCOPED_TRACE(narrow(key));
    // This kind has no default: an absent key gives an unset value, which a caller can tell from a
    // written 0.
    EXPECT_FALSE(get(L"OTHER=1;").isSet());
    EXPECT_EQ(get(pair(key, L"42")).get(), 42);
    // Leading blanks and a sign are accepted and reading stops at the first character that is no
    // digit, so " -3x" gives -3 and a text without digits gives 0.
    EXPECT_EQ(get(pair(key, L" -3x")).get(), -3);
    EXPECT_EQ(get(pair(key, L"x")).get(), 0);
}

// For rows that return a plain int, where absent is the value the getter must give when the key is
// missing.
void checkIntWithDefault(const std::wstring& key, const std::function<int(const std::wstring&)>& get, int absent) {
    SCOPED_TRACE(narrow(key));
    EXPECT_EQ(get(L"OTHER=1;"), absent);
    EXPECT_EQ(get(pair(key, L"7")), 7);
    // A written 0 must win over the default, which shows only in rows whose default is not 0.
    EXPECT_EQ(get(pair(key, L"0")), 0);
}

// A flag is read by the presence of its key alone, so its value, even a plain no, has no
// influence.
void checkFlag(const std::wstring& key, const std::function<bool(const std::wstring&)>& get) {
    SCOPED_TRACE(narrow(key));
    EXPECT_FALSE(get(L"OTHER=1;"));
    EXPECT_TRUE(get(pair(key, L"no")));  // present is enough
}

void checkBool(const std::wstring& key, const std::function<bool(const std::wstring&)>& get) {
    SCOPED_TRACE(narrow(key));
    EXPECT_FALSE(get(L"OTHER=1;"));
    EXPECT_TRUE(get(pair(key, L"Yes")));
    EXPECT_TRUE(get(pair(key, L"TRUE")));
    EXPECT_TRUE(get(pair(key, L"1")));
    EXPECT_FALSE(get(pair(key, L"no")));
    // Unlike a flag, a bool is judged by its word: yes, true and 1 count in either case, and other
    // words, on among them, are false.
    EXPECT_FALSE(get(pair(key, L"on")));
}

void checkText(const std::wstring& key, const std::function<std::wstring(const std::wstring&)>& get) {
    SCOPED_TRACE(narrow(key));
    EXPECT_EQ(get(L"OTHER=1;"), L"");
    // The backslash keeps the semicolon inside the value; without it the value would end after a.
    EXPECT_EQ(get(pair(key, LR"(a\;b)")), L"a;b");
}

void checkPath(const std::wstring& key, const std::function<tn::Path(const std::wstring&)>& get) {
    SCOPED_TRACE(narrow(key));
    EXPECT_TRUE(get(L"OTHER=1;").empty());
    // Attribute text escapes each backslash with another, so the doubled ones in this raw string
    // are halved on reading and give \\srv\failed\.
    EXPECT_EQ(get(pair(key, LR"(\\\\srv\\failed\\)")).str(), LR"(\\srv\failed\)");
    const tn::Path file = get(pair(key, LR"(D:\\failed\\clip.xml)"));
    EXPECT_EQ(file.str(), LR"(D:\failed\clip.xml)");
    EXPECT_EQ(file.components().fileName(), L"clip.xml");
}

void checkFlagSetter(const std::wstring& key, const std::function<void(std::wstring&, bool)>& set) {
    SCOPED_TRACE(narrow(key));
    // The foreign pair A=1 has to survive both calls, which shows that clearing a flag touches
    // only its own key.
    std::wstring text = L"A=1;";
    set(text, true);
    EXPECT_EQ(SA::GetStringValue(text, key), L"1");
    set(text, false);
    // Clearing must remove the key. Writing 0 would not do, since a flag that is present reads as
    // true whatever its value.
    EXPECT_EQ(text, L"A=1;");
}

void checkBoolSetter(const std::wstring& key, const std::function<void(std::wstring&, bool)>& set) {
    SCOPED_TRACE(narrow(key));
    std::wstring text;
    set(text, true);
    EXPECT_EQ(text, pair(key, L"1"));
    set(text, false);
    // A bool keeps its key and stores 0 when false, so an explicit no stays distinct from a
    // missing key. The comparison with the whole text also shows that the second call replaced the
    // first value and did not add a second pair.
    EXPECT_EQ(text, pair(key, L"0"));
}

void checkIntSetter(const std::wstring& key, const std::function<void(std::wstring&, int)>& set) {
    SCOPED_TRACE(narrow(key));
    std::wstring text;
    set(text, -5);
    EXPECT_EQ(SA::GetIntValue(text, key).get(), -5);
    set(text, 8080);
    // The new number replaces the -5, as the text must hold this one pair and nothing else.
    EXPECT_EQ(text, pair(key, L"8080"));
}

void checkTextSetter(const std::wstring& key, const std::function<void(std::wstring&, const std::wstring&)>& set) {
    SCOPED_TRACE(narrow(key));
    std::wstring text;
    set(text, L"a=b;c");
    // The value contains both separators of the format, so it comes back whole only if the setter
    // escapes it and the getter undoes that.
    EXPECT_EQ(SA::GetStringValue(text, key), L"a=b;c");
    set(text, L"");
    // An empty text removes the key and leaves no empty pair behind.
    EXPECT_FALSE(SA::Contains(text, key));
}

void checkPathSetter(const std::wstring& key, const std::function<void(std::wstring&, const tn::Path&)>& set) {
    SCOPED_TRACE(narrow(key));
    std::wstring text;
    set(text, tn::Path(L"\\\\srv\\share\\failed", tn::Path::eFolder));
    // The path is stored as text, and reading it as a plain string gives the same backslashes
    // back, with none added at the end.
    EXPECT_EQ(SA::GetStringValue(text, key), L"\\\\srv\\share\\failed");
}

}  // namespace

TEST(ServerAttributeAccessors, TheKeysAreTheKnownOnesInOrder) {
    // The list is written out and not taken from the macro table, so a key that is dropped, moved
    // or respelt there makes the comparison fail. That holds for odd spellings such as
    // INTERPLAY_OVERIDE_VIDEO_ID too: they are the keys as read from the text.
    const std::vector<std::wstring> known = {
        L"DEFAULT_HANDLE_VALUE",
        L"SEACHANGE_FILES_LOCATION",
        L"SEACHANGE_NO_FILE_EXTENSION",
        L"NO_FILE_EXTENSION",
        L"READ_BUFFER_SIZE",
        L"WRITE_BUFFER_SIZE",
        L"READ_NON_OVERLAPPED",
        L"WRITE_NON_OVERLAPPED",
        L"DELETE_ON_COMPLETION",
        L"FCP_SHARED_STORAGE",
        L"PUBLISH_SEQ_ONLY",
        L"MPEG_SEQ_DISP_EXT_VID_FORMAT",
        L"MOV_PRESET",
        L"MXF_PRESET",
        L"QT_NO_ESSENCE_VALIDATION_ON_PARSE",
        L"READ_AS_KXR_INDEX",
        L"BROWSE_THROUGH_LOCAL_PATHS",
        L"FAILED_FILE_LOCATION",
        L"ALLOW_MOVIE_REPLACE",
        L"PREVENT_OVERWRITE",
        L"PRE_FLIGHT_CHECK",
        L"EXTENDED_GENEALOGY",
        L"FORCE_TRANSCODING",
        L"IGNORE_SUBCLP_BOUNDS",
        L"TVE_ALT_ASPECT_RATIO",
        L"KEEP_TEMP_AAF",
        L"SEQUENCE_NO_ASSET_REDUCTION",
        L"SEQUENCE_FULL_COPY",
        L"SEQUENCE_MOSK",
        L"USE_OMNEON_MOV_LAYOUT",
        L"USE_DALET_MAM_PLUGIN",
        L"FORCE_USE_FRAME_OFFSET",
        L"USE_OMNEON_NI24",
        L"LANVAR_VERIFICATION",
        L"DELETE_VERIFY_THRESHOLD",
        L"DELETE_VERIFY_THRESHOLD_PERCENT",
        L"INTERPLAY_INDEXER_DELAY",
        L"USE_OMNEON_FIRST_FRAME",
        L"AVID_MEDIA_CREATING_FOLDER",
        L"BR_IDGEN_PARAMS",
        L"RELOCATE_FILE_LIMIT",
        L"SRC_DOLBY_E",
        L"RELINK_PROXY_ASSETS",
        L"OUTPUT_MPEG_LAYER2_AUDIO",
        L"OUTPUT_AAC_AUDIO",
        L"OUTPUT_EWC_METADATA",
        L"TRANSCODE_J2K",
        L"INTERPLAY_PUBLISH_ACTIVE_HOURS",
        L"TVE_VIDEO_ID_INSERT",
        L"INTERPLAY_OVERIDE_VIDEO_ID",
        L"USE_INTERPLAY_FILE_LOOKUP",
        L"MULTIREZ_PREF_FORMAT",
        L"INTERPLAY_ASSET_FILTER",
        L"USE_SRC_SUPPLIED_CLIPNAME",
        L"AVID_NO_EWC",
        L"SUPPRESS_AAF_SEQUENCE",
        L"READ_CACHE_TIMEOUT",
        L"K2_REOPEN_DELAY",
        L"VORN_METADATA_SOURCE",
        L"VORN_DEL_METADATA_SRC",
        L"AUDIO_MATRIX_PATH",
        L"HIGH_PRIORITY_TRANSFER",
        L"ENCODE_MPEG2_OPEN_GOP",
        L"SUPPRESS_MPEG2_USER_DATA",
        L"INTERPLAY_HEAD_FRAME",
        L"DRAVLINK_WSAPI_HOSTNAME",
        L"DRAVLINK_WSAPI_PORTNUMBER",
        L"DRAVLINK_WSAPI_PASSWORD",
        L"MXF_CLOSED_HEADER",
        L"AVID_MEDIA_HOST",
        L"OUTPUT_AUDIO_ONLY",
        L"DISALLOW_COPY_TRANSFER",
        L"MAX_SIM_PARSERS",
        L"TEXT_OVERLAY_FONT",
        L"TEXT_OVERLAY_ANCHOR",
        L"TEXT_OVERLAY_LINES",
        L"TRICASTER_ADD_20DB",
        L"NOT_REAL_NEXIO",
        L"DISCARD_DATA_TRACKS",
        L"CREATE_AVID_PROXY",
        L"S3_VIRTUAL_HOST",
        L"S3_PURGE_FAILED_UPLOADS",
        L"S3_SESSION_TOKEN",
        L"PURGE_STALE_DEST_MOVIES",
        L"PURGE_STALE_MOVIES_TIME",
        L"S3_PROXY_HOST",
        L"S3_PROXY_PORT",
        L"S3_PROXY_USER",
        L"S3_PROXY_PASS",
        L"S3_REGION",
        L"S3_CERT_THUMB",
        L"S3_FRAGMENTS",
        L"KXR_HOLLIN_API_HOST",
        L"KXR_HOLLIN_API_PORT",
        L"KXR_HOLLIN_API_USER",
        L"KXR_HOLLIN_API_PASS",
        L"KXR_HOLLIN_API_THUMB",
        L"USE_LOCK_FILES",
        L"KEEP_SRC_AUDIO_LAYOUT",
        L"KXR_GREYWELL_ESSENCE_SRVR",
        L"NO_PART_TRANSCODE",
        L"SUPPRESS_MXF_NAME",
        L"INTERPLAY_SUCCESS",
        L"INTERPLAY_FAILURE",
        L"AVID_RESERVED_INDEX",
        L"ERICSSON_SCHEDUALL",
        L"ERICSSON_MD5",
        L"AWS_S3_ENCRYPT",
        L"FL_SAM_TEMPLATE",
        L"IPLAY_METADATA_CAP_TEMPLATE",
        L"NO_MXF_HEAD_BUF",
        L"KXR_INDEX_",
        L"KXR_OUT_",
        L"TRIM_CLIPS",
        L"NEXIO_BROWSE_TIMEOUT",
        L"PROXY_HIRES_WS",
        L"VALID_EXT_LIST",
        L"AVI_WAV_NAME_ROOT",
        L"WAV_CHAN_NUM_POS",
    };
    // The vectors are compared element by element, so a new key has to go into the list above at
    // the same place as in the table, and the count below has to rise with it.
    std::vector<std::wstring> rows;
// Uses only the key of each row; the macro still takes all four arguments because the table passes
// them.
#define TN_TEST_ROW_KEY(name, key, getKind, setKind) rows.push_back(SA::Keys::key);
    // No semicolon follows, as each expanded row brings its own.
    TN_SERVER_ATTRIBUTE_KEYS(TN_TEST_ROW_KEY)
#undef TN_TEST_ROW_KEY
    EXPECT_EQ(known.size(), 119u);
    EXPECT_EQ(rows, known);
}

TEST(ServerAttributeAccessors, EveryPlainRowReadsAndWritesByItsKind) {
// One macro for each kind word of the table. A row with a kind that has no macro here does not
// compile, so a new kind needs a check helper and a line in this block. The accessor is passed by
// name to a std::function, so it must be a single function and not a set of overloads.
#define TN_TEST_GET_Int(name, key) checkInt(SA::Keys::key, SA::Get##name);
#define TN_TEST_GET_Int0(name, key) checkIntWithDefault(SA::Keys::key, SA::Get##name, 0);
// Int0 and Int1 share one helper and differ in the default expected for a missing key.
#define TN_TEST_GET_Int1(name, key) checkIntWithDefault(SA::Keys::key, SA::Get##name, 1);
#define TN_TEST_GET_Flag(name, key) checkFlag(SA::Keys::key, SA::Get##name);
#define TN_TEST_GET_Bool(name, key) checkBool(SA::Keys::key, SA::Get##name);
#define TN_TEST_GET_Text(name, key) checkText(SA::Keys::key, SA::Get##name);
#define TN_TEST_GET_Path(name, key) checkPath(SA::Keys::key, SA::Get##name);
// Kinds that expand to nothing: such a row passes this test unchecked on that side and needs a
// case of its own in another test.
#define TN_TEST_GET_Own(name, key)
#define TN_TEST_SET_No(name, key)
#define TN_TEST_SET_Own(name, key)
#define TN_TEST_SET_Flag(name, key) checkFlagSetter(SA::Keys::key, SA::Set##name);
#define TN_TEST_SET_Bool(name, key) checkBoolSetter(SA::Keys::key, SA::Set##name);
#define TN_TEST_SET_Int(name, key) checkIntSetter(SA::Keys::key, SA::Set##name);
#define TN_TEST_SET_Text(name, key) checkTextSetter(SA::Keys::key, SA::Set##name);
#define TN_TEST_SET_Path(name, key) checkPathSetter(SA::Keys::key, SA::Set##name);
// The kind word is pasted onto the macro name, so a row of kinds Bool and Bool becomes a checkBool
// call followed by a checkBoolSetter call, while Int and No give checkInt alone.
#define TN_TEST_ROW(name, key, getKind, setKind) TN_TEST_GET_##getKind(name, key) TN_TEST_SET_##setKind(name, key)
    TN_SERVER_ATTRIBUTE_KEYS(TN_TEST_ROW)
#undef TN_TEST_ROW
}

// The numeric rows have rules of their own. INTERPLAY_HEAD_FRAME gives -1 for 0 or less and stops
// at INT_MAX for a number too large. PURGE_STALE_MOVIES_TIME accepts 0 to 23 and otherwise falls
// back to 2. AVID_RESERVED_INDEX gives 4 when missing but 0 for a word. AVI_WAV_NAME_ROOT wraps at
// 16 bits: 65543 is 65536 + 7 and reads as 7. WAV_CHAN_NUM_POS takes a blank after its comma, and
// gives 0 for both numbers when the first is missing.
TEST(ServerAttributeAccessors, EnumerationsAndSpecialReadings) {
    struct Case {
        const wchar_t* text;
        // A plain function pointer, so a row can name its getter directly. Getters that return a
        // bool or an optional value, or fill outputs, are wrapped in lambdas without captures,
        // which convert to this type.
        int (*read)(const std::wstring&);
        int want;
    };
    // Words are matched without regard to case and as a whole, so XDCAM2 and PALX fall back, but
    // there are exceptions. Comp is enough for component while COM is not. HIGH_PRIORITY_TRANSFER
    // looks for its words anywhere in the value and adds 1 for source and 2 for destination, so
    // both give 3. NoDelMedia must match in case: nodelmedia still deletes the replaced media. The
    // fallback also differs by getter: USE_SRC_SUPPLIED_CLIPNAME gives 1 when missing or no, and 0
    // for true.
    const Case cases[] = {
        {L"MOV_PRESET=xdcam;", SA::GetMovPreset, 1},
        {L"MOV_PRESET=avid_imx_codec;", SA::GetMovPreset, 2},
        {L"MOV_PRESET=XDCAM2;", SA::GetMovPreset, 0},
        {L"", SA::GetMovPreset, 0},
        {L"MXF_PRESET=Xdcam;", SA::GetMxfPreset, 1},
        {L"MXF_PRESET=AVID_IMX_CODEC;", SA::GetMxfPreset, 0},
        {L"MXF_PRESET=OP1A-SPINE;", SA::GetMxfPreset, 0},
        {L"MPEG_SEQ_DISP_EXT_VID_FORMAT=Component;", SA::GetMpegSeqDispExtVidFormat, 0},
        {L"MPEG_SEQ_DISP_EXT_VID_FORMAT=comp;", SA::GetMpegSeqDispExtVidFormat, 0},
        {L"MPEG_SEQ_DISP_EXT_VID_FORMAT=pal;", SA::GetMpegSeqDispExtVidFormat, 1},
        {L"MPEG_SEQ_DISP_EXT_VID_FORMAT=NTSC;", SA::GetMpegSeqDispExtVidFormat, 2},
        {L"MPEG_SEQ_DISP_EXT_VID_FORMAT=PALX;", SA::GetMpegSeqDispExtVidFormat, -1},
        {L"MPEG_SEQ_DISP_EXT_VID_FORMAT=COM;", SA::GetMpegSeqDispExtVidFormat, -1},
        {L"", SA::GetMpegSeqDispExtVidFormat, -1},
        {L"TRANSCODE_J2K=No;", SA::GetTranscodeJ2k, 2},
        {L"TRANSCODE_J2K=YES;", SA::GetTranscodeJ2k, 1},
        {L"TRANSCODE_J2K=Transcode;", SA::GetTranscodeJ2k, 1},
        {L"TRANSCODE_J2K=copy;", SA::GetTranscodeJ2k, 2},
        {L"TRANSCODE_J2K=maybe;", SA::GetTranscodeJ2k, 0},
        {L"", SA::GetUseSrcSuppliedClipname, 1},
        {L"USE_SRC_SUPPLIED_CLIPNAME=true;", SA::GetUseSrcSuppliedClipname, 0},
        {L"USE_SRC_SUPPLIED_CLIPNAME=RENAMEFILE;", SA::GetUseSrcSuppliedClipname, 2},
        {L"USE_SRC_SUPPLIED_CLIPNAME=no;", SA::GetUseSrcSuppliedClipname, 1},
        {L"USE_INTERPLAY_FILE_LOOKUP=yes;", SA::GetUseInterplayFileLookup, 1},
        {L"USE_INTERPLAY_FILE_LOOKUP=1;", SA::GetUseInterplayFileLookup, 1},
        {L"USE_INTERPLAY_FILE_LOOKUP=2;", SA::GetUseInterplayFileLookup, 2},
        {L"USE_INTERPLAY_FILE_LOOKUP=3;", SA::GetUseInterplayFileLookup, 0},
        {L"", SA::GetIgnoreSubclipBounds, 0},
        {L"IGNORE_SUBCLP_BOUNDS=None;", SA::GetIgnoreSubclipBounds, 0},
        {L"IGNORE_SUBCLP_BOUNDS=ALL;", SA::GetIgnoreSubclipBounds, 1},
        {L"IGNORE_SUBCLP_BOUNDS=begin;", SA::GetIgnoreSubclipBounds, 2},
        {L"IGNORE_SUBCLP_BOUNDS=End;", SA::GetIgnoreSubclipBounds, 3},
        {L"IGNORE_SUBCLP_BOUNDS=middle;", SA::GetIgnoreSubclipBounds, 0},
        {L"LANVAR_VERIFICATION=low;", SA::GetLanvarVerification, 1},
        {L"LANVAR_VERIFICATION=High;", SA::GetLanvarVerification, 2},
        {L"LANVAR_VERIFICATION=medium;", SA::GetLanvarVerification, 0},
        {L"HIGH_PRIORITY_TRANSFER=Source+DESTINATION;", SA::GetHighPriorityTransfer, 3},
        {L"HIGH_PRIORITY_TRANSFER=on the source side;", SA::GetHighPriorityTransfer, 1},
        {L"HIGH_PRIORITY_TRANSFER=destination;", SA::GetHighPriorityTransfer, 2},
        {L"HIGH_PRIORITY_TRANSFER=dest;", SA::GetHighPriorityTransfer, 0},
        {L"INTERPLAY_HEAD_FRAME=25;", SA::GetInterplayHeadFrame, 25},
        {L"INTERPLAY_HEAD_FRAME=0;", SA::GetInterplayHeadFrame, -1},
        {L"INTERPLAY_HEAD_FRAME=-5;", SA::GetInterplayHeadFrame, -1},
        {L"INTERPLAY_HEAD_FRAME=99999999999;", SA::GetInterplayHeadFrame, INT_MAX},
        {L"", SA::GetInterplayHeadFrame, -1},
        {L"OUTPUT_MPEG_LAYER2_AUDIO=Stereo;", SA::GetOutputMpegLayer2Audio, 1},
        {L"OUTPUT_MPEG_LAYER2_AUDIO=TRUE;", SA::GetOutputMpegLayer2Audio, 1},
        {L"OUTPUT_MPEG_LAYER2_AUDIO=all;", SA::GetOutputMpegLayer2Audio, 2},
        {L"OUTPUT_MPEG_LAYER2_AUDIO=OFF;", SA::GetOutputMpegLayer2Audio, 0},
        {L"", SA::GetOutputMpegLayer2Audio, 0},
        {L"PURGE_STALE_MOVIES_TIME=23;", SA::GetPurgeStaleMoviesTime, 23},
        {L"PURGE_STALE_MOVIES_TIME=0;", SA::GetPurgeStaleMoviesTime, 0},
        {L"PURGE_STALE_MOVIES_TIME=24;", SA::GetPurgeStaleMoviesTime, 2},
        {L"PURGE_STALE_MOVIES_TIME=-1;", SA::GetPurgeStaleMoviesTime, 2},
        {L"", SA::GetPurgeStaleMoviesTime, 2},
        {L"", SA::GetAvidReservedIndex, 4},
        {L"AVID_RESERVED_INDEX=12x;", SA::GetAvidReservedIndex, 12},
        {L"AVID_RESERVED_INDEX=none;", SA::GetAvidReservedIndex, 0},
        {L"AVI_WAV_NAME_ROOT=7;", SA::GetAviWavNameRoot, 7},
        {L"AVI_WAV_NAME_ROOT= -3x;", SA::GetAviWavNameRoot, -3},
        {L"AVI_WAV_NAME_ROOT=65543;", SA::GetAviWavNameRoot, 7},  // "%hd" keeps 16 bits
        {L"AVI_WAV_NAME_ROOT=root;", SA::GetAviWavNameRoot, 0},
        {L"", SA::GetAviWavNameRoot, 0},
        {L"WAV_CHAN_NUM_POS=7,2;", [](const std::wstring& t) { return chanNumPos(t); }, 702},
        {L"WAV_CHAN_NUM_POS=7;", [](const std::wstring& t) { return chanNumPos(t); }, 700},
        {L"WAV_CHAN_NUM_POS=,2;", [](const std::wstring& t) { return chanNumPos(t); }, 0},
        {L"WAV_CHAN_NUM_POS=7, 2;", [](const std::wstring& t) { return chanNumPos(t); }, 702},
        {L"", [](const std::wstring& t) { return chanNumPos(t); }, 0},
        {L"OUTPUT_AUDIO_ONLY=1;", SA::GetOutputAudioOnly, 1},
        {L"OUTPUT_AAC_AUDIO=yes;", SA::GetOutputAacAudio, 2},
        {L"QT_NO_ESSENCE_VALIDATION_ON_PARSE=1;",
         [](const std::wstring& t) { return int(SA::GetQtNoEssenceValidationOnParse(t)); }, 0},
        {L"", [](const std::wstring& t) { return int(SA::GetQtNoEssenceValidationOnParse(t)); }, 1},
        {L"ALLOW_MOVIE_REPLACE=NoDelMedia;",
         [](const std::wstring& t) { return int(SA::serverOptionDeletesReplacedMedia(t)); }, 0},
        {L"ALLOW_MOVIE_REPLACE=nodelmedia;",
         [](const std::wstring& t) { return int(SA::serverOptionDeletesReplacedMedia(t)); }, 1},
        {L"", [](const std::wstring& t) { return int(SA::serverOptionDeletesReplacedMedia(t)); }, 1},
        {L"DEFAULT_HANDLE_VALUE=75;", [](const std::wstring& t) { return int(SA::GetDefaultHandleValue(t).get()); },
         75},
        {L"", [](const std::wstring& t) { return int(SA::GetDefaultHandleValue(t).isSet()); }, 0},
        {L"READ_BUFFER_SIZE=1024;", [](const std::wstring& t) { return SA::GetReadBufferSize(t).get(); }, 1024},
        {L"READ_NON_OVERLAPPED=0;", [](const std::wstring& t) { return int(SA::GetReadNonOverlapped(t)); }, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.want) << narrow(c.text);
}

TEST(ServerAttributeAccessors, TextsWithDefaultsAndOutputs) {
    EXPECT_EQ(SA::GetSeachangeFilesLocation(L""), L"\\AllDevices\\");
    // An empty value counts as missing and gives the default folder too.
    EXPECT_EQ(SA::GetSeachangeFilesLocation(L"SEACHANGE_FILES_LOCATION=;"), L"\\AllDevices\\");
    // The backslash is escaped twice, by C++ and by the attribute text: four in this source are
    // two in the text and one in the value.
    EXPECT_EQ(SA::GetSeachangeFilesLocation(L"SEACHANGE_FILES_LOCATION=\\\\Dev1;"), L"\\Dev1");
    EXPECT_EQ(SA::GetS3Region(L""), L"no-region");
    EXPECT_EQ(SA::GetS3Region(L"S3_REGION=eu-west-1;"), L"eu-west-1");
    // A missing folder stays empty and does not turn into a lone backslash, which would be the
    // root.
    EXPECT_EQ(SA::GetAvidMediaCreatingFolder(L""), L"");
    // The getter adds the closing backslash when it is missing and does not double one that is
    // there, so callers can append a name directly.
    EXPECT_EQ(SA::GetAvidMediaCreatingFolder(L"AVID_MEDIA_CREATING_FOLDER=M:\\\\Avid;"), L"M:\\Avid\\");
    EXPECT_EQ(SA::GetAvidMediaCreatingFolder(L"AVID_MEDIA_CREATING_FOLDER=M:\\\\Avid\\\\;"), L"M:\\Avid\\");

    // The old content shows that a failed read clears the output as well as returning false.
    std::wstring out = L"stale";
    EXPECT_FALSE(SA::GetVornMetadataSource(L"", out));
    EXPECT_EQ(out, L"");
    EXPECT_TRUE(SA::GetVornMetadataSource(L"VORN_METADATA_SOURCE=a.xml;", out));
    EXPECT_EQ(out, L"a.xml");
    EXPECT_TRUE(SA::GetAudioMatrixPath(L"AUDIO_MATRIX_PATH=m.txt;", out));
    EXPECT_EQ(out, L"m.txt");
    EXPECT_FALSE(SA::GetAudioMatrixPath(L"", out));

    std::wstring host, user, password;
    // Starts at a value that is neither expected below, so the 0 must come from the call when no
    // port is given.
    std::uint16_t port = 99;
    SA::GetS3Proxy(L"S3_PROXY_HOST=proxy;S3_PROXY_USER=u;S3_PROXY_PASS=p;", host, port, user, password);
    EXPECT_EQ(host, L"proxy");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(user, L"u");
    EXPECT_EQ(password, L"p");
    // The text now holds the port alone, so the host left from the first call must be emptied:
    // outputs don't carry over from one call to the next.
    SA::GetS3Proxy(L"S3_PROXY_PORT=3128;", host, port, user, password);
    EXPECT_EQ(port, 3128);
    EXPECT_EQ(host, L"");
}

// Covers setters that turn a number or a pair of flags into a word. Some run against their name:
// SetQtNoEssenceValidationOnParse takes true for validate, which leaves no key, and writes 1 for
// false. SetAllowMovieReplace looks at its last argument only when replacing is allowed; otherwise
// there is no key at all.
TEST(ServerAttributeAccessors, SpecialSetters) {
    struct Case {
        const char* what;
        std::function<void(std::wstring&)> edit;
        const wchar_t* want;
    };
    // Numbers outside the known range are treated differently: MOV preset 7 and MXF preset 2 leave
    // the text untouched, MOV preset 0 removes the key, and layer 2 audio writes off for 9. LANVAR
    // level 3 stores no key yet still puts the pairs in order. Active hours are minutes since
    // midnight, written with two digits each: 1335 is 22 * 60 + 15 and becomes 22:15, and 330
    // becomes 05:30.
    const Case cases[] = {
        {"mov preset 1", [](std::wstring& t) { SA::SetMovPreset(t, 1); }, L"A=1;MOV_PRESET=XDCAM;"},
        {"mov preset 2", [](std::wstring& t) { SA::SetMovPreset(t, 2); }, L"A=1;MOV_PRESET=AVID_IMX_CODEC;"},
        {"mov preset 7", [](std::wstring& t) { SA::SetMovPreset(t, 7); }, L"MOV_PRESET=x;A=1;"},
        {"mov preset 0", [](std::wstring& t) { SA::SetMovPreset(t, 0); }, L"A=1;"},
        {"mxf preset 2", [](std::wstring& t) { SA::SetMxfPreset(t, 2); }, L"MOV_PRESET=x;A=1;"},
        {"mxf preset 1", [](std::wstring& t) { SA::SetMxfPreset(t, 1); }, L"A=1;MOV_PRESET=x;MXF_PRESET=XDCAM;"},
        {"validate", [](std::wstring& t) { SA::SetQtNoEssenceValidationOnParse(t, true); }, L"MOV_PRESET=x;A=1;"},
        {"do not validate", [](std::wstring& t) { SA::SetQtNoEssenceValidationOnParse(t, false); },
         L"A=1;MOV_PRESET=x;QT_NO_ESSENCE_VALIDATION_ON_PARSE=1;"},
        {"replace, keep media", [](std::wstring& t) { SA::SetAllowMovieReplace(t, true, true); },
         L"A=1;ALLOW_MOVIE_REPLACE=NoDelMedia;MOV_PRESET=x;"},
        {"replace", [](std::wstring& t) { SA::SetAllowMovieReplace(t, true, false); },
         L"A=1;ALLOW_MOVIE_REPLACE=1;MOV_PRESET=x;"},
        {"no replace", [](std::wstring& t) { SA::SetAllowMovieReplace(t, false, true); }, L"MOV_PRESET=x;A=1;"},
        {"lanvar low", [](std::wstring& t) { SA::SetLanvarVerification(t, 1); },
         L"A=1;LANVAR_VERIFICATION=LOW;MOV_PRESET=x;"},
        {"lanvar high", [](std::wstring& t) { SA::SetLanvarVerification(t, 2); },
         L"A=1;LANVAR_VERIFICATION=HIGH;MOV_PRESET=x;"},
        {"lanvar off", [](std::wstring& t) { SA::SetLanvarVerification(t, 3); }, L"A=1;MOV_PRESET=x;"},
        {"layer 2 stereo", [](std::wstring& t) { SA::SetOutputMpegLayer2Audio(t, 1); },
         L"A=1;MOV_PRESET=x;OUTPUT_MPEG_LAYER2_AUDIO=stereo;"},
        {"layer 2 all", [](std::wstring& t) { SA::SetOutputMpegLayer2Audio(t, 2); },
         L"A=1;MOV_PRESET=x;OUTPUT_MPEG_LAYER2_AUDIO=all;"},
        {"layer 2 other", [](std::wstring& t) { SA::SetOutputMpegLayer2Audio(t, 9); },
         L"A=1;MOV_PRESET=x;OUTPUT_MPEG_LAYER2_AUDIO=off;"},
        {"aac off", [](std::wstring& t) { SA::SetOutputAacAudio(t, 1); }, L"A=1;MOV_PRESET=x;OUTPUT_AAC_AUDIO=no;"},
        {"aac on", [](std::wstring& t) { SA::SetOutputAacAudio(t, 2); }, L"A=1;MOV_PRESET=x;OUTPUT_AAC_AUDIO=yes;"},
        {"aac by output type", [](std::wstring& t) { SA::SetOutputAacAudio(t, 0); }, L"MOV_PRESET=x;A=1;"},
        {"j2k transcode", [](std::wstring& t) { SA::SetTranscodeJ2k(t, 1); },
         L"A=1;MOV_PRESET=x;TRANSCODE_J2K=transcode;"},
        {"j2k copy", [](std::wstring& t) { SA::SetTranscodeJ2k(t, 2); }, L"A=1;MOV_PRESET=x;TRANSCODE_J2K=copy;"},
        {"j2k other", [](std::wstring& t) { SA::SetTranscodeJ2k(t, 5); }, L"MOV_PRESET=x;A=1;"},
        {"j2k none", [](std::wstring& t) { SA::SetTranscodeJ2k(t, 0); }, L"MOV_PRESET=x;A=1;"},
        {"keep audio layout", [](std::wstring& t) { SA::SetKeepSrcAudioLayout(t, true); },
         L"A=1;KEEP_SRC_AUDIO_LAYOUT=yes;MOV_PRESET=x;"},
        {"drop audio layout", [](std::wstring& t) { SA::SetKeepSrcAudioLayout(t, false); }, L"MOV_PRESET=x;A=1;"},
        {"greywell", [](std::wstring& t) { SA::SetKxrGreywellEssenceSrvr(t); },
         L"A=1;KXR_GREYWELL_ESSENCE_SRVR=yes;MOV_PRESET=x;"},
        {"active hours", [](std::wstring& t) { SA::SetInterplayPublishActiveHours(t, 1335, 330); },
         L"A=1;INTERPLAY_PUBLISH_ACTIVE_HOURS=22:15-05:30;MOV_PRESET=x;"},
        {"active hours at midnight", [](std::wstring& t) { SA::SetInterplayPublishActiveHours(t, 0, 59); },
         L"A=1;INTERPLAY_PUBLISH_ACTIVE_HOURS=00:00-00:59;MOV_PRESET=x;"},
    };
    for (const auto& c : cases) {
        // The pairs start out of key order, which makes a rewrite visible: storing a value gives
        // them back sorted, with A first, while a call that changes nothing leaves MOV_PRESET in
        // front. The x is no known preset, so a preset that was really written can't be mistaken
        // for it.
        std::wstring text = L"MOV_PRESET=x;A=1;";
        c.edit(text);
        EXPECT_EQ(text, c.want) << c.what;
    }
    // Level 0 has no word of its own and becomes an empty text.
    EXPECT_EQ(SA::LevelToText(0), L"");
    EXPECT_EQ(SA::LevelFromText(L"hIgH"), 2);
}

TEST(ServerAttributeAccessors, ActiveHours) {
    struct Case {
        const wchar_t* value;
        bool ok;
        // Minutes since midnight, so the last valid one is 23 * 60 + 59 = 1439.
        int start, end;
        const char* logged;
    };
    // The end may lie before the start, as in 22:15-05:30, so no order is enforced between them.
    // The shape is checked first and needs two digits in each place: 7:00-9:00 fails there and is
    // logged as written. A text that passes is logged from its numbers, without leading zeros, so
    // 24:00-01:00 appears as 24:0-1:0 in the range message.
    const Case cases[] = {
        {L"22:15-05:30", true, 1335, 330, "INTERPLAY_PUBLISH_ACTIVE_HOURS [22:15-5:30]"},
        {L"00:00-23:59", true, 0, 1439, "INTERPLAY_PUBLISH_ACTIVE_HOURS [0:0-23:59]"},
        {L"24:00-01:00", false, 0, 0,
         "INTERPLAY_PUBLISH_ACTIVE_HOURS must be in range 00:00 to 23:59. Actual [24:0-1:0]"},
        {L"10:60-11:00", false, 0, 0,
         "INTERPLAY_PUBLISH_ACTIVE_HOURS must be in range 00:00 to 23:59. Actual [10:60-11:0]"},
        {L"7:00-9:00", false, 0, 0, "INTERPLAY_PUBLISH_ACTIVE_HOURS must be as 22:15-05:30. Actual [7:00-9:00]"},
        {L"07:00-09:00x", false, 0, 0, "INTERPLAY_PUBLISH_ACTIVE_HOURS must be as 22:15-05:30. Actual [07:00-09:00x]"},
        {L"", false, 0, 0, "INTERPLAY_PUBLISH_ACTIVE_HOURS not configured"},
    };
    for (const auto& c : cases) {
        // A capture for each row, so that a message from an earlier row can't satisfy the check.
        CapturedLog log;
        // Neither output is 0 at the start, so a refused text must have set both to 0 itself.
        int start = -7, end = -7;
        // An empty value in the table stands for a missing key: the text is then empty and not a
        // pair without a value.
        const std::wstring text = *c.value ? pair(L"INTERPLAY_PUBLISH_ACTIVE_HOURS", c.value) : L"";
        EXPECT_EQ(SA::GetInterplayPublishActiveHours(text, start, end), c.ok) << narrow(c.value);
        EXPECT_EQ(start, c.start) << narrow(c.value);
        EXPECT_EQ(end, c.end) << narrow(c.value);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

TEST(ServerAttributeAccessors, TrimClips) {
    struct Case {
        const wchar_t* text;
        bool ok;
        int first, last;
    };
    // The value must be two plain numbers with one comma and nothing else. Blanks, signs and a
    // third number are refused, which is stricter than WAV_CHAN_NUM_POS, where a blank after the
    // comma passes.
    const Case cases[] = {
        {L"TRIM_CLIPS=10,20;", true, 10, 20},
        {L"TRIM_CLIPS=0,0;", true, 0, 0},
        {L"TRIM_CLIPS=10, 20;", false, -1, -1},
        {L"TRIM_CLIPS=-10,20;", false, -1, -1},
        {L"TRIM_CLIPS=10,20,30;", false, -1, -1},
        {L"TRIM_CLIPS=99999999999,1;", false, -1, -1},  // beyond an int: refused, not wrapped
        {L"", false, -1, -1},
    };
    for (const auto& c : cases) {
        // After a refusal both must still read -1, the value they had before the call.
        // GetInterplayPublishActiveHours differs here, as it sets its outputs to 0.
        int first = -1, last = -1;
        EXPECT_EQ(SA::GetTrimClips(c.text, first, last), c.ok) << narrow(c.text);
        EXPECT_EQ(first, c.first) << narrow(c.text);
        EXPECT_EQ(last, c.last) << narrow(c.text);
    }
}

TEST(ServerAttributeAccessors, IdGeneratorParameters) {
    struct Case {
        const wchar_t* value;
        std::list<std::wstring> added;
    };
    // The value is put into upper case before it is examined, and a valid run inside it is enough:
    // zzAB;D;T! gives AB, D and T, and the characters around them are dropped. AB;X;S is refused
    // as a whole, so no part of it reaches the list.
    const Case cases[] = {
        {L"xx;m;s", {L"XX", L"M", L"S"}},
        {L"zzAB;D;T!", {L"AB", L"D", L"T"}},
        {L"AB;X;S", {}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        // The entry already in the list must stay in front, as the call appends its results and
        // does not clear what the caller has.
        std::list<std::wstring> params{L"kept"};
        // The semicolons belong to the value here, so it has to be escaped; otherwise the pair
        // would end after the first parameter.
        const std::wstring text = *c.value ? pair(L"BR_IDGEN_PARAMS", SA::EscapeText(c.value)) : L"";
        SA::GetBrIdGenParams(text, params);
        std::list<std::wstring> want{L"kept"};
        want.insert(want.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(params, want) << narrow(c.value);
        // A missing key is silent. Only a value that is present and yields nothing counts as
        // invalid.
        const bool invalid = *c.value && c.added.empty();
        // The message carries the value in upper case. Counting the lines, not just looking for
        // one, also catches a message logged twice or for a valid value.
        EXPECT_EQ(log.linesWith("BR ID generator parameters string [" + narrow(tnUtils::Strings::ToUpper(c.value)) +
                                "] is invalid")
                      .size(),
                  invalid ? 1u : 0u)
            << narrow(c.value);
    }
}

TEST(ServerAttributeAccessors, FallbacksAreLogged) {
    CapturedLog log;
    // A digit followed by a letter is refused here and not read as 2, unlike AVID_RESERVED_INDEX,
    // where 12x gives 12.
    EXPECT_EQ(SA::GetInterplayHeadFrame(L"INTERPLAY_HEAD_FRAME=2a;"), -1);
    EXPECT_TRUE(log.contains("Server Attribute [INTERPLAY_HEAD_FRAME=2a] should be numeric"));
    EXPECT_EQ(SA::GetOutputMpegLayer2Audio(L"OUTPUT_MPEG_LAYER2_AUDIO=mono;"), 0);
    EXPECT_TRUE(log.contains("Unexpected value for OUTPUT_MPEG_LAYER2_AUDIO, Should be off, stereo or all"));
    // The value is logged as written, with its capital, although it is matched without regard to
    // case.
    SA::GetIgnoreSubclipBounds(L"IGNORE_SUBCLP_BOUNDS=Begin;");
    EXPECT_TRUE(log.contains("IgnoreEDLSubclipTCValidation received attrib string: Begin"));
    // The number in the attribute is a count of KBytes and is logged as such.
    SA::GetReadBufferSize(L"READ_BUFFER_SIZE=512;");
    EXPECT_TRUE(log.contains("Server attribute setting read buffer size to 512KBytes"));
    SA::GetReadNonOverlapped(L"READ_NON_OVERLAPPED=1;");
    EXPECT_TRUE(log.contains("Server attribute setting read to be non-overlapped"));
}

// Takes passwords and a token through adding, replacing, reading and removing under one capture,
// and searches the log only at the end, so each of these steps is covered.
TEST(ServerAttributeAccessors, CredentialsNeverReachTheLog) {
    CapturedLog log;
    std::wstring text;
    SA::SetDravlinkWsapiPassword(text, L"dr4v");
    SA::SetKxrHollinApiPass(text, L"h0ll");
    // Goes through the general setter by key, so keeping the value out of the log can't depend on
    // a dedicated setter being used.
    SA::SetValue(text, SA::Keys::S3_PROXY_PASS, L"pr0xy");
    SA::SetValue(text, SA::Keys::S3_SESSION_TOKEN, L"t0ken");
    // Replacing goes over a value that is already stored, so neither the old nor the new one may
    // be logged.
    SA::SetDravlinkWsapiPassword(text, L"dr4v2");
    EXPECT_EQ(SA::GetDravlinkWsapiPassword(text), L"dr4v2");
    EXPECT_EQ(SA::GetKxrHollinApiPass(text), L"h0ll");
    EXPECT_EQ(SA::GetS3SessionToken(text), L"t0ken");
    std::wstring host, user, password;
    std::uint16_t port = 0;
    SA::GetS3Proxy(text, host, port, user, password);
    EXPECT_EQ(password, L"pr0xy");
    SA::RemoveKey(text, SA::Keys::S3_SESSION_TOKEN);
    // Setting an empty text is the second way to remove a key, next to RemoveKey above, and must
    // stay just as quiet about the value it drops.
    SA::SetValue(text, SA::Keys::KXR_HOLLIN_API_PASS, L"");
    // The two pairs that were not removed remain, in key order.
    EXPECT_EQ(text, L"DRAVLINK_WSAPI_PASSWORD=dr4v2;S3_PROXY_PASS=pr0xy;");
    const std::string all = log.text();
    // The first password is a prefix of its replacement, so a single search finds either of them.
    for (const char* secret : {"dr4v", "h0ll", "pr0xy", "t0ken"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " reached the log:\n" << all;
    }
}
