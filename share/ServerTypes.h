#pragma once

#include <cstdint>

// Server types. The numbers are stored in the catalogue, jobs and messages, so
// they never change. 25 to 27 have no name: the control server derives them
// from the catalogue's type mask, and a job file cannot name them.
enum EServerType : std::int32_t {
    SRVR_UNKNOWN = 0,
    SRVR_AVID = 1,
    SRVR_AVIDEDITS = 2,
    SRVR_HEADLINE_EDL = 3,
    SRVR_TARSEL_EDL = 4,
    SRVR_S4M_EDL = 5,
    SRVR_GENERIC_EDL = 6,
    SRVR_UNITY = 7,
    SRVR_LANSHARE = 8,
    SRVR_QUARNEL = 8,  // the server records' name for the same type
    SRVR_PORTSERVER = 9,
    SRVR_XPRI = 10,
    SRVR_XPRI_PUBLISH = 11,
    SRVR_ISIS = 12,
    SRVR_FCP = 13,
    SRVR_FCP_PUBLISH = 14,
    SRVR_PUBLISH_INVENTORY = 15,
    SRVR_BROWSE_INVENTORY = 16,
    SRVR_ISIS_INTERPLAY = 17,
    SRVR_EDITSHARE = 18,
    SRVR_INTERPLAY = 19,
    SRVR_INTERPLAY_PUBLISH = 20,
    SRVR_TOLVERN_OVERALL = 21,
    SRVR_SEQUENCE_ARCHIVE = 22,
    SRVR_ESSENCE_ARCHIVE = 23,
    SRVR_K2 = 24,
    SRVR_S3CLOUD = 28,
};

// How the engine archives to a destination: not at all, or one of its two
// kinds of archive source. Stored with a movie as its archive source.
enum EArchiveSource : std::int32_t {
    ARCHIVE_SOURCE_NONE = 0,
    ARCHIVE_SOURCE_1 = 1,
    ARCHIVE_SOURCE_2 = 2,
};

// How a server's storage is reached. There is no 3.
enum ETransportType : std::int32_t {
    TRANSPORT_UNKNOWN = 0,
    TRANSPORT_FTP = 1,
    TRANSPORT_API = 2,
    TRANSPORT_SMB = 4,
};

// What the asset-management plug-in writes for a destination, and when.
enum EMetadataOutputMode : std::int32_t {
    METADATAOUTPUTNOTCONFIGURED = 0,
    METADATAOUTPUTSUCCESSAFTERTRANSFER = 1,
    METADATAOUTPUTSUCCESSBEFORETRANSFERFAILUREAFTER = 2,
    METADATAOUTPUTEITHERAFTERTRANSFER = 3,
};

// Kinds of unique resource name of a source.
enum EURNType : std::int32_t {
    TN_URN_UNDEF = 0,
    TN_URN_COMPONENT = 1,
    TN_URN_VERSION = 2,
    TN_URN_INVENTORY = 3,
    TN_URN_TRACK = 4,
    TN_URN_SEQUENCE = 5,
};

// Kinds of external post-processing plug-in of a server.
enum EPluginType : std::int32_t {
    TYPE_NONE = 0,
    TYPE_PREPROCESSOR = 1,
    TYPE_POSTPROCESSOR = 2,
};

// Kinds of movie in the catalogue. 4 has no name in job files.
enum EMovieType : std::int32_t {
    MOVIE_TYPE_FLAT = 0,
    MOVIE_TYPE_UNDEF = 0,
    MOVIE_TYPE_EDL = 1,
    MOVIE_TYPE_MXF = 2,
    MOVIE_TYPE_ARCHIVE = 3,
};

enum EServerStatus : std::int32_t {
    SVR_ONLINE = 0,
    SVR_OFFLINE = 1,
};

// What a destination server is given: each number has a video and an audio
// meaning.
enum EOutputType : std::int32_t {
    OUTPUT_TYPE_DEFAULT = 0,
    OUTPUT_TYPE_MXF = 1,
    OUTPUT_TYPE_EMBED_AUDIO = 0,
    OUTPUT_TYPE_EXTERNAL_AUDIO = 1,
};

// The bits of a server's video wrapper word that name an MXF wrapper.
constexpr std::uint32_t kMxfVideoWrapperBits = 0x42C0C1;
constexpr EOutputType outputTypeOfWrapper(std::uint32_t videoWrapper) {
    return (videoWrapper & kMxfVideoWrapperBits) ? OUTPUT_TYPE_MXF : OUTPUT_TYPE_DEFAULT;
}

// Whether a server's new movies are transferred without a user asking.
enum EAutoTransfer : std::int32_t {
    NO_AUTO = 0,
    FULL_AUTO = 1,
    AUTO_ON_COMPLETE = 2,
};
