/*
 * Ties the items of the DM segment and of four DMS-1 sets to the members that hold their values,
 * and turns the sets into name and value descriptions. Each constructor picks the set's key and
 * then runs declare, which adds the items; the segment uses fixed local tags, while the DMS-1 sets
 * get most or all of theirs by registering labels with the wrapper. Later, describe appends the
 * filled texts and, for references, pointers to the sets they lead to, so a caller can go on to
 * describe those in turn.
 */
#include "dmsSets.h"

#include <array>

#include "StringUtilities.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

using Kind = KLVsetItem::ValueType;
using Tail = std::array<std::uint8_t, 12>;

// An item under a dynamic local tag: its label (bytes 4 to 15 after
// 06.0E.2B.34) and the name the wrapper lists it under.
struct DynamicItem {
    // Twelve bytes, because the first four of the 16-byte label are the same for each item and are
    // left out.
    Tail tail;
    const wchar_t* name;
};

constexpr DynamicItem kFrameworkLanguage{{0x01, 0x01, 0x01, 0x07, 0x03, 0x01, 0x01, 0x02, 0x02, 0x13, 0x00, 0x00},
                                         L"DMS-fwkLangCode"};
constexpr DynamicItem kSpokenLanguage{{0x01, 0x01, 0x01, 0x07, 0x03, 0x01, 0x01, 0x02, 0x03, 0x11, 0x00, 0x00},
                                      L"DMS-fwkSpokenLangCode"};
constexpr DynamicItem kThesaurus{{0x01, 0x01, 0x01, 0x05, 0x03, 0x02, 0x01, 0x02, 0x15, 0x01, 0x00, 0x00},
                                 L"DMS-thesaurusStr"};
constexpr DynamicItem kTitleSets{{0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x04, 0x00},
                                 L"DMS-TitleSet"};
constexpr DynamicItem kAnnotationSets{{0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x0D, 0x00},
                                      L"DMS-AnnotationSet"};
constexpr DynamicItem kIdentificationSets{{0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x06, 0x00},
                                          L"DMS-IdentificationSet"};
constexpr DynamicItem kPictureFormatSet{{0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x02, 0x40, 0x1D, 0x00},
                                        L"DMS-PictureFormatSet"};
constexpr DynamicItem kAnnotationKind{{0x01, 0x01, 0x01, 0x05, 0x03, 0x02, 0x01, 0x06, 0x0E, 0x01, 0x00, 0x00},
                                      L"DMS-AnnoKind"};
constexpr DynamicItem kAnnotationDescription{{0x01, 0x01, 0x01, 0x05, 0x03, 0x02, 0x01, 0x06, 0x0A, 0x01, 0x00, 0x00},
                                             L"DMS-AnnoDesc"};
constexpr DynamicItem kAnnotationSynopsis{{0x01, 0x01, 0x01, 0x05, 0x03, 0x02, 0x01, 0x06, 0x09, 0x01, 0x00, 0x00},
                                          L"DMS-AnnoSynop"};
constexpr DynamicItem kMainTitle{{0x01, 0x01, 0x01, 0x03, 0x01, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00},
                                 L"DMS-TitleMain"};
constexpr DynamicItem kVersionTitle{{0x01, 0x01, 0x01, 0x03, 0x01, 0x05, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00},
                                    L"DMS-TitleVer"};
