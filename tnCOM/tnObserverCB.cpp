/*
 * Defines the body layout of each callback: a switch on the id runs a fixed list of marshal
 * helpers over members of the parameter block. No case tests a direction, so one list serves both
 * the sender filling the buffer and the receiver emptying it. The order and type of the calls are
 * therefore the message format, and changing them at one end only makes the other misread what
 * follows.
 */
#include "tnObserverCB.h"

#include "tnMarshalTags.h"

void tnObserverCB::marshal(std::uint16_t methodId, tnMarshalBuffer& b) {
    switch (methodId) {
        // Additions and removals have the same body, so a receiver can tell them apart only by the
        // id.
        case MSHL_METHOD_ADDED_MOVIES:
        case MSHL_METHOD_DELETED_MOVIES:
            marshalInt(m_serverId, b);
            marshalMovieList(m_movies, b);
            break;
        case MSHL_METHOD_CLIP_UPDATE:
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            marshalInt(m_movieProgress, b);
            marshalInt(m_clipProgress, b);
            marshalLongLong(m_movieCount, b);
            marshalLongLong(m_clipCount, b);
            marshalULong(m_rate, b);
            marshalInt(m_clipState, b);
            break;
        // Shorter than CLIP_UPDATE: the progress values, counts and rate are not moved, so those
        // members still hold what an earlier callback left there.
        case MSHL_METHOD_CLIP_UPDATE_TWR:
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            marshalInt(m_updateValue, b);
            marshalInt(m_clipState, b);
            break;
        case MSHL_METHOD_MOVIE_UPDATE:
            marshalInt(m_movieId, b);
            marshalInt(m_movieState, b);
            break;
        case MSHL_METHOD_SERVER_UPDATE:
            marshalInt(m_serverId, b);
            // The only item here that is given its tag explicitly; the tag has to be the same at
            // both ends.
            marshalTaggedEnum(tnCom::Tag::kServerStatus, m_serverStatus, b);
            break;
        case MSHL_METHOD_MOVIE_CREATED:
        case MSHL_METHOD_MOVIE_CANCELLING:
        case MSHL_METHOD_MOVIE_DELETING:
        case MSHL_METHOD_MOVIE_CANCELLED:
        case MSHL_METHOD_MOVIE_COMPLETE:
            marshalInt(m_movieId, b);
            break;
        case MSHL_METHOD_CLIP_STOPPING:
        case MSHL_METHOD_CLIP_CREATED:
        case MSHL_METHOD_CLIP_RELOCATABLE:
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            break;
        case MSHL_METHOD_SEND_HEARTBEAT:
            marshalUChar(m_heartbeat, b);
            break;
        case MSHL_METHOD_UPDATE_PENDING_TRANSFER_PRIORITIES:
            marshalPriorityList(m_priorities, b);
            break;
        case MSHL_METHOD_MOVIE_FAILED:
            marshalInt(m_movieId, b);
            marshalInt(m_errorCode, b);
            marshalUChar(m_failureFlag, b);
            break;
        case MSHL_METHOD_CLIP_FAILED:
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            marshalInt(m_errorCode, b);
            break;
        case MSHL_METHOD_CLIP_RELOCATED:
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            marshalInt(m_relocationValue, b);
            break;
        case MSHL_METHOD_CLIP_COMPLETE:
            marshalInt(m_movieId, b);
            marshalInt(m_clipId, b);
            marshalInt(m_completionValue, b);
            marshalLongLong(m_size, b);
            marshalUChar(m_completionFlag, b);
            break;
        case MSHL_METHOD_MOVIE_SET_NON_TRANSFER_PHASE:
            marshalInt(m_movieId, b);
            marshalUChar(m_phaseFlag, b);
            marshalULong(m_phaseValue, b);
            break;
        case MSHL_METHOD_MOVIE_SET_PROGRESS:
            marshalInt(m_movieId, b);
            marshalInt(m_movieProgress, b);
            break;
        case MSHL_METHOD_CUSTOM_EVENT:
            marshalString(m_eventType, b);
            marshalString(m_eventData, b);
            break;
        // The reply id is the request id plus one, 232 + 1 = 233, and has no enumerator. A new
        // callback numbered 233 with its own case would clash with this label and fail to compile.
        case MSHL_METHOD_GET_CLIENT_INSTANCE_UUID + 1:
            marshalString(m_replyText, b);
            break;
        default:
            // MSHL_METHOD_GET_CLIENT_INSTANCE_UUID itself and any unknown id: no body.
            break;
    }
}
