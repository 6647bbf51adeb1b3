/*
 * Carries observer calls as request and reply bodies, and gives method ids a printable name. The
 * id's parity picks the half: even ids go to marshalRequest, odd ones to marshalReply, which steps
 * back to the request's id to choose its case. Both halves work on the same member fields, and the
 * buffer's mode decides whether those are measured, written or filled. The caller therefore sets
 * the fields before a write and takes them after a read, and several fields are input for one
 * method and output for another.
 */
#include "tnObserver.h"

#include "tnMarshalTags.h"

namespace {

struct MethodName {
    std::uint16_t id;
    const wchar_t* name;
};

// Takes the id and its text from one spelling, so the two cannot drift apart. The stringized name
// is a narrow literal; joining it to a wide one makes the whole literal wide.
#define NAMED(method) \
    { tnObserver::method, L"" #method }
// Holds request ids only. A method added to the switches below needs its own line here, or
// methodName has no text for it.
constexpr MethodName kMethodNames[] = {
    NAMED(MSHL_METHOD_GET_OBSERVER_VERSION),
    NAMED(MSHL_METHOD_REGISTER),
    NAMED(MSHL_METHOD_GET_SRC_SERVERS),
    NAMED(MSHL_METHOD_GET_DEST_SERVERS),
    NAMED(MSHL_METHOD_GET_DEF_DEST_SERVER_NAME),
    NAMED(MSHL_METHOD_GET_FIRST_SRC_MOVIES_V1),
    NAMED(MSHL_METHOD_GET_FIRST_DEST_MOVIES_V1),
    NAMED(MSHL_METHOD_GET_NEXT_MOVIES_V1),
    NAMED(MSHL_METHOD_GET_SRC_MOVIE_COUNT),
    NAMED(MSHL_METHOD_GET_DEST_MOVIE_COUNT),
    NAMED(MSHL_METHOD_MOVIE_EXISTS),
    NAMED(MSHL_METHOD_GET_MOVIE_V1),
    NAMED(MSHL_METHOD_GET_MOVIE_BY_NAME_V1),
    NAMED(MSHL_METHOD_GET_MOVIES_BY_NAMES_V1),
    NAMED(MSHL_METHOD_GET_NEW_CLIP_ID),
    NAMED(MSHL_METHOD_GET_MOVIE_TRANSFER_RATE),
    NAMED(MSHL_METHOD_GET_CLIP_INFO),
    NAMED(MSHL_METHOD_GET_CLIP_RELOCATED_WORKSTATION),
    NAMED(MSHL_METHOD_RELOCATE_ESSENCE_FILES),
    NAMED(MSHL_METHOD_START_TRANSFER),
    NAMED(MSHL_METHOD_CANCEL_TRANSFER),
    NAMED(MSHL_METHOD_STOP_CLIP_TRANSFER),
    NAMED(MSHL_METHOD_DELETE_MOVIE),
    NAMED(MSHL_METHOD_GET_MEDIA_FORMAT_TYPES),
    NAMED(MSHL_METHOD_PRIORITISE_MOVIE),
    NAMED(MSHL_METHOD_CHECK_FOR_SUPERUSER),
    NAMED(MSHL_METHOD_GET_FEATURE_LIMITATIONS),
    NAMED(MSHL_METHOD_VALIDATE_CS_CONFIG_PASSWORD),
    NAMED(MSHL_METHOD_RANK_MOVIES),
    NAMED(MSHL_METHOD_GET_URN_LIST),
    NAMED(MSHL_METHOD_VALIDATE_URN),
    NAMED(MSHL_METHOD_VALIDATE_MOVIE),
    NAMED(MSHL_METHOD_START_TRANSFEREX),
    NAMED(MSHL_METHOD_GET_PARENT_SERVER),
    NAMED(MSHL_METHOD_REGISTER_CLIENT_TYPE),
    NAMED(MSHL_METHOD_GET_MDCD),
    NAMED(MSHL_METHOD_GET_REFMOVIE_NAME),
    NAMED(MSHL_METHOD_GET_AUX_MDCD),
    NAMED(MSHL_METHOD_GET_REFCLIP_NAME),
    NAMED(MSHL_METHOD_STOP_MOVIE_TRANSFER),
    NAMED(MSHL_METHOD_GET_REF_MOVIE),
    NAMED(MSHL_METHOD_PUBLISH_MOVIE),
    NAMED(MSHL_METHOD_REGISTER_FOR_CUSTOM_EVENTS),
    NAMED(MSHL_METHOD_GET_CLIENT_DEFAULTS),
    NAMED(MSHL_METHOD_REGISTER2),
    NAMED(MSHL_METHOD_GET_SRC_SERVERS2),
    NAMED(MSHL_METHOD_GET_DEST_SERVERS2),
    NAMED(MSHL_METHOD_GET_FIRST_SRC_MOVIES_V2),
    NAMED(MSHL_METHOD_GET_FIRST_DEST_MOVIES_V2),
    NAMED(MSHL_METHOD_GET_NEXT_MOVIES_V2),
    NAMED(MSHL_METHOD_GET_MOVIE_V2),
    NAMED(MSHL_METHOD_GET_MOVIE_BY_NAME_V2),
    NAMED(MSHL_METHOD_GET_MOVIES_BY_NAMES_V2),
    NAMED(MSHL_METHOD_GET_SRC_SERVERS3),
    NAMED(MSHL_METHOD_GET_DEST_SERVERS3),
    NAMED(MSHL_METHOD_GET_PREFLIGHT_CHECK),
    NAMED(MSHL_METHOD_GET_PREFLIGHT_CHECK_REPORT),
    NAMED(MSHL_METHOD_GET_CLIP),
    NAMED(MSHL_METHOD_RELOCATE_MOVIE_ESSENCE_FILES),
    NAMED(MSHL_METHOD_PUBLISH_MOVIE_EX),
    NAMED(MSHL_METHOD_START_TRANSFER_AS02_CLIP),
    NAMED(MSHL_METHOD_DELETE_AS02_CLIP),
    NAMED(MSHL_METHOD_GET_SRC_SERVERS4),
    NAMED(MSHL_METHOD_GET_DEST_SERVERS4),
    NAMED(MSHL_METHOD_GET_SERVER_AUX_MDCD),
    NAMED(MSHL_METHOD_GET_REF_MOVIE_PATHS),
    NAMED(MSHL_METHOD_GET_TRANSFER_ITEM_TEXT),
};
#undef NAMED

}  // namespace

// Searches the table from the front and returns a pointer to a literal, which lives as long as the
// program and must not be freed. An id that is not listed, which includes the odd reply ids, gives
// an empty text and never null; to name a reply, pass its id minus one.
const wchar_t* tnObserver::methodName(std::uint16_t methodId) {
    for (const auto& entry : kMethodNames) {
        if (entry.id == methodId) return entry.name;
    }
    return L"";
}

tnResult tnObserver::registerWorkstation(const std::wstring&) { return kDeprecated; }

void tnObserver::marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    // Requests have even ids, their replies the odd id after.
    if (methodId % 2 == 0) {
        marshalRequest(methodId, buffer);
    } else {
        marshalReply(methodId, buffer);
    }
}

