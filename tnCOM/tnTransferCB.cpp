/*
 * Lays out the body of each callback message by moving fields of the callback record to or from a
 * buffer, one item after another. One switch handles the arguments of a request, another the
 * outputs of a reply, and the parity of the method id picks between them. As the buffer's mode
 * sets the direction, both ends run the same code: the client writes a request and reads its
 * reply, the server does the reverse. The order of the calls is therefore the message layout, and
 * a change to it must reach both ends together.
 */
#include "tnTransferCB.h"

void tnTransferCB::marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    // The upper bound is 447, not 446, because the reply to the last request has to pass too. Ids
    // 399 and 448 both return here with the buffer and the record untouched.
    if (methodId < MSHL_METHOD_TCB_ADD_MOVIE_CLIP || methodId > MSHL_METHOD_TCB_TRANSFER_STATISTICS + 1) return;
    if (methodId % 2 == 0) {
        marshalRequest(methodId, buffer);
    } else {
        marshalReply(methodId, buffer);
    }
}

// Moves the arguments only; a value the control server supplies, such as the clip id of 400,
// travels in marshalReply. Even ids in the range that have no case (410, 420 and 442) move
// nothing.
void tnTransferCB::marshalRequest(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    switch (methodId) {
        case MSHL_METHOD_TCB_ADD_MOVIE_CLIP:
            marshalInt(m_movieId, buffer);
            marshalInt(m_videoType, buffer);
            marshalString(m_clipName, buffer);
            marshalULong(m_duration, buffer);
            marshalULong(m_bytesPerFrame, buffer);
            marshalULong(m_startTimecode, buffer);
            break;
        case MSHL_METHOD_TCB_CLIP_PROGRESS:
            marshalInt(m_movieId, buffer);
            marshalInt(m_clipId, buffer);
            // The calls follow the width of the record's fields, 16 bits for the percentages and
            // 64 for the seconds, so a change to a field's type needs a change here as well.
            marshalShort(m_moviePercent, buffer);
            marshalShort(m_clipPercent, buffer);
            marshalLongLong(m_movieSecondsRemaining, buffer);
            marshalLongLong(m_clipSecondsRemaining, buffer);
            marshalULong(m_rate, buffer);
            marshalInt(m_phase, buffer);
            break;
        case MSHL_METHOD_TCB_UPDATE_CLIP_INTERNAL_NAME:
            marshalInt(m_movieId, buffer);
            marshalInt(m_clipId, buffer);
            // The internal name shares m_clipName with the clip name of 400, so reading this body
            // replaces the name the receiver's record held.
            marshalString(m_clipName, buffer);
            break;
        case MSHL_METHOD_TCB_UPDATE_MOVIE_INTERNAL_NAME:
            marshalInt(m_movieId, buffer);
            marshalString(m_movieInternalName, buffer);
            break;
        case MSHL_METHOD_TCB_ADD_ESSENCE_FILE:
            // The movie id does not travel.
            marshalInt(m_clipId, buffer);
            marshalString(m_essenceName, buffer);
            marshalString(m_essenceWorkspace, buffer);
            break;
        case MSHL_METHOD_TCB_MOVIE_COMPLETE:
        case MSHL_METHOD_TCB_IS_MOVIE_CANCELLED:
        case MSHL_METHOD_TCB_MOVIE_CANCELLED:
            marshalInt(m_movieId, buffer);
            break;
        case MSHL_METHOD_TCB_CLIP_COMPLETE:
            marshalInt(m_movieId, buffer);
            marshalInt(m_clipId, buffer);
            // The movie's percentage and remaining seconds are not sent. If the last progress
            // request said 60 percent, the server's clipComplete is given 60, whatever percentage
            // the client's caller passed.
            marshalBool(m_intelligent, buffer);
            break;
        case MSHL_METHOD_TCB_GET_SERVER_HANDLES:
            marshalInt(m_serverId, buffer);
            break;
        case MSHL_METHOD_TCB_REVISED_CLIP_LENGTH:
            marshalInt(m_movieId, buffer);
            marshalInt(m_clipId, buffer);
            marshalULong(m_duration, buffer);
            marshalInt(m_phase, buffer);
            break;
        case MSHL_METHOD_TCB_TRANSFER_ERROR:
            marshalInt(m_movieId, buffer);
            marshalInt(m_clipId, buffer);
            marshalBool(m_deletingMovie, buffer);
            marshalInt(m_errorCode, buffer);
            // The previous callback's result; the receiver does not use it.
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_TCB_ADD_MOVIE_CLIP_EX:
            marshalInt(m_movieId, buffer);
            marshalInt(m_targetMovieId, buffer);
            marshalString(m_clipName, buffer);
            marshalString(m_lookupText, buffer);
            marshalULong(m_bytesPerFrame, buffer);
            // Holds the source path given to addMovieClipEx; the field is shared with the essence
            // name of 408.
            marshalString(m_essenceName, buffer);
            marshalULong(m_startTimecode, buffer);
            marshalULong(m_duration, buffer);
            break;
        case MSHL_METHOD_TCB_UPDATE_MEDIA_OBJECT:
            marshalMediaObjectEntry(m_mediaObject, buffer);
            break;
        case MSHL_METHOD_TCB_MOVIE_PROGRESS:
            marshalInt(m_movieId, buffer);
            marshalInt(m_phase, buffer);
            break;
        case MSHL_METHOD_TCB_CLIP_RELOCATABLE:
        case MSHL_METHOD_TCB_IS_CLIP_CANCELLED:
            marshalInt(m_movieId, buffer);
            marshalInt(m_clipId, buffer);
            break;
        // Neither m_movieId nor m_clipId is sent, so after reading this body the receiver's record
        // still has those of an earlier callback.
        case MSHL_METHOD_TCB_GET_CLIP_MEDIA_OBJECT:
            marshalInt(m_targetMovieId, buffer);
            marshalString(m_clipName, buffer);
            marshalString(m_lookupText, buffer);
            marshalULong(m_startTimecode, buffer);
            marshalULong(m_duration, buffer);
            break;
        case MSHL_METHOD_TCB_SET_NON_TRANSFER_PHASE:
            marshalInt(m_movieId, buffer);
            marshalBool(m_nonTransferFlag, buffer);
            marshalShort(m_nonTransferPhase, buffer);
            break;
        case MSHL_METHOD_TCB_REVISED_CLIP_VIDEO_TYPE:
            marshalInt(m_movieId, buffer);
            marshalInt(m_clipId, buffer);
            marshalInt(m_videoType, buffer);
            break;
        case MSHL_METHOD_TCB_TRANSFER_STATISTICS:
            marshalInt(m_movieId, buffer);
            marshalString(m_statisticsText, buffer);
            break;
        default:
            break;
    }
}

