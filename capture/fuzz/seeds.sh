# Seeds of the capture fuzz target; sourced by scripts/fuzz-seeds.sh, which
# gives seed TARGET NAME (stdin to a seed file).
cat <<'XML' | seed capture_definition_fuzz full
<?xml version="1.0" encoding="UTF-8"?>
<TolvernMetadataCaptureDefinition version="1.0" getmdcd="aux.xml">
  <Dialog title="Capture" width="640" processor="proc">
    <Group label="Main" drawbox="1" visible="1">
      <TextControl fieldID="Title" label="Title" required="1" length-limited="40" case-limited="UPPER" formatting="^SourceName^"/>
      <MemoControl fieldID="Notes" label="Notes" length-limited="200"/>
      <NewLine/>
      <ChoiceControl fieldID="Colour" data-set-name="colours" default-value="Red" editable="0" no-selection="1"/>
      <ListControl fieldID="Places" data-set-name="places" link="Tier1" height="80"/>
      <DateTimeControl fieldID="When" date-only="1" import-name="SESSION-DATE"/>
      <CheckControl fieldID="Ok" label="Ok"/>
      <TimecodeControl fieldID="In" import-name="SourceSOM"/>
      <ButtonControl label="Go" action="Process" trigger="Title"/>
      <Image src="logo.png" height="50"/>
    </Group>
    <Group visible="0"><TextControl fieldID="hidden"/></Group>
  </Dialog>
  <ChoiceData>
    <SingleChoiceListData fieldID="colours">
      <data label="Red" value="r"/><data value-type="integer" label="Ten" value="10"/><data label="A"/>
    </SingleChoiceListData>
    <MultiChoiceListData fieldID="places">
      <Tier1 label="Europe" value="EU"><Tier2 label="North"><Tier3 label="Oslo"/></Tier2></Tier1>
      <Tier1 value="NoLabel"><Tier2 label="x" value-type="integer" value="7"/></Tier1>
    </MultiChoiceListData>
  </ChoiceData>
  <CustomDataArea><CustomData name="a">2024-3-5</CustomData><CustomData name="b">10:20:30:12</CustomData></CustomDataArea>
</TolvernMetadataCaptureDefinition>
XML
printf '<TolvernMetadataCaptureDefinition><Dialog><Group><Group><TextControl/></Group></Group></Dialog></TolvernMetadataCaptureDefinition>' |
  seed capture_definition_fuzz nested
