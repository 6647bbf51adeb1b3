// Capture definitions, one small file per rule of the format, written at test
// time and checked well-formed by xmllint before the loader reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CMetadataCaptureXMLLoader.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

using tnUtils::Strings::ToUtf8;
using tnUtils::Strings::ToWide;

// The loader of a definition file holding the body under the root element
// (or the whole text when it has its own root).
class Definition {
public:
    // Does the whole round in one step: writes the file into a fresh folder, lints it and loads
    // it, so a test only has to look at the outcome. A body is wrapped in the expected root with
    // its version and getmdcd attributes; with wholeText the text is written as it stands, which
    // is how a test supplies another root or no content.
    explicit Definition(const std::string& body, bool wholeText = false) {
        const std::string text = wholeText
                                     ? body
                                     : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<TolvernMetadataCaptureDefinition version=\"1.0\" getmdcd=\"aux.xml\">\n" +
                                           body + "\n</TolvernMetadataCaptureDefinition>\n";
        const auto folder = halvex::test::freshDir("mdc");
        const auto path = folder / "tnMDC_test.xml";
        halvex::test::writeFile(path, text);
        // An empty file is not well-formed XML, so the linter would report the very case the test
        // wants to load.
        if (!text.empty()) {
            const auto lint = halvex::test::run({"xmllint", "--noout", path.string()});
            // A constructor cannot use the ASSERT macros, since they return from the function. A
            // lint failure is therefore recorded and the load still runs; the message carries the
            // text so the bad definition can be read in the log.
            EXPECT_EQ(lint.exitCode, 0) << lint.err << text;
        }
        // The folder is passed with its trailing slash, apart from the file name, and must be set
        // before load is called.
        m_loader.setPath(ToWide(folder.string() + "/"), L"tnMDC_test.xml");
        m_result = m_loader.load();
    }

    CMetadataCaptureXMLLoader& loader() { return m_loader; }
    tnResult result() const { return m_result; }
    // Walks to the group, since the list is read through iterators here. The index is not checked,
    // so a test should assert the size before asking for a position that may be absent. The
    // reference is valid as long as this Definition lives.
    const CMDCGroup& group(std::size_t index) {
        auto it = m_loader.dialog().m_groups.begin();
        std::advance(it, index);
        return **it;
    }
    // The parameter named group hides the method of that name, hence the explicit this. Positions
    // count every control of the group in document order, new lines included.
    const CMDCControl& control(std::size_t group, std::size_t index) {
        auto it = this->group(group).m_controls.begin();
        std::advance(it, index);
        return **it;
    }
    // Gives the control as its concrete descriptor class. The cast looks at the object the loader
    // really made and not at its m_kind, so it also proves that an element produced the right
    // class.
    template <typename Descriptor>
    const Descriptor& as(std::size_t group, std::size_t index) {
        const auto* typed = dynamic_cast<const Descriptor*>(&control(group, index));
        EXPECT_NE(typed, nullptr);
        return *typed;
    }

private:
    CMetadataCaptureXMLLoader m_loader;
    tnResult m_result = 0;
};

// The state of a loader that took nothing from its file: no groups, no choice lists, empty texts
// and the default width of 800.
void expectDefaultDialog(CMetadataCaptureXMLLoader& loader) {
    EXPECT_TRUE(loader.dialog().m_groups.empty());
    EXPECT_EQ(loader.dialog().m_width, 800);
    EXPECT_EQ(loader.dialog().m_title, L"");
    EXPECT_EQ(loader.dialog().m_processor, L"");
    EXPECT_TRUE(loader.choiceData().m_lists.empty());
}

}  // namespace

class DefinitionLoader : public ::testing::Test {
protected:
    // Each test of this fixture runs xmllint, so the tool is asked for before the test body
    // starts.
    void SetUp() override { HALVEX_NEED_TOOLS("xmllint"); }
};

