// The component crawler and the source-clip queries over the tests' fake
// component graph, whose operations can be made to fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FakeAAFGraph.h"
#include "tnAAFParserMobCrawler.h"
#include "tnAAFReader.h"

using namespace aaf::fake;
using aaf::ObjectKind;

namespace {

// The cast to a reference throws std::bad_cast for an object that is not a fake one, so this works
// only on lists crawled from the fake graph. The labels keep the list's order, which the tests
// compare.
std::vector<std::string> labels(const tnAAFSourceClipList& list) {
    std::vector<std::string> out;
    for (const auto& clip : list) out.push_back(dynamic_cast<const Object&>(*clip->object()).label);
    return out;
}

// The collector fills the list it was constructed with, so the list is declared first and is read
// once processComponent returns. A parse exception is not caught here and would end the calling
// test.
tnAAFSourceClipList crawl(const ObjectSP& root) {
    tnAAFSourceClipList list;
    tnAAFParserGetSourceClipsFromComponent collector(list);
    AxComponent component(root);
    collector.processComponent(component);
    return list;
}

// The crawl's parse failure, with the clips it had collected.
struct Failed {
    // Has an initializer so that the empty Failed returned after a crawl that did not fail can be
    // built.
    tnAAFSeqParseException exception{L""};
    std::vector<std::string> clips;
};

// The list lives outside the try block, so clips added before the throw can still be read in the
// handler. Only the parse exception is caught; another type leaves this function and fails the
// test.
Failed crawlFailing(const ObjectSP& root) {
    tnAAFSourceClipList list;
    tnAAFParserGetSourceClipsFromComponent collector(list);
    AxComponent component(root);
    try {
        collector.processComponent(component);
    } catch (const tnAAFSeqParseException& e) {
        // Both parts are copies, since the exception and the local list end with this function.
        return {e, labels(list)};
    }
    // ADD_FAILURE records the failure and goes on. FAIL would return without a value, which a
    // function returning Failed does not allow.
    ADD_FAILURE() << "the crawl did not fail";
    return {};
}

struct CrawlCase {
    const char* name;
    // A function rather than a finished graph, so each case builds its own objects when the loop
    // reaches it and shares none with another case.
    std::function<ObjectSP()> make;
    std::vector<std::string> clips;
};

}  // namespace

TEST(AafCrawler, ListsTheClipsOfEachKindInPlayingOrder) {
    const CrawlCase cases[] = {
        {"fillers and a transition whose effect has no inputs",
         [] {
             // The transition is visited, but with no inputs under its effect there is nothing to
             // list between A and B.
             return sequence({filler(), clip("A"), transition(effect({})), clip("B"), filler()});
         },
         {"A", "B"}},
        {"selector: the selected clip, then the alternates",
         [] {
             return selector(clip("S"), {clip("X"), clip("Y")});
         },
         {"S", "X", "Y"}},
        {"essence group: only the first choice",
         [] {
             return essenceGroup({clip("C0"), clip("C1")});
         },
         {"C0"}},
        {"effect: input 0's clips, then input 1's; no rendering",
         [] {
             return effect({sequence({clip("I0a"), clip("I0b")}), sequence({clip("I1")})});
         },
         {"I0a", "I0b", "I1"}},
        {"transition: the clips under its effect's inputs",
         [] {
             // T lands between A and B because the transition's inputs are crawled at the
             // transition's own place in the sequence, not after it.
             return sequence({clip("A"), transition(effect({clip("T")})), clip("B")});
         },
         {"A", "T", "B"}},
        {"pulldown over a sequence",
         [] {
             return pulldown(sequence({clip("P1"), filler(), clip("P2")}));
         },
         {"P1", "P2"}},
        {"nested scope in index order; scope references contribute nothing",
         [] {
             // The scope reference holds index 1, so the crawl passes over it and still goes on to
             // N2 at index 2.
             return nestedScope({sequence({clip("N0")}), make(ObjectKind::ScopeReference), clip("N2")});
         },
         {"N0", "N2"}},
        {"a clip handed directly", [] { return clip("D"); }, {"D"}},
        {"a filler handed directly", [] { return filler(); }, {}},
        {"a timecode handed directly", [] { return make(ObjectKind::Timecode); }, {}},
        {"events and edge codes",
         [] {
             return sequence({make(ObjectKind::CommentMarker), make(ObjectKind::EdgeCode)});
         },
         {}},
        // The crawler never looks behind a clip's source reference: a clip
        // of a composition mob is one clip, whatever that mob holds.
        {"a clip referencing another composition", [] { return sequence({clip("Ref")}); }, {"Ref"}},
        {"nesting of every kind",
         [] {
             // The selected branch goes first: essence group, pulldown, then Deep. The alternate
             // follows through nested scope and effect to E, and only then does the outer sequence
             // move on to Last.
             return sequence({selector(essenceGroup({pulldown(clip("Deep"))}), {nestedScope({effect({clip("E")})})}),
                              clip("Last")});
         },
         {"Deep", "E", "Last"}},
    };
    for (const auto& c : cases) EXPECT_EQ(labels(crawl(c.make())), c.clips) << c.name;
}

