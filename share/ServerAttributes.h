#pragma once

#include <map>
#include <string>

#include "UtilValue.h"

// The known server-attribute keys, one row each: the accessor's name, the key
// and the kind of value. Rows of the kinds Int, Flag, Bool and Text get their
// getter Get<Name>(attribute text) from the row alone; rows of the kind Own have
// a getter of their own below.
#define TN_SERVER_ATTRIBUTE_KEYS(ROW)                                 \
    ROW(WriteBufferSize, WRITE_BUFFER_SIZE, Int)                      \
    ROW(UseOmneonMovLayout, USE_OMNEON_MOV_LAYOUT, Flag)              \
    ROW(DeleteVerifyThreshold, DELETE_VERIFY_THRESHOLD, Int)          \
    ROW(DeleteVerifyThresholdPercent, DELETE_VERIFY_THRESHOLD_PERCENT, Int) \
    ROW(OutputAacAudio, OUTPUT_AAC_AUDIO, Own)                        \
    ROW(EncodeMpeg2OpenGop, ENCODE_MPEG2_OPEN_GOP, Bool)              \
    ROW(OutputAudioOnly, OUTPUT_AUDIO_ONLY, Own)                      \
    ROW(DiscardDataTracks, DISCARD_DATA_TRACKS, Bool)                 \
    ROW(SuppressMxfName, SUPPRESS_MXF_NAME, Bool)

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
#define TN_SERVER_ATTRIBUTE_KEY_NAME(name, key, kind) static constexpr const wchar_t* key = L"" #key;
        TN_SERVER_ATTRIBUTE_KEYS(TN_SERVER_ATTRIBUTE_KEY_NAME)
#undef TN_SERVER_ATTRIBUTE_KEY_NAME
    };

    explicit ServerAttributes(const wchar_t* text = nullptr);
    explicit ServerAttributes(const std::wstring& text);

    // Drops all pairs, then reads the text. Malformed pairs are logged and skipped.
    void Parse(const std::wstring& text);
    // False, with a log line, for an empty key or value or a key already present.
    bool InsertPair(const std::wstring& key, const std::wstring& value);
    // Exact lookup; value is left alone when the key is missing.
    bool GetValue(const std::wstring& key, std::wstring& value) const;

    // Lookups on an attribute text; a missing key gives false, empty or unset.
    static bool Contains(const std::wstring& text, const std::wstring& key);
    static std::wstring GetStringValue(const std::wstring& text, const std::wstring& key);
    static tnUtils::UtilValue<int> GetIntValue(const std::wstring& text, const std::wstring& key);
    static bool IsTrue(const std::wstring& value);
    static bool GetBoolValue(const std::wstring& text, const std::wstring& key);

#define TN_SERVER_ATTRIBUTE_GETTER_Int(name, key) \
    static tnUtils::UtilValue<int> Get##name(const std::wstring& text) { return GetIntValue(text, Keys::key); }
#define TN_SERVER_ATTRIBUTE_GETTER_Flag(name, key) \
    static bool Get##name(const std::wstring& text) { return Contains(text, Keys::key); }
#define TN_SERVER_ATTRIBUTE_GETTER_Bool(name, key) \
    static bool Get##name(const std::wstring& text) { return GetBoolValue(text, Keys::key); }
#define TN_SERVER_ATTRIBUTE_GETTER_Text(name, key) \
    static std::wstring Get##name(const std::wstring& text) { return GetStringValue(text, Keys::key); }
#define TN_SERVER_ATTRIBUTE_GETTER_Own(name, key)
#define TN_SERVER_ATTRIBUTE_GETTER(name, key, kind) TN_SERVER_ATTRIBUTE_GETTER_##kind(name, key)
    TN_SERVER_ATTRIBUTE_KEYS(TN_SERVER_ATTRIBUTE_GETTER)
#undef TN_SERVER_ATTRIBUTE_GETTER
#undef TN_SERVER_ATTRIBUTE_GETTER_Int
#undef TN_SERVER_ATTRIBUTE_GETTER_Flag
#undef TN_SERVER_ATTRIBUTE_GETTER_Bool
#undef TN_SERVER_ATTRIBUTE_GETTER_Text
#undef TN_SERVER_ATTRIBUTE_GETTER_Own

    // OUTPUT_AAC_AUDIO: 0 missing, 2 a true value, 1 any other value.
    static int GetOutputAacAudio(const std::wstring& text);
    // OUTPUT_AUDIO_ONLY: 1 a true value, 0 "not_allowed" in any case, 2 otherwise.
    static int GetOutputAudioOnly(const std::wstring& text);

private:
    static bool IsSecretKey(const std::wstring& key);

    std::map<std::wstring, std::wstring> m_pairs;
};
