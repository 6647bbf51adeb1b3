# Seeds of the shared code's fuzz targets; sourced by scripts/fuzz.sh, which
# gives seed TARGET NAME (stdin to a seed file) and byte N (a selector byte).

# Paths: the selector byte is the type (0 folder, 1 decided from the text, 2 file).
n=0
for text in 'D:\media\clip.mxf' '\\server\share\a\clip.mxf' '\\server' '//srv/media/' '\srv\media\clip.mxf' \
  'D:clip.mxf' 'D:media\x.mxf' 'media\clip.take2.mxf' '\\Server:8080\share\x\' '.profile' 'name.' 'X:'; do
  for type in 0 1 2; do { byte "$type"; printf '%s' "$text"; } | seed share_path_fuzz "path$n"; n=$((n + 1)); done
done

# Timecodes: the selector byte is the rate (1 = 25, 3 = 29.97, 8 = 59.94).
for entry in '1:10:00:00:00' '3:01:02:03;04' '8:23:59:59;59' '3:01:01:00;02' '1:123456' '4:00:00:10:23'; do
  { byte "${entry%%:*}"; printf '%s' "${entry#*:}"; } | seed share_timecode_fuzz "tc-${entry%%:*}-$(printf '%s' "${entry#*:}" | tr ':;' '__')"
done

# Attribute sets as the archive writer makes them (selector 0), server
# attribute texts (selector 3).
{ byte 0; cat <<'XML'; } | seed share_attributes_fuzz archive
<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="18">
<attributes class_id="0" tracking_level="0" version="0">
	<count>3</count>
	<attr class_id="1" tracking_level="0" version="0">
		<key>bit depth</key>
		<type>1</type>
		<valint>2147483647</valint>
	</attr>
	<attr>
		<key>family</key>
		<type>0</type>
		<valstr>mpeg2</valstr>
	</attr>
	<attr>
		<key>flag</key>
		<type>2</type>
	</attr>
</attributes>
</boost_serialization>
XML
# The same set as a sampling (selector 1), a list of two samplings (selector 2).
sed 's/attributes class_id="0"/vs class_id="0"/; s#</attributes>#</vs>#' "$seeds/share_attributes_fuzz/archive" |
  { byte 1; tail -c +2; } | seed share_attributes_fuzz vs
{ byte 2; cat <<'XML'; } | seed share_attributes_fuzz vslist
<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="18">
<vslist class_id="0" tracking_level="0" version="0">
	<count>2</count>
	<vs class_id="1" tracking_level="0" version="0">
		<count>1</count>
		<attr class_id="2" tracking_level="0" version="0">
			<key>family</key>
			<type>0</type>
			<valstr>dv</valstr>
		</attr>
	</vs>
	<vs>
		<count>0</count>
	</vs>
</vslist>
</boost_serialization>
XML
{ byte 3; printf 'WRITE_BUFFER_SIZE=1048576;OUTPUT_AAC_AUDIO=yes;S3_PROXY_PASS=se\\;cret;OUTPUT_AUDIO_ONLY=not_allowed;'; } |
  seed share_attributes_fuzz server

printf 'a%%20b%%2Fc%%zz+%%41' | seed share_url_fuzz mixed
printf '%%' | seed share_url_fuzz cut

# Archive file names: both marker forms, a failing check, plain names.
for text in 'clip--b00001Fab99.tar' 'seq--c00001Faac30.tar' 'x--c00001FabbQQ.tar' 'clip.tar' 'a--b.c' '--c0000000000.'; do
  printf '%s' "$text" | seed share_archive_name_fuzz "archive-$(printf '%s' "$text" | tr -c 'A-Za-z0-9' '_')"
done
