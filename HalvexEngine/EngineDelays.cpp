/*
 * Pairs a key with a length in milliseconds for the engine's waits, which the run loop reads
 * through get() when it waits. The header must come first: a const at namespace scope stays local
 * to its file unless an extern declaration precedes it.
 */
#include "EngineDelays.h"

#include <chrono>

namespace engineDelays {

const tnUtils::Delays::Delay kFailurePause{L"HalvexEngine.FailurePause", std::chrono::milliseconds(10000)};
// Six failure pauses long: an endless engine whose port stays taken fails about every 10 seconds,
// so roughly one run in six logs an error and the rest log at level 7.
const tnUtils::Delays::Delay kPortTakenNotice{L"HalvexEngine.PortTakenNotice", std::chrono::milliseconds(60000)};
const tnUtils::Delays::Delay kAcceptWait{L"HalvexEngine.AcceptWait", std::chrono::milliseconds(5000)};
const tnUtils::Delays::Delay kTerminatorGrace{L"HalvexEngine.TerminatorGrace", std::chrono::milliseconds(10000)};
// Bounds how late a stopped receiver is noticed, about a second; a watched parent's end cuts the
// wait short.
const tnUtils::Delays::Delay kWatchInterval{L"HalvexEngine.WatchInterval", std::chrono::milliseconds(1000)};
const tnUtils::Delays::Delay kEdlSubClipPoll{L"HalvexEngine.EdlSubClipPoll", std::chrono::milliseconds(100)};
const tnUtils::Delays::Delay kEdlParseThreadStop{L"HalvexEngine.EdlParseThreadStop", std::chrono::milliseconds(40000)};
const tnUtils::Delays::Delay kPreProcessorFailurePause{L"HalvexEngine.PreProcessorFailurePause",
                                                       std::chrono::milliseconds(2000)};

const tnUtils::Delays::Delay kReaderParseWaitStep{L"Reader.ParseWaitStep", std::chrono::milliseconds(2000)};
const tnUtils::Delays::Delay kReaderFirstFrameWait{L"Reader.FirstFrameWait", std::chrono::milliseconds(2000)};
const tnUtils::Delays::Delay kReaderCacheWaitStep{L"Reader.CacheWaitStep", std::chrono::milliseconds(1000)};
// Ten steps make 150 seconds in all.
const tnUtils::Delays::Delay kReaderTeardownStep{L"Reader.TeardownStep", std::chrono::milliseconds(15000)};
const tnUtils::Delays::Delay kReaderDecoderStopWait{L"Reader.DecoderStopWait", std::chrono::milliseconds(15000)};
const tnUtils::Delays::Delay kReaderEncoderStopStep{L"Reader.EncoderStopStep", std::chrono::milliseconds(1000)};
const tnUtils::Delays::Delay kReaderTranscodeSyncStep{L"Reader.TranscodeSyncStep", std::chrono::milliseconds(100)};
const tnUtils::Delays::Delay kReaderCodecEndWait{L"Reader.CodecEndWait", std::chrono::milliseconds(15000)};
const tnUtils::Delays::Delay kReaderWakeBatchHold{L"Reader.WakeBatchHold", std::chrono::milliseconds(20)};

}  // namespace engineDelays