TEST_F(DefinitionLoader, AnEmptyFileOrAnotherRootLoadsTheDefaults) {
    Definition empty("", true);
    // An empty file is reported as having no element, and the loader still holds usable defaults.
    EXPECT_EQ(empty.result(), tnXmlFile::kNoElement);
    expectDefaultDialog(empty.loader());

    // The foreign root contains a dialog with a title, a width and a group, so the defaults seen
    // below prove that its content was passed over and not merely absent.
    Definition other(
        "<OtherDefinition><Dialog title=\"T\" width=\"300\"><Group><TextControl fieldID=\"a\"/></Group></Dialog>"
        "</OtherDefinition>",
        true);
    // A foreign root is no error: the result is 0 as for a good load, and a caller can tell the
    // two apart only by what was filled in.
    EXPECT_EQ(other.result(), 0);
    expectDefaultDialog(other.loader());
    EXPECT_EQ(other.loader().version(), L"");
}

TEST_F(DefinitionLoader, TheRootAndDialogGiveTheirTextsAndSecondDialogsAddGroups) {
    // Both dialogs write into one dialog object. The second replaces the title, but it names no
    // width or processor, so those of the first remain, and its group is appended after the first
    // one's.
    Definition d(
        "<Dialog title=\"First\" width=\"640px\" processor=\"proc\"><Group label=\"g1\"/></Dialog>"
        "<Dialog title=\"Second &amp; last\"><Group label=\"g2\"/></Dialog>");
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(d.loader().version(), L"1.0");
    EXPECT_EQ(d.loader().getmdcd(), L"aux.xml");
    EXPECT_EQ(d.loader().dialog().m_title, L"Second & last");
    // The number is read up to the first character that is no digit, so "640px" gives 640.
    EXPECT_EQ(d.loader().dialog().m_width, 640);
    EXPECT_EQ(d.loader().dialog().m_processor, L"proc");
    ASSERT_EQ(d.loader().dialog().m_groups.size(), 2u);
    EXPECT_EQ(d.group(0).m_label, L"g1");
    EXPECT_EQ(d.group(1).m_label, L"g2");
}

TEST_F(DefinitionLoader, AnInvisibleGroupHidesEveryControlAndTheNextGroupStartsAfresh) {
    // The first control asks for visible="1" to show that an invisible group wins over its
    // controls' own attribute.
    Definition d(
        "<Dialog><Group label=\"hidden\" visible=\"0\" drawbox=\"0\">"
        "<TextControl fieldID=\"a\" visible=\"1\"/><CheckControl fieldID=\"b\"/><NewLine/></Group>"
        "<Group><TextControl fieldID=\"c\"/></Group></Dialog>");
    ASSERT_EQ(d.loader().dialog().m_groups.size(), 2u);
    EXPECT_FALSE(d.group(0).m_visible);
    EXPECT_FALSE(d.group(0).m_drawbox);
    // NewLine is stored as a control too, so it counts towards the size and takes the group's
    // visibility like the others.
    ASSERT_EQ(d.group(0).m_controls.size(), 3u);
    for (const auto& control : d.group(0).m_controls) EXPECT_FALSE(control->m_visible);
    EXPECT_EQ(d.control(0, 1).m_kind, CMDCControl::kCheck);
    EXPECT_EQ(d.control(0, 2).m_kind, CMDCControl::kNewLine);
    // The hidden group's visible and drawbox values must not carry over into the next one, which
    // names neither.
    EXPECT_TRUE(d.group(1).m_visible);
    EXPECT_TRUE(d.group(1).m_drawbox);
    EXPECT_TRUE(d.control(1, 0).m_visible);
}

