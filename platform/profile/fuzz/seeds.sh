# Seeds of the profile stand-in's fuzz target; sourced by scripts/fuzz.sh.
printf '[a]\nk=v\n[A]\nK = "quoted"\n; note\n' | seed platform_profile_fuzz plain
printf '[SCC_Source_FOlders]\r\nCC_FIELD_1=none\r\n[ClosedCaptions\r\nField1CaptureFolder=\r\n=x\r\n' |
  seed platform_profile_fuzz captions
