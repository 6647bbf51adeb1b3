# Seeds of the plug-in interface's fuzz targets; sourced by scripts/fuzz.sh,
# which gives seed TARGET NAME (stdin to a seed file).

# An open-file, a data, a range and an end copy message.
printf 'foct\x0a\0\0\0\0\0\0\0a\0.\0b\0\0\0' | seed plugin_copy_message_fuzz open
printf 'tdtc\x32\0\x03\0\0\0abc' | seed plugin_copy_message_fuzz data
printf 'rftc\x32\0\0\0\0\x01\0\0\x10\0\0\0\0\0' | seed plugin_copy_message_fuzz range
printf 'ktoc' | seed plugin_copy_message_fuzz end