TEST_F(DefinitionLoader, BooleansAndIntegersAreNumbersOnly) {
    Definition d(
        "<Dialog><Group>"
        "<TextControl fieldID=\"word\" visible=\"true\" required=\"true\"/>"
        "<TextControl fieldID=\"empty\" visible=\"\" required=\" 7\"/>"
        "<TextControl fieldID=\"after\" length-limited=\"  -12px\" width=\"wide\"/>"
        "<TextControl fieldID=\"blank\" width=\"  \" number=\"2\" password_hide=\"1\" trigger=\"1\""
        " case-limited=\"UPPER\" formatting=\"^SourceName^\"/>"
        "</Group></Dialog>");
    const auto& word = d.as<CMDCTextControl>(0, 0);
    // The word "true" is not a number, so both attributes keep their defaults: visible is true by
    // default and required is false. The same text thus ends in two different values.
    EXPECT_TRUE(word.m_visible);
    EXPECT_FALSE(word.m_required);
    const auto& empty = d.as<CMDCTextControl>(0, 1);
    // An empty text counts as false here, even though the default is true. It is not treated like
    // a missing attribute.
    EXPECT_FALSE(empty.m_visible);
    // Leading blanks are skipped and a number other than zero is true, so " 7" sets the flag.
    EXPECT_TRUE(empty.m_required);
    const auto& after = d.as<CMDCTextControl>(0, 2);
    EXPECT_TRUE(after.m_visible);
    EXPECT_FALSE(after.m_required);
    // Blanks are skipped, the sign is taken and reading stops at "px": "  -12px" gives -12.
    // Negative limits are passed on as they are.
    EXPECT_EQ(after.m_lengthLimit, -12);
    // A text without digits gives 0, and so does the blank width of the next control.
    EXPECT_EQ(after.m_width, 0);
    const auto& blank = d.as<CMDCTextControl>(0, 3);
    EXPECT_EQ(blank.m_width, 0);
    EXPECT_EQ(blank.m_lengthLimit, 0);
    EXPECT_TRUE(blank.m_number);
    EXPECT_TRUE(blank.m_passwordHide);
    EXPECT_TRUE(blank.m_trigger);
    EXPECT_EQ(blank.m_caseLimit, L"UPPER");
    EXPECT_EQ(blank.m_formatting, L"^SourceName^");
}