TEST(AafCrawler, AnEssenceGroupWithoutChoicesEndsTheCrawlKeepingEarlierClips) {
    // A is listed before the empty group is met, and B after it is not reached, so the clips are
    // just A. The crawler raises this failure itself, so the message and the context are kept as
    // separate texts.
    const Failed failed = crawlFailing(sequence({clip("A"), essenceGroup({}), clip("B")}));
    EXPECT_EQ(failed.exception.messages(), (std::list<std::wstring>{L"Processing Essence Group - choice count=0"}));
    EXPECT_EQ(failed.exception.code(), TN_E_AAF_PARSE);
    EXPECT_EQ(failed.exception.contextTexts(), (std::list<std::wstring>{L"Getting Source Clips from Component"}));
    EXPECT_EQ(failed.clips, std::vector<std::string>{"A"});
}

// When a call of the object layer fails, the context is part of the single message and
// contextTexts stays empty, unlike the failures the crawler finds itself. The exception's code is
// TN_E_AAF_PARSE in each case; the failed call's own code survives only as hex in the text.
TEST(AafCrawler, FailedCallsBecomeOneMessageWithTheirCode) {
    struct FailureCase {
        const char* name;
        std::function<ObjectSP()> make;
        std::wstring message;
        std::vector<std::string> clips;
    };
    const FailureCase cases[] = {
        {"the component enumerator fails after one component",
         [] {
             auto items = sequence({clip("A"), clip("B")});
             // Failures are keyed by the operation's name. With failAfter at 1 the enumerator
             // hands out A and then fails, so B is not listed.
             items->failures["next"] = TN_E_AAF_DAMAGED_OBJECT;
             items->failAfter = 1;
             return items;
         },
         L"Getting Source Clips from Component (Getting the next object of an enumeration 0x80e07404)",
         {"A"}},
        {"a clip without a readable length stays listed",
         [] {
             auto bad = clip("L");
             // The clip enters the list before its length is read, which is why L is kept although
             // the read fails. The clip after it is not reached.
             bad->failures["length"] = TN_E_AAF_PROPERTY_NOT_PRESENT;
             return sequence({bad, clip("After")});
         },
         L"Getting Source Clips from Component (Getting the length of a component 0x80e07405)",
         {"L"}},
        {"a filler without a readable length",
         [] {
             auto bad = filler();
             bad->failures["length"] = TN_E_FAIL;
             return sequence({clip("A"), bad});
         },
         L"Getting Source Clips from Component (Getting the length of a component 0x80004005)",
         {"A"}},
        {"a query that fails otherwise than with no interface",
         [] {
             auto odd = clip("Q");
             // Asking for an interface is how the crawler finds out what it holds, so a
             // no-interface answer just means another kind. Any other code ends the crawl, here
             // before Q is recognised as a clip and listed.
             odd->failures["query Transition"] = TN_E_AAF_DAMAGED_OBJECT;
             return odd;
         },
         L"Getting Source Clips from Component (Asking an object for Transition 0x80e07404)",
         {}},
        {"an effect whose input count cannot be read",
         [] {
             auto bad = effect({clip("X")});
             // The count is read before the first input is visited, so X does not appear among the
             // clips.
             bad->failures["count"] = TN_E_AAF_DAMAGED_OBJECT;
             return bad;
         },
         L"Getting Source Clips from Component (Counting the inputs of an operation group 0x80e07404)",
         {}},
        {"a transition without its effect",
         [] { return transition(nullptr); },
         L"Getting Source Clips from Component (Getting the effect of a transition 0x80004005)",
         {}},
        {"a null component in a sequence: the object layer's assertion",
         [] {
             // The null surfaces while the enumerator steps to the second component, so the
             // message names the enumeration and A is already listed.
             return sequence({clip("A"), nullptr});
         },
         L"Getting Source Clips from Component (Getting the next object of an enumeration 0x80004005)",
         {"A"}},
    };
    for (const auto& c : cases) {
        const Failed failed = crawlFailing(c.make());
        EXPECT_EQ(failed.exception.messages(), std::list<std::wstring>{c.message}) << c.name;
        EXPECT_EQ(failed.exception.code(), TN_E_AAF_PARSE) << c.name;
        EXPECT_TRUE(failed.exception.contextTexts().empty()) << c.name;
        EXPECT_EQ(failed.clips, c.clips) << c.name;
    }
}

