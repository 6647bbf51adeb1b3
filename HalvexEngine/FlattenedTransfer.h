#pragma once

#include <cstdint>
#include <memory>

#include "tnResult.h"

class SrvrParam;
class tnGenealogyTimeline;
class tnTransferServer;
struct CCallback;

// The flattened transfer: the source plug-in's reader parses the movie, the
// destination clip is added to the catalogue (or linked to an earlier
// transfer of the same material), the engine's reader decides between a
// straight transfer and a transcode, and the destination plug-in's writer
// pulls the frames. Then the clip and the movie are reported complete, a
// genealogy report is written when the destination asks for one, and the
// transfer statistics go back to the control server on every way out.
class FlattenedTransfer {
public:
    static constexpr tnResult kReaderNotCreated = TN_E_READER_CREATE;
    static constexpr tnResult kWritePluginMissing = TN_E_WRITE_PLUGIN_LOAD;
    static constexpr tnResult kCancelled = TN_S_CANCELLED;
    // The frame size passed with a clip whose video cannot be sized (an
    // audio-only source).
    static constexpr std::uint32_t kUnsizedFrameBytes = 38880;

    // Runs on the request thread; returns the transfer's result. Exceptions
    // before the transfer proper (the parse and the clip naming) leave it to
    // the caller; the statistics are sent all the same.
    static tnResult _transformFlattened(tnTransferServer& server, std::int32_t sourceMovieId,
                                        std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                                        bool allowMixed);

    // The destination's genealogy report: GenealogyOutputPath, "\", the
    // destination's file and "_gen.xml", as an EDL XML document of the
    // timeline's clips, sequence, tracks, segments and markers. 0; a path of
    // 260 or more characters is refused with a logged error and no file. The
    // EDL writer's failures come as exceptions.
    static tnResult _writeGenealogyReport(const SrvrParam& destination, const tnGenealogyTimeline& timeline);

    // The process-wide statistics as JSON to the control server for the
    // movie; lets go of the callback holder.
    static void _sendTransferStatistics(std::shared_ptr<CCallback>& holder, std::int32_t movieId);
};
