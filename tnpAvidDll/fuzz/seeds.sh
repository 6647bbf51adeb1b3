# Seeds of the ANC decoder's fuzz target; sourced by scripts/fuzz.sh. The
# selector byte: 0 reads an ANC data element, 1 a caption distribution packet.

# Line 9 holding one caption packet (DID 0x61 SDID 0x01, 3 data bytes).
{ byte 0; printf '\x00\x01\x00\x09\x01\x04\x00\x06\x00\x00\x00\x08\x00\x00\x00\x01\x61\x01\x03\xaa\xbb\xcc\x00\x00'; } |
  seed anc_decoder_fuzz line9
# A packet with a time code, two cc_data entries and the footer.
{ byte 1; printf '\x96\x69\x16\x3f\xc1\x00\x01\x71\xd2\xb4\x56\x12\x72\xe2\xfc\x94\x2c\xfa\x00\x00\x74\x00\x01\x00'; } |
  seed anc_decoder_fuzz cdp