TEST_F(DefinitionLoader, EveryControlGetsItsAttributesAndTheNextOfItsKindTheDefaults) {
    // Where a kind appears twice, the first element sets its attributes and the second leaves them
    // out. Any value that leaked from one descriptor into the next of its kind would show up in
    // the second.
    Definition d(
        "<Dialog><Group>"
        "<Image src=\"logo.png\" width=\"40\" height=\"50\" left=\"3\" top=\"4\"/><Image/>"
        "<ListControl fieldID=\"l1\" height=\"80\" editable=\"0\" data-set-name=\"set\" link=\"Tier1\"/>"
        "<ListControl fieldID=\"l2\"/>"
        "<ChoiceControl fieldID=\"c\" data-set-name=\"set\" control-group=\"cg\" default-value=\"B\""
        " no-selection=\"1\" trigger=\"1\" editable=\"0\" import-name=\"SESSION-USER\" export-name=\"out\""
        " source=\"custom\" read-only=\"1\" remember=\"1\" processed=\"1\" width=\"120\" label=\"Pick\"/>"
        "<ChoiceControl/>"
        "<MemoControl fieldID=\"m\" length-limited=\"200\" case-limited=\"lower\"/>"
        "<DateTimeControl fieldID=\"d\" date-only=\"1\"/><DateTimeControl time-only=\"1\"/>"
        "<TimecodeControl fieldID=\"t\"/>"
        "<ButtonControl label=\"Go\" action=\"Process\" trigger=\"c\"/>"
        "</Group></Dialog>");
    // Every element makes one control, bare ones included, so the positions used below follow the
    // document order from 0 to 10.
    ASSERT_EQ(d.group(0).m_controls.size(), 11u);
    const auto& image = d.as<CMDCImage>(0, 0);
    EXPECT_EQ(image.m_src, L"logo.png");
    EXPECT_EQ(image.m_width, 40);
    EXPECT_EQ(image.m_height, 50);
    EXPECT_EQ(image.m_left, 3);
    EXPECT_EQ(image.m_top, 4);
    const auto& second = d.as<CMDCImage>(0, 1);
    // The defaults of an image, and not the 50, 3 and 4 of the image before it.
    EXPECT_EQ(second.m_height, 20);
    EXPECT_EQ(second.m_left, -1);
    EXPECT_EQ(second.m_top, -1);
    EXPECT_EQ(second.m_src, L"");
    const auto& list = d.as<CMDCListControl>(0, 2);
    EXPECT_EQ(list.m_kind, CMDCControl::kList);
    EXPECT_EQ(list.m_height, 80);
    EXPECT_FALSE(list.m_editable);
    EXPECT_EQ(list.m_link, L"Tier1");
    // The list before this one had height 80 and was not editable; the bare one is back at 30 and
    // editable.
    EXPECT_EQ(d.as<CMDCListControl>(0, 3).m_height, 30);
    EXPECT_TRUE(d.as<CMDCListControl>(0, 3).m_editable);
    const auto& choice = d.as<CMDCChoiceControl>(0, 4);
    EXPECT_EQ(choice.m_label, L"Pick");
    EXPECT_EQ(choice.m_dataSetName, L"set");
    EXPECT_EQ(choice.m_controlGroup, L"cg");
    EXPECT_EQ(choice.m_defaultValue, L"B");
    EXPECT_TRUE(choice.m_noSelection);
    EXPECT_TRUE(choice.m_trigger);
    EXPECT_FALSE(choice.m_editable);
    EXPECT_EQ(choice.m_importName, L"SESSION-USER");
    EXPECT_EQ(choice.m_exportName, L"out");
    EXPECT_EQ(choice.m_source, L"custom");
    EXPECT_TRUE(choice.m_readOnly);
    EXPECT_TRUE(choice.m_remember);
    EXPECT_TRUE(choice.m_processed);
    EXPECT_EQ(choice.m_width, 120);
    // Follows a choice with nearly everything set. Its field id is empty, so a control without one
    // is still kept.
    const auto& plain = d.as<CMDCChoiceControl>(0, 5);
    EXPECT_EQ(plain.m_fieldID, L"");
    EXPECT_TRUE(plain.m_editable);
    EXPECT_FALSE(plain.m_readOnly);
    EXPECT_EQ(plain.m_width, 0);
    EXPECT_EQ(d.as<CMDCMemoControl>(0, 6).m_lengthLimit, 200);
    EXPECT_EQ(d.as<CMDCMemoControl>(0, 6).m_caseLimit, L"lower");
    EXPECT_TRUE(d.as<CMDCDatetimeControl>(0, 7).m_dateOnly);
    // The date-only flag of the control before must be gone, or this one would be both date-only
    // and time-only.
    EXPECT_FALSE(d.as<CMDCDatetimeControl>(0, 8).m_dateOnly);
    EXPECT_TRUE(d.as<CMDCDatetimeControl>(0, 8).m_timeOnly);
    EXPECT_EQ(d.control(0, 9).m_kind, CMDCControl::kTimecode);
    const auto& button = d.as<CMDCButtonControl>(0, 10);
    EXPECT_EQ(button.m_action, L"Process");
    // On a button the trigger is a text, here "c", whereas on text and choice controls the
    // attribute of the same name is a flag.
    EXPECT_EQ(button.m_trigger, L"c");
    EXPECT_EQ(button.m_label, L"Go");
}

TEST_F(DefinitionLoader, AMisplacedControlOrANestedGroupIsIgnoredWithItsContent) {
    // Four misplaced pieces surround one valid control: a control directly in the dialog, a group
    // inside a group, a control under an unknown element and a group directly under the root. Each
    // is dropped with everything inside it.
    Definition d(
        "<Dialog><TextControl fieldID=\"outside\"/>"
        "<Group label=\"outer\"><TextControl fieldID=\"in\"/>"
        "<Group label=\"inner\"><TextControl fieldID=\"nested\"/></Group>"
        "<Unknown><CheckControl fieldID=\"hidden\"/></Unknown></Group></Dialog>"
        "<Group label=\"under root\"><TextControl fieldID=\"lost\"/></Group>");
    ASSERT_EQ(d.loader().dialog().m_groups.size(), 1u);
    EXPECT_EQ(d.group(0).m_label, L"outer");
    // "nested" must not end up in the outer group, and "hidden" must not be taken although its own
    // element is a known one. Only the direct child remains.
    ASSERT_EQ(d.group(0).m_controls.size(), 1u);
    EXPECT_EQ(d.control(0, 0).m_fieldID, L"in");
}

