#pragma once

class CSrvrParam;
class SrvrBrowse;

// The browser a folder of media files gets: a GenericBrowse on the record's
// host folder (connected as the record's user when it names one), its target
// from BROWSE_TYPE ("FLAT_DIR", "FLAT_FILE", the default, or
// "RECURSIVE_FILE"), raw essence deleted whole for the raw-essence wrapper,
// the media.dir layout from USE_OMNEON_MOV_LAYOUT. Null when the share does
// not connect. For SrvrBrowse::initBrowser, in every plug-in that browses
// folders as the file server does.
SrvrBrowse* createFileServerBrowser(CSrvrParam& server);