// Moves the arguments of one call. Sender and receiver run the same case, so the order of the
// items is the wire format: reordering or inserting one breaks peers that still use the old order.
// Where neighbouring items are of the same kind, their tags cannot reveal a swap.
void tnObserver::marshalRequest(std::uint16_t methodId, tnMarshalBuffer& b) {
    switch (methodId) {
        // These requests have no arguments. Listing them changes nothing against the default, but
        // shows that their empty body is meant.
        case MSHL_METHOD_GET_OBSERVER_VERSION:
        case MSHL_METHOD_GET_SRC_SERVERS:
        case MSHL_METHOD_GET_SRC_SERVERS2:
        case MSHL_METHOD_GET_SRC_SERVERS3:
        case MSHL_METHOD_GET_SRC_SERVERS4:
        case MSHL_METHOD_GET_DEST_SERVERS:
        case MSHL_METHOD_GET_DEST_SERVERS2:
        case MSHL_METHOD_GET_DEST_SERVERS3:
        case MSHL_METHOD_GET_DEST_SERVERS4:
        case MSHL_METHOD_GET_MEDIA_FORMAT_TYPES:
            break;
        case MSHL_METHOD_REGISTER:
        case MSHL_METHOD_CHECK_FOR_SUPERUSER:
        case MSHL_METHOD_GET_FEATURE_LIMITATIONS:
            marshalString(m_workstation, b);
            break;
        case MSHL_METHOD_GET_DEF_DEST_SERVER_NAME:
        case MSHL_METHOD_GET_PARENT_SERVER:
            marshalInt(m_serverId, b);
            break;
        // Both versions of the method send the same items; only the id differs.
        case MSHL_METHOD_GET_FIRST_SRC_MOVIES_V1:
        case MSHL_METHOD_GET_FIRST_SRC_MOVIES_V2:
        case MSHL_METHOD_GET_FIRST_DEST_MOVIES_V1:
        case MSHL_METHOD_GET_FIRST_DEST_MOVIES_V2:
            marshalInt(m_volumeId, b);
            marshalInt(m_movieCount, b);
            break;
        // Sends just the count, without a volume, so the receiver has to know from elsewhere which
        // listing is being continued.
        case MSHL_METHOD_GET_NEXT_MOVIES_V1:
        case MSHL_METHOD_GET_NEXT_MOVIES_V2:
            marshalInt(m_movieCount, b);
            break;
        case MSHL_METHOD_GET_SRC_MOVIE_COUNT:
        case MSHL_METHOD_GET_DEST_MOVIE_COUNT:
            marshalInt(m_volumeId, b);
            break;
        case MSHL_METHOD_MOVIE_EXISTS:
        case MSHL_METHOD_GET_MOVIE_V1:
        case MSHL_METHOD_GET_MOVIE_V2:
        case MSHL_METHOD_GET_MOVIE_TRANSFER_RATE:
        case MSHL_METHOD_GET_REFMOVIE_NAME:
        case MSHL_METHOD_STOP_MOVIE_TRANSFER:
        case MSHL_METHOD_GET_URN_LIST:
        case MSHL_METHOD_GET_REF_MOVIE:
        case MSHL_METHOD_GET_PREFLIGHT_CHECK:
            marshalInt(m_movieId, b);
            break;
        // Movie first, then clip: a clip is addressed here within its movie, whereas GET_CLIP_INFO
        // below sends the clip id alone.
        case MSHL_METHOD_GET_CLIP:
        case MSHL_METHOD_GET_CLIP_RELOCATED_WORKSTATION:
        case MSHL_METHOD_GET_REFCLIP_NAME:
        case MSHL_METHOD_STOP_CLIP_TRANSFER:
        case MSHL_METHOD_GET_TRANSFER_ITEM_TEXT:
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            break;
        case MSHL_METHOD_GET_MOVIE_BY_NAME_V1:
        case MSHL_METHOD_GET_MOVIE_BY_NAME_V2:
        case MSHL_METHOD_GET_AUX_MDCD:
            marshalString(m_name, b);
            break;
        // One list field serves three requests and also the reply of GET_MEDIA_FORMAT_TYPES, so
        // its content belongs to whichever call used it last.
        case MSHL_METHOD_GET_MOVIES_BY_NAMES_V1:
        case MSHL_METHOD_GET_MOVIES_BY_NAMES_V2:
        case MSHL_METHOD_GET_NEW_CLIP_ID:
            marshalStringList(m_textList, b);
            break;
        case MSHL_METHOD_GET_CLIP_INFO:
            marshalInt(m_clipId, b);
            break;
        case MSHL_METHOD_RELOCATE_ESSENCE_FILES:
            marshalString(m_workstation, b);
            marshalInt(m_volumeId, b);
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            break;
        // The same items as the request above without the clip id.
        case MSHL_METHOD_RELOCATE_MOVIE_ESSENCE_FILES:
            marshalString(m_workstation, b);
            marshalInt(m_volumeId, b);
            marshalInt(m_movieId, b);
            break;
        // The two start requests share their first six items. The extended one appends two texts
        // and an int, so the branch has to stay after the shared part.
        case MSHL_METHOD_START_TRANSFER:
        case MSHL_METHOD_START_TRANSFEREX:
            marshalString(m_workstation, b);
            marshalInt(m_volumeId, b);
            marshalInt(m_movieId, b);
            marshalString(m_relocatedWorkstation, b);
            marshalInt(m_numberA, b);
            marshalInt(m_numberB, b);
            if (methodId == MSHL_METHOD_START_TRANSFEREX) {
                marshalString(m_startTextA, b);
                marshalString(m_startTextB, b);
                marshalInt(m_startOption, b);
            }
            break;
        // Matches START_TRANSFEREX item for item, except that the clip id comes in after the movie
        // id.
        case MSHL_METHOD_START_TRANSFER_AS02_CLIP:
            marshalString(m_workstation, b);
            marshalInt(m_volumeId, b);
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            marshalString(m_relocatedWorkstation, b);
            marshalInt(m_numberA, b);
            marshalInt(m_numberB, b);
            marshalString(m_startTextA, b);
            marshalString(m_startTextB, b);
            marshalInt(m_startOption, b);
            break;
        // Movie before volume, the reverse of the start requests. Both are plain ints, so
        // exchanging them would still read without an error but name the wrong objects.
        case MSHL_METHOD_CANCEL_TRANSFER:
            marshalInt(m_movieId, b);
            marshalInt(m_volumeId, b);
            break;
        case MSHL_METHOD_DELETE_MOVIE:
            marshalInt(m_movieId, b);
            marshalBool(m_deleteFlag1, b);
            marshalBool(m_deleteFlag2, b);
            break;
        // The clip id comes first here, unlike in the GET_CLIP group, where the movie id leads.
        case MSHL_METHOD_DELETE_AS02_CLIP:
            marshalInt(m_clipId, b);
            marshalInt(m_movieId, b);
            marshalBool(m_deleteFlag1, b);
            marshalBool(m_deleteFlag2, b);
            break;
        case MSHL_METHOD_PRIORITISE_MOVIE:
            marshalInt(m_movieId, b);
            marshalUChar(m_priority, b);
            break;
        // Nothing is hashed here: the field must already hold the digest when the request is
        // written.
        case MSHL_METHOD_VALIDATE_CS_CONFIG_PASSWORD:
            marshalString(m_passwordDigest, b);
            break;
        // m_newMovieId is an argument here, while the replies of the start methods use the same
        // field for their answer.
        case MSHL_METHOD_RANK_MOVIES:
            marshalInt(m_movieId, b);
            marshalBool(m_rankFlag, b);
            marshalInt(m_newMovieId, b);
            break;
        // The one request that ends with a result item. Reading it overwrites the receiver's
        // m_result, which must therefore be set again before the reply is written from the same
        // object.
        case MSHL_METHOD_VALIDATE_URN:
            marshalInt(m_movieId, b);
            marshalInt(m_validationOption, b);
            marshalString(m_urn, b);
            // The receiver ignores it; the sender's last result.
            marshalInt(m_result, b);
            break;
        case MSHL_METHOD_VALIDATE_MOVIE:
            marshalInt(m_movieId, b);
            marshalInt(m_validationOption, b);
            marshalString(m_validationText, b);
            break;
        // Travels under the client type's own tag instead of the plain int tag, so both ends must
        // use the tagged call.
        case MSHL_METHOD_REGISTER_CLIENT_TYPE:
            marshalTaggedInt(tnCom::Tag::kClientType, m_clientType, b);
            break;
        case MSHL_METHOD_GET_MDCD:
        case MSHL_METHOD_GET_SERVER_AUX_MDCD:
            marshalString(m_serverName, b);
            break;
        case MSHL_METHOD_PUBLISH_MOVIE:
        case MSHL_METHOD_PUBLISH_MOVIE_EX:
            marshalString(m_serverName, b);
            marshalString(m_name, b);
            marshalString(m_workstation, b);
            // The extended form replaces the three byte items with one list of named blobs. Unlike
            // START_TRANSFEREX it does not append to the older body, so the two bodies agree only
            // in their first three texts.
            if (methodId == MSHL_METHOD_PUBLISH_MOVIE_EX) {
                marshalNamedBlobs(m_blobs, b);
            } else {
                marshalBytes(m_bytes1, b);
                marshalBytes(m_bytes2, b);
                marshalBytes(m_bytes3, b);
            }
            break;
        case MSHL_METHOD_REGISTER_FOR_CUSTOM_EVENTS:
            marshalString(m_customEventRegistration, b);
            break;
        case MSHL_METHOD_GET_CLIENT_DEFAULTS:
            marshalString(m_name, b);
            marshalString(m_workstation, b);
            break;
        // REGISTER sends the workstation alone; this one adds a second text after it.
        case MSHL_METHOD_REGISTER2:
            marshalString(m_workstation, b);
            marshalString(m_registration2, b);
            break;
        case MSHL_METHOD_GET_PREFLIGHT_CHECK_REPORT:
            marshalInt(m_movieId, b);
            marshalTaggedInt(tnCom::Tag::kReportOptions, m_reportOptions, b);
            marshalString(m_reportText, b);
            break;
        // The ids go as a bare count and ints, while the reply brings the paths back as a string
        // vector.
        case MSHL_METHOD_GET_REF_MOVIE_PATHS:
            marshalIntVector(m_movieIds, b);
            break;
        default:
            break;
    }
}