TEST_F(DefinitionLoader, SingleListEntriesFollowTheirValueType) {
    // For text entries a missing label or value is filled from the other: label "A" alone gives
    // the value "A", and value "B" alone gives the caption "B". With neither, the entry is kept
    // with both empty. The type name is matched by case, so "Integer" falls back to text and 11
    // stays a text.
    Definition d(
        "<ChoiceData><SingleChoiceListData fieldID=\"colours\">"
        "<data label=\"A\"/><data value=\"B\"/><data label=\"Cap\" value=\"val\"/><data/>"
        "<data value-type=\"integer\" label=\"Ten\" value=\"10\"/>"
        "<data value-type=\"Integer\" label=\"Eleven\" value=\"11\"/>"
        "<data value-type=\"integer\" value=\"x\"/>"
        "</SingleChoiceListData></ChoiceData>");
    auto* list = d.loader().choiceData().findSingle(L"colours");
    ASSERT_NE(list, nullptr);
    // What one entry should hold. Only the field belonging to its kind is filled: an integer entry
    // leaves the text empty, and a text entry leaves the number at 0.
    struct Expected {
        std::wstring caption;
        std::int32_t kind;
        std::wstring text;
        std::int32_t number;
    };
    const Expected expected[] = {
        {L"A", CMDCChoiceDataValue::kText, L"A", 0},      {L"B", CMDCChoiceDataValue::kText, L"B", 0},
        {L"Cap", CMDCChoiceDataValue::kText, L"val", 0},  {L"", CMDCChoiceDataValue::kText, L"", 0},
        {L"Ten", CMDCChoiceDataValue::kInteger, L"", 10}, {L"Eleven", CMDCChoiceDataValue::kText, L"11", 0},
        {L"", CMDCChoiceDataValue::kInteger, L"", 0},
    };
    // The list keeps its own reading position: first sets it and next moves it on, so the entries
    // must be compared in a single pass.
    const CMDCChoiceDataValue* entry = list->first();
    for (const Expected& e : expected) {
        // Stops the test if the list is shorter than the table, since the checks below read
        // through the pointer.
        ASSERT_NE(entry, nullptr) << ToUtf8(e.caption);
        EXPECT_EQ(entry->m_caption, e.caption);
        EXPECT_EQ(entry->m_valueKind, e.kind) << ToUtf8(e.caption);
        EXPECT_EQ(entry->m_textValue, e.text);
        EXPECT_EQ(entry->m_integerValue, e.number);
        entry = list->next();
    }
    // After the last expected entry the list must be at its end, which catches surplus entries.
    EXPECT_EQ(entry, nullptr);
}

TEST_F(DefinitionLoader, TierEntriesAreFiledUnderTheirParentsLabels) {
    // The tiers are not kept as a tree. Tier 2 and tier 3 are flat lists of pairs, each holding
    // the label of the direct parent and the entry. Two parents with the same label, like both
    // "North" entries here, therefore share one key.
    Definition d(
        "<ChoiceData><MultiChoiceListData fieldID=\"places\">"
        "<Tier1 label=\"Europe\" value=\"EU\"><Tier2 label=\"North\"><Tier3 label=\"Oslo\"/></Tier2></Tier1>"
        "<Tier1 label=\"Asia\"><Tier2 label=\"North\" value-type=\"integer\" value=\"7\"/></Tier1>"
        "<Tier1 value=\"NoLabel\"><Tier2 label=\"Child\"/></Tier1>"
        "</MultiChoiceListData>"
        "<SingleChoiceListData fieldID=\"places\"><data label=\"single\"/></SingleChoiceListData>"
        "</ChoiceData>");
    auto* tiered = d.loader().choiceData().findTiered(L"places");
    ASSERT_NE(tiered, nullptr);
    ASSERT_EQ(tiered->m_tier1.size(), 3u);
    auto tier1 = tiered->m_tier1.begin();
    EXPECT_EQ((*tier1)->m_caption, L"Europe");
    EXPECT_EQ((*tier1)->m_textValue, L"EU");
    ++tier1;
    // Without a value the text value is the label.
    EXPECT_EQ((*tier1)->m_caption, L"Asia");
    EXPECT_EQ((*tier1)->m_textValue, L"Asia");
    ++tier1;
    // The caption falls back to the value, as in single lists, but the key for its children is
    // taken from the label attribute alone.
    EXPECT_EQ((*tier1)->m_caption, L"NoLabel");
    EXPECT_EQ((*tier1)->m_textValue, L"NoLabel");
    // Pairs stay in document order across all parents, which the walk below relies on.
    ASSERT_EQ(tiered->m_tier2.size(), 3u);
    auto tier2 = tiered->m_tier2.begin();
    EXPECT_EQ(tier2->first, L"Europe");
    EXPECT_EQ(tier2->second->m_caption, L"North");
    ++tier2;
    EXPECT_EQ(tier2->first, L"Asia");
    EXPECT_EQ(tier2->second->m_valueKind, CMDCChoiceDataValue::kInteger);
    EXPECT_EQ(tier2->second->m_integerValue, 7);
    ++tier2;
    // A Tier1 without a label files its children under the empty text.
    EXPECT_EQ(tier2->first, L"");
    ASSERT_EQ(tiered->m_tier3.size(), 1u);
    // The key names only the direct parent; nothing in the pair tells that this "North" belongs to
    // "Europe".
    EXPECT_EQ(tiered->m_tier3.front().first, L"North");
    EXPECT_EQ(tiered->m_tier3.front().second->m_caption, L"Oslo");
    // The single list of the same name is found by its own lookup.
    ASSERT_NE(d.loader().choiceData().findSingle(L"places"), nullptr);
    EXPECT_EQ(d.loader().choiceData().findSingle(L"places")->first()->m_caption, L"single");
}