TEST(AafCrawler, AnObjectLayerFailureWithoutACodeKeepsOnlyItsText) {
    tnAAFSourceClipList list;
    tnAAFParserGetSourceClipsFromComponent collector(list);
    // Holds no object, so the failure comes from the handle itself and no call has returned a
    // code. The text in brackets therefore ends without a hex number.
    AxComponent nothing;
    try {
        collector.processComponent(nothing);
        FAIL();
    } catch (const tnAAFSeqParseException& e) {
        EXPECT_EQ(e.messages(),
                  std::list<std::wstring>{L"Getting Source Clips from Component (An empty object handle was used)"});
    }
}

TEST(AafCrawler, ACycleOrAbsurdNestingEndsTheCrawlWithTheParseException) {
    // A sequence that holds itself.
    auto loop = sequence({clip("A")});
    // The children are now A and the sequence itself. A is listed first, then the second meeting
    // with the sequence ends the crawl.
    loop->children.push_back(loop);
    const Failed cycle = crawlFailing(loop);
    EXPECT_EQ(cycle.exception.messages(),
              std::list<std::wstring>{L"Processing Component - component met twice (reference cycle)"});
    EXPECT_EQ(cycle.exception.contextTexts(), std::list<std::wstring>{L"Getting Source Clips from Component"});
    EXPECT_EQ(cycle.clips, std::vector<std::string>{"A"});
    loop->children.clear();  // lets the graph go

    // One clip shared by two inputs is met twice too.
    auto shared = clip("S");
    // There is no cycle here, only one object under two inputs. The check covers everything met
    // during the crawl, not just the objects above the current one, so the second input fails
    // after S is listed once.
    EXPECT_EQ(crawlFailing(effect({shared, shared})).clips, std::vector<std::string>{"S"});

    // A hundred thousand pulldowns deep: stopped at the bound, not at the
    // end of the stack.
    ObjectSP deep = clip("Bottom");
    for (int i = 0; i < 100000; ++i) deep = pulldown(deep);
    const Failed nested = crawlFailing(deep);
    EXPECT_EQ(nested.exception.messages(),
              std::list<std::wstring>{L"Processing Component - nested deeper than 256 levels"});
    EXPECT_TRUE(nested.clips.empty());
    // Freed a level at a time: the chain's own destructors would recurse.
    while (deep && deep->kind == ObjectKind::Pulldown) deep = std::static_pointer_cast<Object>(deep->linked);

    ObjectSP fits = clip("Bottom");
    // One level is left for the clip itself: with a bound of 256 this wraps 255 pulldowns round
    // it, making 256 levels, the deepest graph that still passes. Together with the case above it
    // pins the bound.
    for (unsigned i = 0; i + 1 < tnAAFParserMobCrawler::kMostNesting; ++i) fits = pulldown(fits);
    EXPECT_EQ(labels(crawl(fits)), std::vector<std::string>{"Bottom"});
}