// Moves the answer of one call, then its result. The id is the request's plus one, so subtracting
// one lets the cases use the request names; marshal passes only odd ids, so the difference cannot
// fall below zero.
void tnObserver::marshalReply(std::uint16_t methodId, tnMarshalBuffer& b) {
    switch (methodId - 1) {
        case MSHL_METHOD_GET_OBSERVER_VERSION:
            marshalInt(m_serverObserverVersion, b);
            break;
        case MSHL_METHOD_GET_SRC_SERVERS:
        case MSHL_METHOD_GET_DEST_SERVERS:
            marshalServerListV1(m_servers, b);
            break;
        // GET_DEST_SERVERS3 travels in the second form, while GET_SRC_SERVERS3 has the third. Both
        // forms share a tag, so the form chosen here by id is what keeps writer and reader in
        // step.
        case MSHL_METHOD_GET_SRC_SERVERS2:
        case MSHL_METHOD_GET_DEST_SERVERS2:
        case MSHL_METHOD_GET_DEST_SERVERS3:
            marshalServerList(m_servers, ServerForm::kSecond, b);
            break;
        case MSHL_METHOD_GET_SRC_SERVERS3:
            marshalServerList(m_servers, ServerForm::kThird, b);
            break;
        case MSHL_METHOD_GET_SRC_SERVERS4:
        case MSHL_METHOD_GET_DEST_SERVERS4:
            marshalServerListEx(m_servers, b);
            break;
        case MSHL_METHOD_GET_DEF_DEST_SERVER_NAME:
            marshalString(m_serverName, b);
            break;
        // Eight methods answer through one list, so reading a further batch works on the same
        // m_movies as the first; a caller that gathers batches should take the movies out between
        // calls.
        case MSHL_METHOD_GET_FIRST_SRC_MOVIES_V1:
        case MSHL_METHOD_GET_FIRST_SRC_MOVIES_V2:
        case MSHL_METHOD_GET_FIRST_DEST_MOVIES_V1:
        case MSHL_METHOD_GET_FIRST_DEST_MOVIES_V2:
        case MSHL_METHOD_GET_NEXT_MOVIES_V1:
        case MSHL_METHOD_GET_NEXT_MOVIES_V2:
        case MSHL_METHOD_GET_MOVIES_BY_NAMES_V1:
        case MSHL_METHOD_GET_MOVIES_BY_NAMES_V2:
            marshalMovieList(m_movies, b);
            break;
        // The field that carries the requested number in the movie listing calls holds the total
        // here.
        case MSHL_METHOD_GET_SRC_MOVIE_COUNT:
        case MSHL_METHOD_GET_DEST_MOVIE_COUNT:
            marshalInt(m_movieCount, b);
            break;
        case MSHL_METHOD_MOVIE_EXISTS:
            marshalBool(m_exists, b);
            break;
        case MSHL_METHOD_GET_MOVIE_V1:
        case MSHL_METHOD_GET_MOVIE_V2:
        case MSHL_METHOD_GET_MOVIE_BY_NAME_V1:
        case MSHL_METHOD_GET_MOVIE_BY_NAME_V2:
            marshalMovieInfo(m_movie, b);
            break;
        case MSHL_METHOD_GET_CLIP:
            marshalClipInfo(m_clip, b);
            break;
        case MSHL_METHOD_GET_NEW_CLIP_ID:
        case MSHL_METHOD_GET_REFMOVIE_NAME:
        case MSHL_METHOD_GET_REFCLIP_NAME:
            marshalString(m_resultText1, b);
            break;
        case MSHL_METHOD_GET_MOVIE_TRANSFER_RATE:
            marshalInt(m_transferRate, b);
            break;
        case MSHL_METHOD_GET_CLIP_INFO:
            marshalString(m_resultText1, b);
            marshalString(m_resultText2, b);
            break;
        // An argument of the start requests, but the answer here.
        case MSHL_METHOD_GET_CLIP_RELOCATED_WORKSTATION:
            marshalString(m_relocatedWorkstation, b);
            break;
        case MSHL_METHOD_START_TRANSFER:
        case MSHL_METHOD_START_TRANSFEREX:
        case MSHL_METHOD_START_TRANSFER_AS02_CLIP:
            marshalInt(m_newMovieId, b);
            break;
        case MSHL_METHOD_GET_MEDIA_FORMAT_TYPES:
            marshalStringList(m_textList, b);
            break;
        case MSHL_METHOD_GET_FEATURE_LIMITATIONS:
            marshalInt(m_featureFlags, b);
            break;
        case MSHL_METHOD_GET_URN_LIST:
            marshalURNList(m_urns, b);
            break;
        case MSHL_METHOD_GET_PARENT_SERVER:
            marshalInt(m_parentServerId, b);
            break;
        // These replies share one byte field, which is also the first byte item of the
        // PUBLISH_MOVIE request. Take the bytes out before the object is used for another of these
        // calls.
        case MSHL_METHOD_GET_MDCD:
        case MSHL_METHOD_GET_AUX_MDCD:
        case MSHL_METHOD_GET_SERVER_AUX_MDCD:
        case MSHL_METHOD_GET_REF_MOVIE:
        case MSHL_METHOD_GET_CLIENT_DEFAULTS:
        case MSHL_METHOD_GET_PREFLIGHT_CHECK_REPORT:
            marshalBytes(m_bytes1, b);
            break;
        case MSHL_METHOD_GET_PREFLIGHT_CHECK:
            marshalBytes(m_bytes1, b);
            marshalBytes(m_bytes2, b);
            break;
        case MSHL_METHOD_GET_REF_MOVIE_PATHS:
            marshalStringVector(m_paths, b);
            break;
        case MSHL_METHOD_GET_TRANSFER_ITEM_TEXT:
            marshalString(m_transferItemText, b);
            break;
        // These replies consist of the result alone. They have to be listed: in the default they
        // would return early and lose even that item.
        case MSHL_METHOD_REGISTER:
        case MSHL_METHOD_RELOCATE_ESSENCE_FILES:
        case MSHL_METHOD_RELOCATE_MOVIE_ESSENCE_FILES:
        case MSHL_METHOD_CANCEL_TRANSFER:
        case MSHL_METHOD_STOP_MOVIE_TRANSFER:
        case MSHL_METHOD_STOP_CLIP_TRANSFER:
        case MSHL_METHOD_DELETE_MOVIE:
        case MSHL_METHOD_DELETE_AS02_CLIP:
        case MSHL_METHOD_PRIORITISE_MOVIE:
        case MSHL_METHOD_CHECK_FOR_SUPERUSER:
        case MSHL_METHOD_VALIDATE_CS_CONFIG_PASSWORD:
        case MSHL_METHOD_RANK_MOVIES:
        case MSHL_METHOD_VALIDATE_URN:
        case MSHL_METHOD_VALIDATE_MOVIE:
        case MSHL_METHOD_REGISTER_CLIENT_TYPE:
        case MSHL_METHOD_PUBLISH_MOVIE:
        case MSHL_METHOD_PUBLISH_MOVIE_EX:
        case MSHL_METHOD_REGISTER_FOR_CUSTOM_EVENTS:
        case MSHL_METHOD_REGISTER2:
            break;
        // An unknown reply id moves nothing, not even a result, so m_result keeps its earlier
        // value on a read.
        default:
            return;
    }
    // The result closes the reply of every method listed above. For GET_SRC_MOVIE_COUNT, for
    // example, the body is the count item and then the result item. A new case must therefore end
    // with break, not return, and must not move m_result itself.
    marshalInt(m_result, b);
}
