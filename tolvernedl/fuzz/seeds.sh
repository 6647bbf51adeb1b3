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
