#pragma once

#include "CatalogueRecords.h"
#include "ServerLogin.h"
#include "ServerRecords.h"
#include "tnMarshalHalvex.h"

// The observer conversation's records as the desktop client holds them. They
// are the system's shared records (share/, their wire forms in tnCOM): the
// client turns them into its entities (CTNMovie and CTNMovieClip from
// MovieInfo and ClipInfo, CServer from a ServerInfo) and sends FileBlobs with
// a publish request.

// One configured server with its volumes.
using ServerInfo = TNServer;
// One file of a publish request: its name and its whole content.
using FileBlob = tnMarshalHalvex::NamedBlobs::value_type;
using FileBlobs = tnMarshalHalvex::NamedBlobs;
