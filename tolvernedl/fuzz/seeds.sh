# Seeds of the EDL XML fuzz targets; sourced by scripts/fuzz.sh, which gives
# seed TARGET NAME (stdin to a seed file) and byte N (a selector byte: the
# root name, 0 none, 1 "TolvernEDL", 2 "Transform").
{ byte 1; cat <<'XML'; } | seed tolvernedl_xobj_fuzz edl
<?xml version="1.0" encoding="UTF-8" ?>
<!-- before the root -->
<TolvernEDL version="2.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
	<ProcessParameters>
		<Handles>5</Handles>
		<ServerAttribute name="FOLDER" side="Source">a &amp; b</ServerAttribute>
	</ProcessParameters>
	<FrameRate>DF</FrameRate>
	<Sequence>
		<UID>seq</UID>
		<Start>01:00:00;00</Start>
		<Video><Track number="1"><Shot><SourceIn>00:00:01;00</SourceIn><SourceOut>00:00:02;00</SourceOut><SourceUID type="Clip">c1</SourceUID></Shot></Track></Video>
	</Sequence>
	<ClipList>
		<Clip usewholeclip="true">
			<UID>c1</UID><Title>Tïtle</Title>
			<FileList><VideoTrackFile FrameRate="DF" DisplayWidth="1920">\\srv\m\a.mxf</VideoTrackFile></FileList>
			<CustomMetadata><CustomData name="TapeID">T1</CustomData></CustomMetadata>
			<MasterMobID mobid="true">060a2b340101010501010d231300000000000000000000000000000000000001</MasterMobID>
			<Markers><Marker><Name>m</Name><Comment>c</Comment><Colour>Red</Colour><Position>01:00:00;05</Position></Marker></Markers>
		</Clip>
	</ClipList>
</TolvernEDL>
XML
{ byte 1; cat <<'XML'; } | seed tolvernedl_xobj_fuzz shots
<TolvernEDL version="2.1"><FrameRate>25</FrameRate><Sequence><Video><Track number="1">
<Shot><SourceUID type="Clip">a</SourceUID><SourceIn>23:59:59:24</SourceIn><SourceOut>00:00:00:00</SourceOut></Shot>
<Shot><SourceUID type="Black">b</SourceUID><SourceIn>10:00:00;00</SourceIn><SourceOut>250</SourceOut></Shot>
<Shot><SourceUID Type="Graphic">g</SourceUID><SourceIn>10;00</SourceIn><SourceOut>99:59:59:24</SourceOut></Shot>
</Track></Video></Sequence></TolvernEDL>
XML
{ byte 2; printf '<?xml version="1.0"?><Transform><src><path>x</path></src><dest/></Transform>'; } | seed tolvernedl_xobj_fuzz job
{ byte 0; printf '\xff\xfe<\0a\0 \0b\0=\0"\0\x31\0"\0/\0>\0'; } | seed tolvernedl_xobj_fuzz utf16
cat <<'XML' | seed tolvernedl_user_metadata_fuzz sidecar
<?xml version="1.0" encoding="utf-8" ?>

<clipMetadata>
  <name>Goal</name>
  <clipID>C-1</clipID>
  <subclipID>S-2</subclipID>
  <projectName>Sport &amp; News</projectName>
  <creationDate>2023-04-07T09:05:30</creationDate>
  <attr>
    <key>Scene</key>
    <value>12</value>
  </attr>
  <attr><key>Scene</key><value>13</value></attr>
  <xmlAttr>
    <xmlKey>Rights</xmlKey>
    <xmlValue><r owner="A"><n/><![CDATA[<raw>]]>text</r></xmlValue>
  </xmlAttr>
  <xmlAttr><xmlKey>Plain</xmlKey><xmlValue>only text</xmlValue></xmlAttr>
</clipMetadata>
XML
# tolvernedl_xml_file_fuzz: byte 0 a sidecar, 1 an EDL, 2, 5 and 8 a marker
# list of each kind (the byte's higher values choose the rate and reference).
{ byte 0; cat <<'XML'; } | seed tolvernedl_xml_file_fuzz sidecar
<?xml version="1.0" encoding="utf-8" ?>
<clipMetadata>
  <name>Goal</name><clipID>C-1</clipID><subclipID>S</subclipID><projectName>P &amp; Q</projectName>
  <creationDate>2023-04-07T09:05:30</creationDate>
  <attr><key>Scene</key><value>12</value></attr><attr><key>Scene</key><value>13</value></attr>
  <xmlAttr><xmlKey>R</xmlKey><xmlValue>x<r a="1 &lt; 2"><n/><![CDATA[<raw>]]>t</r></xmlValue></xmlAttr>
</clipMetadata>
XML
{ byte 1; cat <<'XML'; } | seed tolvernedl_xml_file_fuzz edl
<TolvernEDL Version="1.1">
  <ClipList>
    <Clip><UID>c1</UID><Title>T</Title><FileName>f.mxf</FileName>
      <CustomMetadata><CustomData name="TapeID">T1</CustomData><CustomData>again</CustomData></CustomMetadata>
      <FrameRate>DF</FrameRate><Start>10:00:00;02</Start><End>10:01:00;02</End>
      <NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>2.5</NumberAudioTracks></Clip>
  </ClipList>
  <Sequence><UID>s</UID><Title>S</Title><TapeID>T</TapeID><FrameRate>25</FrameRate><Start>10:00:00:00</Start>
    <NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>1</NumberAudioTracks>
    <Video><Track number="300"><Shot><SourceUID type="Clip">c1</SourceUID><SourceTrack>1</SourceTrack>
      <SourceIn>00:00:01:00</SourceIn><SourceOut>00:00:02:00</SourceOut></Shot><Shot/></Track></Video>
    <Audio><Track number="1"><Shot><SourceUID type="Silence"/></Shot></Track></Audio>
    <Segments><Segment><Type>Part</Type><Title>One</Title><Duration>00:00:10:00</Duration></Segment></Segments>
  </Sequence>
</TolvernEDL>
XML
{ byte 2; printf '<TVELocatorItems><Marker><Name>a</Name><Comment>BOP1</Comment><Colour>Red</Colour><Position>01:00:00:05</Position></Marker></TVELocatorItems>'; } | seed tolvernedl_xml_file_fuzz locators
{ byte 5; printf '<TVELocatorItems><Marker><Name>d</Name><Comment/><Colour>Blue</Colour><Position>90010</Position><Duration>5</Duration></Marker><DRM><Name>e</Name><Comment/><Colour>Cyan</Colour><Position>00:00:01:00</Position><Duration>2</Duration></DRM></TVELocatorItems>'; } | seed tolvernedl_xml_file_fuzz drm
{ byte 8; printf '<SpannedMarkers><SpannedMarker><Name>s</Name><Comment/><Colour>Green</Colour><Position>01:00:00:05</Position><Duration>12</Duration></SpannedMarker></SpannedMarkers>'; } | seed tolvernedl_xml_file_fuzz spanned