constexpr DynamicItem kIdentifierKind{{0x01, 0x01, 0x01, 0x04, 0x01, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
                                      L"DMS-IdentKind"};
constexpr DynamicItem kIdentifierValue{{0x01, 0x01, 0x01, 0x04, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00},
                                       L"DMS-IdentValue"};
constexpr DynamicItem kIssuingAuthority{{0x01, 0x01, 0x01, 0x05, 0x02, 0x0A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00},
                                        L"DMS-IdentAuth"};

// The tag comes from the wrapper at run time, so code that needs the tag of one of these items
// cannot assume a constant.
std::uint16_t tagOf(tnMxf& wrapper, const DynamicItem& item) { return wrapper.registerNewLabel(item.tail, item.name); }

// An empty text is skipped, so a reader of the description cannot tell an item that was absent
// from one that was present but empty. The child name and the children stay empty, which sets a
// text apart from a reference.
void describeText(std::vector<dmsDescription>& out, const wchar_t* name, const std::wstring& value) {
    if (!value.empty()) out.push_back({name, value, {}, {}});
}

// The overload for members held as narrow strings, such as the language codes; the member's type
// picks it, and the text is widened for the description.
void describeText(std::vector<dmsDescription>& out, const wchar_t* name, const std::string& value) {
    if (!value.empty()) out.push_back({name, tnUtils::Strings::ToWide(value), {}, {}});
}

// The sets named that the file holds as DMS-1 sets; nothing when none is.
void describeReferences(std::vector<dmsDescription>& out, const wchar_t* name, const wchar_t* childName,
                        const std::vector<tnUID*>& references) {
    // The value stays empty for a reference; childName is the name each child is to be described
    // under.
    dmsDescription description{name, {}, childName, {}};
    for (const tnUID* reference : references) {
        // The cast gives null both when no set is found and when the set is not a dmsFramework, so
        // either kind of reference is passed over without an error.
        if (const auto* child = dynamic_cast<const dmsFramework*>(mxfSetOf(reference))) {
            // The pointer is borrowed: the description must not be used after the set it points to
            // is gone.
            description.children.push_back(child);
        }
    }
    // With three references of which two lead to DMS-1 sets, one entry with two children is added;
    // with none, no entry at all.
    if (!description.children.empty()) out.push_back(std::move(description));
}

}  // namespace

// ---- DM segment -----------------------------------------------------------------------------------

dmsSegment::dmsSegment() : KLVset(tnULDictionary::entry(ul::DMsegment)) { declare(); }
// The same items under a key the caller gives, which is how a segment under the fill key is made.
dmsSegment::dmsSegment(const tnUL& key) : KLVset(key) { declare(); }

// Shared by both constructors and called from their bodies, when the members already have their
// initial values. No wrapper is needed, as each tag here is fixed.
void dmsSegment::declare() {
    addBaseUlItem(0x0201, dataDefinition, false);
    addUidItem(0x0102, generationUid, true);
    addBytesItem(0x0202, Kind::k64BitValue, duration, true);
    addBytesItem(0x0601, Kind::k64BitValue, eventStartPosition, true);
    addStringItem(0x0602, eventComment, true);
    // Holds only the UID of the framework; the framework set itself is separate and is reached
    // through that reference.
    addUidItem(0x6101, dmFramework, true);
    addItem(std::make_unique<KLVintArrayItem>(0x6102, trackIds, true));
}

// ---- production framework -------------------------------------------------------------------------

dmsProdFramework::dmsProdFramework(tnMxf& wrapper)
    : KLVframeworkSet(tnULDictionary::entry(ul::DMSProdFwk), L"ProductionFramework") {
    declare(wrapper);
}

// The framework name does not depend on the key, so it stays "ProductionFramework" whichever key
// is passed.
dmsProdFramework::dmsProdFramework(tnMxf& wrapper, const tnUL& key) : KLVframeworkSet(key, L"ProductionFramework") {
    declare(wrapper);
}

// Item order matters to a maintainer, since describe is meant to follow it. The generation UID has
// a fixed tag; the items after it each register a label first.
void dmsProdFramework::declare(tnMxf& wrapper) {
    addUidItem(0x0102, generationUid, true);
    // The two language codes are ISO strings kept in narrow members, while the thesaurus below is
    // a wide string, so they need different item classes.
    addItem(std::make_unique<KLVISOstringItem>(tagOf(wrapper, kFrameworkLanguage), languageCode, true));
    addItem(std::make_unique<KLVISOstringItem>(tagOf(wrapper, kSpokenLanguage), spokenLanguageCode, true));
    addStringItem(tagOf(wrapper, kThesaurus), thesaurus, true);
    addUidListItem(tagOf(wrapper, kTitleSets), titles, true);
    addUidListItem(tagOf(wrapper, kAnnotationSets), annotations, true);
    addUidListItem(tagOf(wrapper, kIdentificationSets), identifications, true);
    // A single reference, unlike the three lists above, so the member is a pointer that stays null
    // until it is filled.
    addUidItem(tagOf(wrapper, kPictureFormatSet), pictureFormat, true);
}

