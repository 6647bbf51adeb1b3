CREATE TABLE tServertype (
  typeid integer primary key,
  manufacturer varchar(50)
);
CREATE TABLE tServers (
  serverid integer primary key,
  parentid integer,
  servertype integer,
  typemask integer,
  isvisible integer,
  isdrainvisible integer,
  drainname varchar(64),
  hostname varchar(64),
  user varchar(64),
  pass varchar(64),
  displayname varchar(100),
  rescanInterval integer,
  lastRescan bigint,
  rescanOnStartup integer,
  autoTransfer integer default 1,
  handle integer,
  bridge integer,
  transferGroup integer,
  maxSrcTransfers integer,
  maxDestTransfers integer,
  transferhostname varchar(64),
  archiveOnCompletion integer,
  transportType integer,
  deleteOnCompletion integer,
  isBrowsable integer,
  acceptsInPlace integer,
  transferHostUsername varchar(64),
  transferHostPassword varchar(64),
  edlArchivePath varchar(260),
  MetadataSuccessPath varchar(260),
  MetadataFailurePath varchar(260),
  MetadataTempPath varchar(260),
  GenealogyOutputPath varchar(260),
  MetadataOutputMode integer,
  videoWrapper integer,
  ServerAttributes varchar(1024),
  MetadataDlgFile varchar(128),
  arcdrvhostname varchar(128),
  WorkgroupName varchar(128),
  archiveFileSystemName varchar(128),
  essencehandlertype integer
);
CREATE TABLE tVolumes (
  volumeid integer primary key,
  serverid integer,
  name varchar(100),
  rootpath varchar(256),
  extras varchar(256)
);
CREATE TABLE tDefVolume (
  defvolid integer primary key,
  volumeid integer
);
CREATE TABLE tDefaultSrcDestVols (
  id integer primary key,
  srcserverid integer,
  destvolid integer,
  isactive integer
);
CREATE TABLE tTransEngines (
  transengid integer primary key,
  halvexhost varchar(50),
  transferGroup integer
);
CREATE TABLE tMovies (
  movieid integer primary key,
  volumeid integer,
  name varchar(100),
  internalid varchar(100),
  MovieType int,
  created bigint,
  duration bigint,
  isRecording integer,
  timecodeStd integer,
  isOffline integer,
  isBrowsed integer,
  validationStatus integer,
  archiveSource integer,
  archiveType integer
);
CREATE TABLE tMovieClips (
  clipid integer primary key,
  movieid integer,
  volumeid integer,
  name varchar(100),
  internalid varchar(100),
  created bigint,
  duration bigint,
  videotype integer,
  bytesPerFrame integer,
  startTimecode bigint,
  ParentMovieID integer,
  errorCode integer,
  status integer,
  isRelocatable integer,
  relocatedWorkstationId integer,
  edlClipUID varchar(100)
);
CREATE TABLE tTransMovies (
  currmovieid integer primary key,
  movieid integer,
  oldMovieID integer,
  workstation varchar(100),
  status integer,
  rank integer,
  isCancelling integer,
  xferIn integer,
  xferDuration integer,
  xferRetryExisting integer,
  xferRelDestPath varchar(500),
  srcClipID integer
);
CREATE TABLE tUserAccess (
  workstationID integer,
  serverID integer not null,
  IsDrainVisible integer not null
);
CREATE TABLE tEDLEssenceVolumes (
  volumeid integer not null,
  serverid integer not null
);
CREATE TABLE tPaths (
  pathtype integer,
  path varchar(260)
);
CREATE TABLE tEssenceFiles (
  essenceID integer primary key,
  workstationid integer,
  name varchar(260),
  avidworkspace varchar(260) default ''
);
CREATE TABLE tWorkstations (
  WorkstationID integer primary key,
  IsSuperUser integer,
  name varchar(64)
);
CREATE TABLE tTransferInfo (
  ID integer primary key,
  srcVolumeID integer not null,
  destVolumeID integer not null,
  KBPerSecond integer not null
);
CREATE TABLE tVideoTypes (
  videoType integer not null,
  videoTypeStr varchar(50)
);
CREATE TABLE tVersion (
  major integer not null,
  minor integer not null
);
CREATE TABLE tSuperClientCfg (
  EditServersPassword varchar(256),
  LimitSourceDelete integer,
  LimitDestDelete integer,
  LimitGlobalCancel integer,
  LimitPriorityAdjustment integer,
  LimitStopTransfer integer,
  LimitSeeSource integer,
  LimitPerformTransfer integer
);
CREATE TABLE tSyncServers (
  id integer primary key,
  Server varchar(64)
);
CREATE TABLE tClipEssenceLink (
  clipID integer not null,
  essenceID integer not null
);
CREATE TABLE tServerCodecLink (
  serverID integer not null,
  codecConfigName text,
  isDefault integer,
  bitRate integer,
  chroma text,
  H264Level integer default -1
);
CREATE TABLE tMediaObjects (
  clipID integer not null,
  objectType integer,
  trackNumber integer,
  mobID varchar(100)
);
CREATE TABLE tReferenceVolumes (
  volumeid integer primary key,
  rootpath varchar(256)
);
CREATE TABLE tExternalPlugins (
  pluginid integer primary key,
  serverid integer not null,
  type integer,
  priority integer,
  binary varchar(256),
  initparam varchar(256),
  timeoutsecs integer
);
CREATE INDEX iMovieClips_movieid ON tMovieClips (movieid);
CREATE INDEX iClipEssenceLink_ClipID ON tClipEssenceLink (clipid);
CREATE INDEX iClipEssenceLink_EssenceID ON tClipEssenceLink (essenceID);
CREATE TABLE tServerMAMPlugins (
  id integer primary key,
  name varchar(256),
  priority integer,
  warnOnFailure integer
);
CREATE INDEX iMovie_name ON tMovies (name);
CREATE INDEX iMediaObjects_clipId ON tMediaObjects (clipid);
CREATE INDEX iTransmovies_MovieID ON tTransMovies (movieID);
