# Seeds of the message protocol's fuzz target; sourced by scripts/fuzz.sh,
# which gives seed TARGET NAME (stdin to a seed file) and byte N (a selector
# byte). The selector picks the reader in the order of BodyFuzz.cpp's table.

text() { printf '\x20\x00\x01\x00\x00\x00\x00\x00'; }                     # an empty text
{ byte 2; printf '\x03\x90\x02\x00'; text; printf '\x20\x00\x02\x00\x00\x00a\x00\x00\x00'; } |
  seed tnCOM_body_fuzz string-list
{ byte 20; printf '\x0e\x90\x0a\x80\x02\x00\x00\x00\x20\x00\x02\x00\x00\x00a\x00\x00\x00'; } | seed tnCOM_body_fuzz urn
{ byte 25; printf '\x14\x90'; text; text; text; text; } | seed tnCOM_body_fuzz login
{ byte 27; printf '\x16\x90\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x15\x90\x12\x00\x01\x00'; text; text;
  printf '\x13\x00\x0a\x00\x00\x00'; } | seed tnCOM_body_fuzz plugin-map
{ byte 29; printf '\x13\x00\x01\x00\x00\x00'; text; printf '\x18\x00\x02\x00\x00\x00\x01\x02'; } |
  seed tnCOM_body_fuzz named-blobs
{ byte 34; printf '\x16\x00\x35\x00\x00\x00\x16\x00\x00\x00\x00\x00'; } | seed tnCOM_body_fuzz sync-version
{ byte 3; printf '\x04\x90'; for v in 1 2 3; do printf '\x16\x00'; byte "$v"; printf '\x00\x00\x00'; done; text; text; text
  printf '\x17\x00\x00\x00\x00\x00\x00\x00\x00\x00\x17\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  for v in 4 5 6; do printf '\x16\x00'; byte "$v"; printf '\x00\x00\x00'; done
  printf '\x01\x00\x01\x16\x00\x00\x00\x00\x00\x01\x00\x00'; } | seed tnCOM_body_fuzz clip
# An observer reply 101 (the server's version), then a callback 229.
{ byte 35; byte 1; printf '\x16\x00\x45\x00\x00\x00\x16\x00\x00\x00\x00\x00'; } | seed tnCOM_body_fuzz observer-version
{ byte 36; byte 27; printf '\x16\x00\x07\x00\x00\x00\x11\x00\x01\x13\x00\x37\x00\x00\x00'; } |
  seed tnCOM_body_fuzz callback-phase
# A database batch of two statements (132), read as the sync service reads it.
{ byte 37; byte 32; printf '\x16\x00\x02\x00\x00\x00'; text; printf '\x20\x00\x02\x00\x00\x00a\x00\x00\x00'
  printf '\x16\x00\x00\x00\x00\x00'; } | seed tnCOM_body_fuzz database-batch
# Observer requests into the endpoint (the selector is the id less 98): the
# version, a registration, reference paths of two movies, a publication.
{ byte 2; } | seed tnCOM_dispatch_fuzz version
{ byte 98; printf '\x20\x00\x03\x00\x00\x00p\x00c\x00\x00\x00'; text; } | seed tnCOM_dispatch_fuzz register2
{ byte 140; printf '\x16\x00\x02\x00\x00\x00\x16\x00\x28\x00\x00\x00\x16\x00\x29\x00\x00\x00'; } |
  seed tnCOM_dispatch_fuzz ref-movie-paths
{ byte 92; text; text; text; printf '\x18\x00\x01\x00\x00\x00\x3c\x18\x00\x00\x00\x00\x00\x18\x00\x00\x00\x00\x00'; } |
  seed tnCOM_dispatch_fuzz publish
