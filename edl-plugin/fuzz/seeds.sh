# Seeds of the EDL plug-in's fuzz target; sourced by scripts/fuzz.sh, which
# gives seed TARGET NAME (stdin to a seed file).
cat <<'XML' | seed edl_parse_fuzz clip-list
<?xml version="1.0" encoding="UTF-8" ?>
<TolvernEDL version="2.0">
	<ProcessParameters>
		<Handles>5</Handles><Bridges>10</Bridges><ForceTransfers set="true"/>
		<ISIS_WS_Path>\\isis\ws\media</ISIS_WS_Path>
		<ServerAttribute name="FOLDER" side="Source">a</ServerAttribute>
	</ProcessParameters>
	<FrameRate>25</FrameRate>
	<ClipList>
		<!-- one -->
		<Clip overridestarttc="true"><UID>c1</UID><Title>One</Title><File>\\srv\m\a.mxf</File>
			<Start>10:00:00:00</Start><End>10:00:04:24</End><SourceFirstFrame>23:00:00:00</SourceFirstFrame>
			<NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>2</NumberAudioTracks>
			<MasterMobID>{01234567-89ab-cdef-0123-456789abcdef}</MasterMobID><SourceMobID>01234567-89ab-cdef-0123-456789abcdef</SourceMobID>
			<CustomMetadata><CustomData name="_partFile">a.part</CustomData></CustomMetadata>
			<Markers><Marker><Name>m</Name><Comment>c</Comment><Colour>Red</Colour><Position>10:00:00:05</Position></Marker></Markers>
			<DRMevents><DRM><Name>d</Name><Comment/><Colour>Blue</Colour><Position>10:00:00:06</Position><Duration>3</Duration></DRM></DRMevents>
		</Clip>
		<Clip usewholeclip="1" type="Graphic"><UID>c2</UID><Start>0</Start><End>x</End>
			<FileList><VideoTrackFile FrameOffset="2">v.mxf</VideoTrackFile><AudioTrackFile ChannelCount="2">a.wav</AudioTrackFile></FileList>
			<NumberVideoTracks>2</NumberVideoTracks><NumberAudioTracks>4</NumberAudioTracks>
			<MasterMobID mobid="true">060a2b340101010501010d231300000000000000000000000000000000000001</MasterMobID>
			<SourceMobID>060a2b340101010501010d231300000000000000000000000000000000000002</SourceMobID>
		</Clip>
	</ClipList>
</TolvernEDL>
XML
cat <<'XML' | seed edl_parse_fuzz sequence
<TolvernEDL version="2.1">
	<ProcessParameters><Bridges>65535</Bridges></ProcessParameters>
	<FrameRate>DF</FrameRate>
	<Sequence>
		<Start>01:00:00;00</Start>
		<Video><Track number="1">
			<Shot><SourceIn>00:00:01;00</SourceIn><SourceOut>00:00:04;29</SourceOut><SourceUID type="Clip">c1</SourceUID></Shot>
			<Shot><SourceIn>0</SourceIn><SourceOut>9</SourceOut><SourceUID type="Transition">t</SourceUID></Shot>
			<Shot><SourceIn>0</SourceIn><SourceOut>24</SourceOut><SourceUID type="Black"/></Shot>
			<Shot><SourceIn>0</SourceIn><SourceOut>49</SourceOut><SourceUID type="Graphic">g</SourceUID></Shot>
		</Track><Track number="2"><!-- empty --></Track></Video>
		<Audio><Track number="1">
			<Shot><SourceIn>00:00:01;00</SourceIn><SourceOut>00:00:04;29</SourceOut><SourceUID type="Clip">c1</SourceUID><SourceTrack>2</SourceTrack>
				<AudioLevel><BaseLeveldB>-6.5</BaseLeveldB><KeyFrame><Offset>00:00:01;00</Offset><LevelDB>3</LevelDB></KeyFrame></AudioLevel></Shot>
		</Track></Audio>
		<Segments><Segment><Type>Part</Type><Title>One</Title><Start>0</Start><Duration>00:00:10;00</Duration></Segment></Segments>
		<Markers><Marker><Name>m</Name><Comment/><Colour>Green</Colour><Position>01:00:00;10</Position></Marker>
			<SpannedMarker><Name>s</Name><Comment/><Colour>Cyan</Colour><Position>01:00:01;00</Position><Duration>4</Duration></SpannedMarker></Markers>
	</Sequence>
	<ClipList>
		<Clip><UID>c1</UID><SourceFirstFrame>23:00:00;00</SourceFirstFrame><End>00:00:05;00</End>
			<FileList><VideoTrackFile>v.mxf</VideoTrackFile><AudioTrackFile type="audio" ChannelCount="2">a.wav</AudioTrackFile></FileList></Clip>
		<Clip type="Graphic" resolution="1080i" lines="22px" font="Sans"><UID>g</UID><File>g.png</File>
			<CustomMetadata><CustomData name="TextOverlay1">Line</CustomData></CustomMetadata></Clip>
	</ClipList>
</TolvernEDL>
XML
cat <<'XML' | seed edl_parse_fuzz version1
<TolvernEDL Version="1.1">
  <ClipList>
    <Clip><UID>c1</UID><Title>T</Title><FileName>f.mxf</FileName><FrameRate>25</FrameRate>
      <Start>10:00:00:00</Start><End>10:01:00:00</End><NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>2</NumberAudioTracks></Clip>
  </ClipList>
  <Sequence><UID>s</UID><Title>S</Title><FrameRate>25</FrameRate><Start>10:00:00:00</Start>
    <NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>1</NumberAudioTracks>
    <Video><Track number="1"><Shot><SourceUID type="Clip">c1</SourceUID><SourceTrack>0</SourceTrack>
      <SourceIn>10:00:01:00</SourceIn><SourceOut>10:00:02:00</SourceOut></Shot>
      <Shot><SourceUID type="Black"/><SourceIn>00:00:00:00</SourceIn><SourceOut>00:00:00:10</SourceOut></Shot></Track></Video>
    <Audio><Track number="1"><Shot><SourceUID type="Clip">c1</SourceUID><SourceTrack>1</SourceTrack>
      <SourceIn>10:00:01:00</SourceIn><SourceOut>10:00:02:00</SourceOut></Shot></Track></Audio>
    <Segments><Segment><Type>Part</Type><Title>One</Title><Duration>00:00:01:00</Duration></Segment></Segments>
  </Sequence>
</TolvernEDL>
XML
{ printf '<TolvernEDL Version="1.1"><ClipList><Clip><UID>a</UID><FrameRate>DF</FrameRate><Start>00:00:00;00</Start>'
  printf '<End>00:00:00;00</End><NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>64</NumberAudioTracks></Clip></ClipList></TolvernEDL>'; } |
  seed edl_parse_fuzz version1-clips
printf '%s' 'a.mxf' | seed edl_locate_fuzz relative
printf '%s' 'b.mxf' | seed edl_locate_fuzz other-extension
printf '%s' 'sub\c.mxf' | seed edl_locate_fuzz folder
printf '%s' '..\outside\secret.mxf' | seed edl_locate_fuzz climbing
printf '%s' '\\srv\share\..\..\x.aaf' | seed edl_locate_fuzz unc-climbing
printf '%s' 'E:\clips\d.mxf' | seed edl_locate_fuzz drive
printf '%s' 'clip0001' | seed edl_locate_fuzz bare
printf '%s' '*.m?f' | seed edl_locate_fuzz wildcard