// Moves the outputs of a callback, then its result. Callbacks without outputs, such as 402, take
// the default branch, and their reply is the result alone.
void tnTransferCB::marshalReply(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    // Subtracting one turns the reply id back into its request id, so the same enum names serve
    // both switches: 427 selects the 426 case.
    switch (methodId - 1) {
        case MSHL_METHOD_TCB_ADD_MOVIE_CLIP:
            marshalInt(m_clipId, buffer);
            break;
        case MSHL_METHOD_TCB_GET_SERVER_HANDLES:
            marshalServerHandles(m_handles, buffer);
            break;
        case MSHL_METHOD_TCB_ADD_MOVIE_CLIP_EX:
            // The clip id comes third here but first in reply 437, which also has a status, so the
            // two layouts cannot share code as they stand.
            marshalULong(m_startTimecode, buffer);
            marshalULong(m_duration, buffer);
            marshalInt(m_clipId, buffer);
            marshalMediaObjectList(m_mediaObjects, buffer);
            marshalString(m_internalName, buffer);
            break;
        case MSHL_METHOD_TCB_GET_CLIP_MEDIA_OBJECT:
            marshalInt(m_clipId, buffer);
            marshalULong(m_clipStatus, buffer);
            marshalULong(m_startTimecode, buffer);
            marshalULong(m_duration, buffer);
            marshalMediaObjectList(m_mediaObjects, buffer);
            marshalString(m_internalName, buffer);
            break;
        default:
            break;
    }
    // Stands after the outputs in each reply, so a failed result still travels with whatever
    // outputs the record holds.
    marshalInt(m_result, buffer);
}
