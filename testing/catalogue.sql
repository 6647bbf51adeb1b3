-- The catalogue's schema as the control server and the sync service use it:
-- every table with its columns in the order statements that select all
-- columns read them. Made into a catalogue by the sqlite3 shell at test time
-- (sqlite3 FILE < catalogue.sql), in WAL mode as the sync service keeps it.
PRAGMA journal_mode=WAL;
CREATE TABLE tVersion (major INTEGER, minor INTEGER);
INSERT INTO tVersion VALUES (3, 31);
CREATE TABLE tServers (
  serverid INTEGER PRIMARY KEY, parentid INTEGER DEFAULT -1, servertype INTEGER, typemask INTEGER,
  isvisible INTEGER, isdrainvisible INTEGER, drainname TEXT, hostname TEXT, user TEXT, pass TEXT,
  displayname TEXT, rescanInterval INTEGER, lastRescan INTEGER, rescanOnStartup INTEGER, autoTransfer INTEGER,
  transferhostname TEXT, archiveOnCompletion INTEGER, transportType INTEGER, deleteOnCompletion INTEGER,
  isBrowsable INTEGER, acceptsInPlace INTEGER, transferHostUsername TEXT, transferHostPassword TEXT,
  edlArchivePath TEXT, MetadataSuccessPath TEXT, MetadataFailurePath TEXT, MetadataTempPath TEXT,
  GenealogyOutputPath TEXT, MetadataOutputMode INTEGER, videoWrapper INTEGER, ServerAttributes TEXT,
  MetadataDlgFile TEXT, arcdrvhostname TEXT, WorkgroupName TEXT, archiveFileSystemName TEXT,
  essencehandlertype INTEGER, transferGroup INTEGER, maxSrcTransfers INTEGER, maxDestTransfers INTEGER);
CREATE TABLE tServerType (typeid INTEGER PRIMARY KEY, manufacturer TEXT);
CREATE TABLE tVolumes (volumeid INTEGER PRIMARY KEY, serverid INTEGER, name TEXT, rootpath TEXT, extras TEXT);
CREATE TABLE tDefaultSrcDestVols (id INTEGER PRIMARY KEY, srcserverid INTEGER, destvolid INTEGER,
  isactive INTEGER);
CREATE TABLE tEDLEssenceVolumes (volumeid INTEGER, serverid INTEGER);
CREATE TABLE tReferenceVolumes (volumeid INTEGER, rootpath TEXT);
CREATE TABLE tPaths (pathtype INTEGER, path TEXT);
CREATE TABLE tMovies (
  movieid INTEGER PRIMARY KEY, volumeid INTEGER, name TEXT, internalid TEXT, MovieType INTEGER,
  created INTEGER, duration INTEGER, isRecording INTEGER, timecodeStd INTEGER, isOffline INTEGER,
  isBrowsed INTEGER, validationStatus INTEGER, archiveSource INTEGER, archiveType INTEGER);
CREATE TABLE tMovieClips (
  clipid INTEGER PRIMARY KEY, movieid INTEGER, volumeid INTEGER, name TEXT, internalid TEXT, created INTEGER,
  duration INTEGER, videotype INTEGER, bytesPerFrame INTEGER, startTimecode INTEGER, ParentMovieID INTEGER,
  errorCode INTEGER, status INTEGER, isRelocatable INTEGER, relocatedWorkstationId INTEGER, edlClipUID TEXT);
CREATE TABLE tEssenceFiles (essenceID INTEGER PRIMARY KEY, workstationid INTEGER DEFAULT -1, name TEXT,
  avidworkspace TEXT);
CREATE TABLE tClipEssenceLink (clipID INTEGER, essenceID INTEGER);
CREATE TABLE tMediaObjects (clipID INTEGER, objectType INTEGER, trackNumber INTEGER, mobID TEXT);
CREATE TABLE tTransMovies (
  currmovieid INTEGER PRIMARY KEY AUTOINCREMENT, movieid INTEGER, oldMovieID INTEGER, workstation TEXT,
  status INTEGER, rank INTEGER, isCancelling INTEGER, xferIn INTEGER, xferDuration INTEGER,
  xferRetryExisting INTEGER, xferRelDestPath TEXT, srcClipID INTEGER);
CREATE TABLE tVideoTypes (videoType INTEGER PRIMARY KEY, videoTypeStr TEXT);
CREATE TABLE tWorkstations (WorkstationID INTEGER PRIMARY KEY, IsSuperUser INTEGER DEFAULT 0, name TEXT);
CREATE TABLE tSuperClientCfg (id INTEGER PRIMARY KEY, EditServersPassword TEXT, LimitSourceDelete INTEGER,
  LimitDestDelete INTEGER, LimitGlobalCancel INTEGER, LimitPriorityAdjustment INTEGER, LimitStopTransfer INTEGER,
  LimitSeeSource INTEGER, LimitPerformTransfer INTEGER);
CREATE TABLE tServerMAMPlugins (id INTEGER PRIMARY KEY, name TEXT, priority INTEGER, warnOnFailure INTEGER);
CREATE TABLE tExternalPlugins (pluginid INTEGER PRIMARY KEY, serverid INTEGER, type INTEGER, priority INTEGER,
  binary TEXT, initparam TEXT, timeoutsecs INTEGER);
CREATE TABLE tTransEngines (halvexhost TEXT, transferGroup INTEGER);
CREATE TABLE tTransferInfo (srcVolumeID INTEGER, destVolumeID INTEGER, KBPerSecond INTEGER);
CREATE TABLE tServerCodecLink (serverID INTEGER, codecConfigName TEXT, isDefault INTEGER, bitRate INTEGER,
  chroma TEXT, H264Level TEXT);
CREATE TABLE tSyncServers (Server TEXT);