# A job file with a named and a plain output sampling, plug-ins and an essence server.
cat <<'XML' | seed tnCOM_job_fuzz job
<?xml version="1.0"?>
<Jobs><Transform>
  <eMovieType>MOVIE_TYPE_MXF</eMovieType><nOldMovieID>11</nOldMovieID><nNewMovieID> -7</nNewMovieID>
  <src><PrimaryCredentials><strHost>h</strHost></PrimaryCredentials><TransferCredentials/>
    <serverNameType>GenericFileServer</serverNameType><eSrvrType>SRVR_K2</eSrvrType><path>\\srv\media</path>
    <file>a.mxf</file><videoWrapper>1</videoWrapper><transportType>TRANSPORT_FTP</transportType>
    <possibleOutputVideoTypes>
      <vs><attr><key>config name</key><type>0</type><valstr>DVCPRO 25</valstr></attr>
        <attr><key>chroma sampling</key><type>0</type><valstr>4:2:2</valstr></attr></vs>
      <vs><attr><key>Codec</key><type>0</type><valstr>dv</valstr></attr>
        <attr><key>bit depth</key><type>1</type><valint>8</valint></attr></vs>
    </possibleOutputVideoTypes>
    <plugins><ExternalPlugin><type>TYPE_PREPROCESSOR</type><binary>b</binary><initParam/></ExternalPlugin></plugins>
    <m_EssenceSrvrs><TNServer><strName>n</strName><PrimaryCredentials/><TransferCredentials/>
      <strManufacturer/><strMetadataTempPath/><volumeDeque><TNVolume><volID>1</volID><strName>v</strName>
      <strRootPath>r</strRootPath><bActive>1</bActive></TNVolume></volumeDeque><serverID>1</serverID>
      <defVolumeID>1</defVolumeID><bDrainVisible>0</bDrainVisible><bAllowDelete>0</bAllowDelete>
      <m_videoWrapper>1</m_videoWrapper><bSupportsMetadata>1</bSupportsMetadata>
      <bSupportsFlattened>1</bSupportsFlattened><bSupportsSequence>1</bSupportsSequence>
      <transportType>4</transportType><bDeleteOnCompletion>0</bDeleteOnCompletion>
      <bArchiveOnCompletion>0</bArchiveOnCompletion><bIsBrowsable>1</bIsBrowsable>
      <bAcceptsInPlace>0</bAcceptsInPlace></TNServer></m_EssenceSrvrs></src>
  <wrap><DEST><PrimaryCredentials/><TransferCredentials/><serverNameType>x</serverNameType><path>p</path>
    <file>f</file><videoWrapper>1024</videoWrapper></DEST></wrap>
  <bAllowMixed>yes</bAllowMixed>
</Transform></Jobs>
XML
# The sync service's conversations (conversation byte, id byte less 100, body):
# a database write 100, a peer negotiation 110 and its reply 111, a chunk 115,
# a forwarded transaction 132, the clients' primary host 105.
{ byte 0; byte 0; printf '\x20\x00\x02\x00\x00\x00a\x00\x00\x00\x16\x00\x00\x00\x00\x00'; } | seed tnCOM_sync_fuzz database-sql
{ byte 1; byte 10; printf '\x14\x00\x01\x02\x03\x04\x05\x06\x07\x08\x16\x00\x01\x00\x00\x00'; } | seed tnCOM_sync_fuzz negotiate
{ byte 1; byte 11; printf '\x14\x00\x01\x02\x03\x04\x05\x06\x07\x08\x16\x00\x02\x00\x00\x00\x16\x00\x00\x00\x00\x00'; } |
  seed tnCOM_sync_fuzz negotiated
{ byte 1; byte 15; printf '\x18\x00\x02\x00\x00\x00\x01\x02\x16\x00\x26\x00\x00\x00'; } | seed tnCOM_sync_fuzz chunk
{ byte 1; byte 32; printf '\x16\x00\x01\x00\x00\x00'; text; printf '\x16\x00\x00\x00\x00\x00'; } |
  seed tnCOM_sync_fuzz peer-batch
{ byte 2; byte 5; printf '\x20\x00\x02\x00\x00\x00h\x00\x00\x00\x16\x00\x00\x00\x00\x00'; } | seed tnCOM_sync_fuzz primary
# Engine callbacks (the selector is the id less 398): a clip's progress, a
# 426 with its texts; then the engine's replies (0x80 + the id less 300): the
# version (307) and the error lines (309).
{ byte 4; for v in 7 8; do printf '\x16\x00'; byte "$v"; printf '\x00\x00\x00'; done
  printf '\x15\x00\x28\x00\x15\x00\x32\x00\x17\x00\x78\x00\x00\x00\x00\x00\x00\x00\x17\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x13\x00\x00\x08\x00\x00\x16\x00\x05\x00\x00\x00'; } | seed tnCOM_transfer_fuzz clip-progress
{ byte 28; printf '\x16\x00\x00\x00\x00\x00\x16\x00\x11\x00\x00\x00'; text; text; printf '\x13\x00\xe8\x03\x00\x00'
  printf '\x20\x00\x02\x00\x00\x00p\x00\x00\x00\x13\x00\x01\x00\x00\x00\x13\x00\xfa\x00\x00\x00'; } |
  seed tnCOM_transfer_fuzz clip-ex
{ byte 135; printf '\x16\x00\x3e\x00\x00\x00\x16\x00\x00\x00\x00\x00'; } | seed tnCOM_transfer_fuzz version
{ byte 137; printf '\x03\x90\x01\x00'; text; printf '\x16\x00\x00\x00\x00\x00'; } | seed tnCOM_transfer_fuzz results