TEST_F(DefinitionLoader, CustomDataKeepsTheLastTextOfANameAndNothingEmpty) {
    // Six elements, of which two survive: the second "a" replaces the first, and those with an
    // empty name, no name or no text are left out.
    Definition d(
        "<CustomDataArea>"
        "<CustomData name=\"a\">first</CustomData><CustomData name=\"a\"> last <b>inner</b> one</CustomData>"
        "<CustomData name=\"\">no name</CustomData><CustomData name=\"empty\"></CustomData>"
        "<CustomData>nameless</CustomData><CustomData name=\"z\">zed</CustomData>"
        "</CustomDataArea>");
    const auto& custom = d.loader().customData();
    ASSERT_EQ(custom.size(), 2u);
    // Text inside the child element is skipped and the pieces around it are joined untrimmed: "
    // last " and " one" give two blanks in the middle.
    EXPECT_EQ(custom.at(L"a"), L" last  one");
    EXPECT_EQ(custom.at(L"z"), L"zed");
}

TEST_F(DefinitionLoader, AParseFaultKeepsWhatEndedBeforeIt) {
    // Written by hand, because Definition expects its file to pass the linter and this one must
    // not.
    const auto folder = halvex::test::freshDir("mdc");
    // The second group is still open when the dialog's end tag arrives, and that is where parsing
    // stops. The first group had already ended and is kept; the second never ended and is dropped
    // with its control.
    halvex::test::writeFile(folder / "broken.xml",
                            "<TolvernMetadataCaptureDefinition><Dialog><Group label=\"done\"/>"
                            "<Group label=\"lost\"><TextControl fieldID=\"x\"/></Dialog>");
    const auto lint = halvex::test::run({"xmllint", "--noout", (folder / "broken.xml").string()});
    // Makes sure the file really is broken, so that the result below comes from the fault meant
    // here.
    EXPECT_NE(lint.exitCode, 0);
    CMetadataCaptureXMLLoader loader;
    loader.setPath(ToWide(folder.string() + "/"), L"broken.xml");
    // A failed load does not clear the dialog. A caller that wants all or nothing has to check the
    // result and not the groups.
    EXPECT_EQ(loader.load(), tnXmlFile::kParseProblem);
    ASSERT_EQ(loader.dialog().m_groups.size(), 1u);
    EXPECT_EQ(loader.dialog().m_groups.front()->m_label, L"done");

    // A file that cannot be opened has its own result, distinct from that of a broken or an empty
    // one.
    CMetadataCaptureXMLLoader missing;
    missing.setPath(ToWide(folder.string() + "/"), L"absent.xml");
    EXPECT_EQ(missing.load(), tnXmlFile::kCannotOpen);
}
