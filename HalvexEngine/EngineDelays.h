#pragma once

#include "Delays.h"

// The engine's fixed delays, all in one place; HALVEX_DELAY_SCALE shortens
// them for the tests that start the program.
namespace engineDelays {

// The pause after a failed run, so an endless engine never retries at full speed.
extern const tnUtils::Delays::Delay kFailurePause;
// The least time between two error lines of an endless engine whose ports
// are taken; the runs between say so only at the debug level.
extern const tnUtils::Delays::Delay kPortTakenNotice;
// The longest wait for one connection of the control server.
extern const tnUtils::Delays::Delay kAcceptWait;
// How long a run whose control server went away has to end before its
// process terminator kills the engine.
extern const tnUtils::Delays::Delay kTerminatorGrace;
// How often a served run looks at its receiver and its parent.
extern const tnUtils::Delays::Delay kWatchInterval;
// The EDL transfer's pause while no parsed sub-clip is there to take.
extern const tnUtils::Delays::Delay kEdlSubClipPoll;
// How long the end of an EDL transfer waits for its sub-clip parse thread.
extern const tnUtils::Delays::Delay kEdlParseThreadStop;
// The reader's pause after its source's pre-processor failed.
extern const tnUtils::Delays::Delay kPreProcessorFailurePause;

// The reader's waits: for the parse, polling cancellation in between; for
// the first frame; for a frame in a cache (a step of the read-cache time-out);
// for its threads at teardown (each of ten steps); for a stopped video
// decoder; for a stopped video encoder (steps of its progress); for the
// transcode input to empty (steps); for the codec threads after the end of
// the stream.
extern const tnUtils::Delays::Delay kReaderParseWaitStep;
extern const tnUtils::Delays::Delay kReaderFirstFrameWait;
extern const tnUtils::Delays::Delay kReaderCacheWaitStep;
extern const tnUtils::Delays::Delay kReaderTeardownStep;
extern const tnUtils::Delays::Delay kReaderDecoderStopWait;
extern const tnUtils::Delays::Delay kReaderEncoderStopStep;
extern const tnUtils::Delays::Delay kReaderTranscodeSyncStep;
extern const tnUtils::Delays::Delay kReaderCodecEndWait;
// The longest the reading and writing threads hold a wake back while a batch
// of frames gathers between them.
extern const tnUtils::Delays::Delay kReaderWakeBatchHold;

}  // namespace engineDelays