TEST(AafCrawler, OtherExceptionsPassUnchanged) {
    struct Throwing : Object {
        // Stands for an exception that is not the object layer's. The crawler must not turn it
        // into a parse exception, or running out of memory would read as a damaged file.
        tnResult getLength(std::int64_t&) const override { throw std::bad_alloc(); }
    };
    auto odd = std::make_shared<Throwing>();
    // Set by hand because the object is not made by the clip helper; without it the crawl would
    // not take it for a source clip and call getLength.
    odd->kind = ObjectKind::SourceClip;
    tnAAFSourceClipList list;
    tnAAFParserGetSourceClipsFromComponent collector(list);
    AxComponent component(odd);
    EXPECT_THROW(collector.processComponent(component), std::bad_alloc);
    // The clip was listed before its length was asked for, so it stays after the throw.
    EXPECT_EQ(list.size(), 1u);
}

TEST(AafSourceClipQueries, CollectAndFillTestAnswerFromTheCrawl) {
    tnAAFReader reader;
    AxComponent fillOnly(sequence({filler(), filler()}));
    EXPECT_TRUE(reader.isFillOnly(fillOnly));

    AxComponent withClip(sequence({filler(), clip("A"), filler()}));
    EXPECT_FALSE(reader.isFillOnly(withClip));
    tnAAFSourceClipList list;
    EXPECT_TRUE(reader.collectSourceClips(withClip, list));
    EXPECT_EQ(labels(list), std::vector<std::string>{"A"});

    // Clips already in the list count.
    AxComponent none(filler());
    // The filler adds nothing, but A from the earlier call is still in the list, so the answer is
    // true. The result tells whether the list holds clips afterwards, not whether this call added
    // some.
    EXPECT_TRUE(reader.collectSourceClips(none, list));
    tnAAFSourceClipList empty;
    EXPECT_FALSE(reader.collectSourceClips(none, empty));
}

TEST(AafSourceClipQueries, AFailedFillTestIsLoggedAndAnswersFalse) {
    tnAAFReader reader;
    AxComponent broken(sequence({clip("A"), essenceGroup({})}));
    // Has to exist before isFillOnly runs, since the report is written during that call.
    halvex::test::CapturedLog log;
    EXPECT_FALSE(reader.isFillOnly(broken));
    std::vector<std::string> reported;
    for (const auto& line : log.texts()) {
        // Lines about the throw itself are left out, so the comparison covers only what the
        // catching side reports.
        if (line.rfind("Throwing an exception") == std::string::npos) reported.push_back(line);
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"Exception caught during Testing a track for fill : 0x80e0601c",
                                                  "Exception Context: (Getting Source Clips from Component)"}));
    const auto lines = log.lines();
    // Stops the test here if there are fewer than two lines; the unsigned subtraction below would
    // otherwise wrap round.
    ASSERT_GE(lines.size(), 2u);
    // The exception line is logged as an error and the context line after it, the last one, as
    // information.
    EXPECT_NE(lines[lines.size() - 2].find("ERROR"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find("info"), std::string::npos) << lines.back();

    // A failed call inside: the same report, the same answer; the query that
    // collects lets the exception out.
    auto failing = sequence({clip("A")});
    failing->failures["next"] = TN_E_AAF_DAMAGED_OBJECT;
    AxComponent failingComponent(failing);
    EXPECT_FALSE(reader.isFillOnly(failingComponent));
    tnAAFSourceClipList list;
    try {
        // Unlike isFillOnly, this query does not answer false for a failed crawl, so a caller has
        // to be ready to catch.
        reader.collectSourceClips(failingComponent, list);
        FAIL();
    } catch (const tnAAFSeqParseException& e) {
        EXPECT_EQ(e.code(), TN_E_AAF_PARSE);
        EXPECT_EQ(e.contextTexts(), std::list<std::wstring>());
        EXPECT_NE(e.messages().front().find(L"0x80e07404"), std::wstring::npos);
    }
}