// Appends to out without clearing it, so one list can collect several sets. It does not descend
// into the children; it only lists them.
void dmsProdFramework::describe(std::vector<dmsDescription>& out) const {
    describeText(out, L"FrameworkExtendedTextLanguageCode", languageCode);
    describeText(out, L"PrimaryExtendedSpokenLanguageCode", spokenLanguageCode);
    describeReferences(out, L"TitlesSets", L"Titles", titles);
    describeReferences(out, L"AnnotationSets", L"Annotation", annotations);
    describeReferences(out, L"IdentificationSets", L"Identification", identifications);
    // The null check keeps an unset reference out of the lookup. The braces make a one-element
    // list, so the single reference goes through the same path as the lists.
    if (pictureFormat) describeReferences(out, L"PictureFormatSet", L"PictureFormat", {pictureFormat});
}

// ---- annotation -------------------------------------------------------------------------------------

dmsAnnotation::dmsAnnotation(tnMxf& wrapper) : dmsFramework(tnULDictionary::entry(ul::DMSAnnotations)) {
    declare(wrapper);
}
dmsAnnotation::dmsAnnotation(tnMxf& wrapper, const tnUL& key) : dmsFramework(key) { declare(wrapper); }

// The wrapper is used while the items are being declared; the class itself keeps no member for it.
void dmsAnnotation::declare(tnMxf& wrapper) {
    addStringItem(tagOf(wrapper, kAnnotationKind), kind, false);
    addStringItem(tagOf(wrapper, kAnnotationDescription), description, false);
    addStringItem(tagOf(wrapper, kAnnotationSynopsis), synopsis, false);
}

// Texts only, so its entries have no children; an annotation with all three empty adds nothing.
void dmsAnnotation::describe(std::vector<dmsDescription>& out) const {
    describeText(out, L"AnnotationKind", kind);
    describeText(out, L"AnnotationDescription", description);
    describeText(out, L"AnnotationSynopsis", synopsis);
}

// ---- titles -----------------------------------------------------------------------------------------

dmsTitles::dmsTitles(tnMxf& wrapper) : dmsFramework(tnULDictionary::entry(ul::DMSTitles)) { declare(wrapper); }
dmsTitles::dmsTitles(tnMxf& wrapper, const tnUL& key) : dmsFramework(key) { declare(wrapper); }

// The labels are registered in this order, main title first, whichever constructor runs.
void dmsTitles::declare(tnMxf& wrapper) {
    addStringItem(tagOf(wrapper, kMainTitle), mainTitle, false);
    addStringItem(tagOf(wrapper, kVersionTitle), versionTitle, false);
}

// A set with only a main title gives one entry, named "MainTitle".
void dmsTitles::describe(std::vector<dmsDescription>& out) const {
    describeText(out, L"MainTitle", mainTitle);
    describeText(out, L"VersionTitle", versionTitle);
}

// ---- identification ---------------------------------------------------------------------------------

dmsIdentification::dmsIdentification(tnMxf& wrapper) : dmsFramework(tnULDictionary::entry(ul::DMSIdents)) {
    declare(wrapper);
}
dmsIdentification::dmsIdentification(tnMxf& wrapper, const tnUL& key) : dmsFramework(key) { declare(wrapper); }

// Kind and value are ISO strings in narrow members; the issuing authority is a wide string, so it
// takes the plain string item.
void dmsIdentification::declare(tnMxf& wrapper) {
    addItem(std::make_unique<KLVISOstringItem>(tagOf(wrapper, kIdentifierKind), kind, false));
    addItem(std::make_unique<KLVISOstringItem>(tagOf(wrapper, kIdentifierValue), value, false));
    addStringItem(tagOf(wrapper, kIssuingAuthority), issuingAuthority, false);
}

// The first two calls use the widening overload and the last the wide one, yet the entries come
// out in the same form.
void dmsIdentification::describe(std::vector<dmsDescription>& out) const {
    describeText(out, L"IdentifierKind", kind);
    describeText(out, L"IdentifierValue", value);
    describeText(out, L"IdentificationIssuingAuthority", issuingAuthority);
}
