#pragma once

#include <vector>

#include "CHalvexDB.h"
#include "TransferParams.h"

class CBrowseCfg;

// At the control server's start-up, for the transfers an earlier run left
// unfinished (failed by the configuration, CServerCfg::kInterruptedByRestart):
// what each may have left in its destination folder goes, and every client
// that registers from now on hears the movie failed (218).
//
// What goes: the movie's files as the engine reported them, a file of the
// movie's name with or without a media file's extension (the engine may have
// finished it while its callbacks went nowhere), and the temporary file each
// of those was written under. A folder that is the root of another volume
// (a destination rooted in a source) keeps everything but those temporary
// files: the file of that name may be the source.
void clearUnfinishedTransfers(const std::vector<CHalvexDB::UnfinishedTransfer>& unfinished, CBrowseCfg& clients);

// The same for a transfer whose engine went away mid-transfer (killed, its
// host lost, silent): what it left in the job's destination folder goes
// before its movie does.
void removeTransferLeftovers(const TransferParams& job);
