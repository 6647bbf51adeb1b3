# Seeds of the AAF reader's fuzz target; sourced by scripts/fuzz.sh. The AAF
# files of the reader's tests (aaf/tests/aaf_writer.py): a composition in 512-
# and 4096-byte sectors, a master-mob-only file, a compound file without AAF
# objects, a few of the reader's scenarios (a sub-clip chain, markers, a
# drop-frame master, timecode searches, descriptors, locators), and a
# composition cut short.
for kind in composition composition4k master plain subclip markers master-5994-df timecodes descriptors files-text; do
  python3 aaf/tests/aaf_writer.py "$kind" "$media/aaf-$kind.aaf"
  seed aaf_reader_fuzz "$kind.aaf" <"$media/aaf-$kind.aaf"
done
head -c 20000 "$media/aaf-composition.aaf" | seed aaf_reader_fuzz composition-cut.aaf
