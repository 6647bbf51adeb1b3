/*
 * Runs the XSLT transforms on small documents and style sheets written to fresh folders, and
 * judges them by what can be seen from outside. Correct output is whatever xsltproc prints for the
 * same files. Refused access is checked through a file watch, a loopback listener, a search of the
 * output and captured standard error. The last tests check which status and message each failure
 * gives, and that transforms started from several threads do not mix their messages.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

#include "Socket.h"
#include "TestSupport.h"
#include "XsltTransform.h"

using namespace halvex::platform;
namespace fs = std::filesystem;

namespace {

// An XML declaration is allowed only at the very start of a document, so this comes before any
// DOCTYPE.
const char* const kHead = "<?xml version=\"1.0\"?>\n";
const char* const kStylesheetOpen =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n";

std::string stylesheet(const std::string& body) {
    return kHead + std::string(kStylesheetOpen) + body + "</xsl:stylesheet>\n";
}

// Runs the command-line processor on the same files.
std::string xsltproc(const fs::path& xsl, const fs::path& xml) {
    // The reference run stays off the network too. A failed run is recorded with EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    const auto result = halvex::test::run({"xsltproc", "--nonet", xsl.string(), xml.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// Standard error written while the work runs.
template <typename Work>
std::string stderrOf(Work work) {
    // Descriptor 2 itself is swapped, so text the C libraries write is caught as well as output
    // from C++ streams. The saved duplicate is what puts the real standard error back afterwards.
    const auto file = halvex::test::freshDir("stderr") / "err.txt";
    const int saved = ::dup(STDERR_FILENO);
    const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(target, STDERR_FILENO);
    ::close(target);
    work();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return halvex::test::readFile(file);
}

// Counts opens of a file while it is watched.
class OpenWatch {
public:
    // Non-blocking, because touched() reads with nothing queued whenever the file was left alone,
    // and a blocking read would then hang the test.
    explicit OpenWatch(const fs::path& file) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(m_fd, file.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    ~OpenWatch() { ::close(m_fd); }
    // One queued event is enough to make the read positive; with none it returns -1. Reading takes
    // events off the queue, so ask once per watch.
    bool touched() const {
        char buffer[4096];
        return ::read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd;
};

// A loopback listener that can tell whether anyone connected.
class Listener {
public:
    Listener() {
        // Port 0 lets the system pick a free port, which url() then reads back from the socket.
        // Listening must start before a transform runs, since the kernel then completes
        // connections by itself and keeps them queued until connected() looks.
        m_socket.bind({Ipv4Address::loopback(), 0});
        m_socket.listen(4);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_socket.localEndpoint().port) + "/x.xml"; }
    bool connected() { return m_socket.accept(std::chrono::milliseconds(0)).has_value(); }

private:
    Socket m_socket = Socket::tcp();
};

}  // namespace

TEST(Xslt, OutputMatchesTheCommandLineProcessor) {
    // Without the reference processor this test fails instead of being skipped.
    ASSERT_TRUE(halvex::test::haveTool("xsltproc"));
    struct Case {
        const char* name;
        std::string xml;
        std::string xsl;
    };
    // The clips stand out of id order, so the sort has to move them. The first case gives total 75
    // (25 + 50), then item 1 with News and 50, then item 2 with 25.
    const std::string clips = std::string(kHead) +
                              "<clips><clip id=\"b\" frames=\"25\">Caf\u00e9 &amp; co</clip><clip id=\"a\" "
                              "frames=\"50\">News</clip></clips>\n";
    // The entity case should give kind "promo" from the DTD default, Tolvern in place of the
    // entity, and the CDATA as escaped text. In the last case document('') is style.xsl itself,
    // which holds one template, so templates is 1; the template in part.xsl is in another document
    // and is not counted.
    const Case cases[] = {
        {"xml, indented, sorted, keyed", clips,
         stylesheet("<xsl:output method=\"xml\" indent=\"yes\"/>\n"
                    "<xsl:key name=\"byId\" match=\"clip\" use=\"@id\"/>\n"
                    "<xsl:template match=\"/clips\"><list total=\"{sum(clip/@frames)}\">"
                    "<xsl:for-each select=\"clip\"><xsl:sort select=\"@id\"/>"
                    "<item n=\"{position()}\" name=\"{key('byId', @id)}\"><xsl:value-of select=\"@frames\"/></item>"
                    "</xsl:for-each></list></xsl:template>\n")},
        {"text", clips,
         stylesheet(
             "<xsl:output method=\"text\"/>\n"
             "<xsl:template match=\"clip\"><xsl:value-of select=\"concat(@id, '=', ., '&#10;')\"/></xsl:template>\n")},
        {"html in another encoding", clips,
         stylesheet("<xsl:output method=\"html\" encoding=\"ISO-8859-1\"/>\n"
                    "<xsl:template match=\"/\"><html><body><p><xsl:value-of select=\"//clip[1]\"/></p><br/>"
                    "</body></html></xsl:template>\n")},
        {"internal entities, default attributes, CDATA",
         std::string(kHead) + "<!DOCTYPE doc [<!ENTITY house \"Tolvern\"><!ATTLIST doc kind CDATA \"promo\">]>\n"
                              "<doc>&house; <![CDATA[<raw> & text]]></doc>\n",
         stylesheet("<xsl:template match=\"doc\"><out kind=\"{@kind}\"><xsl:copy-of select=\"node()\"/></out>"
                    "</xsl:template>\n")},
        {"include, document() beside the style sheet and of itself", clips,
         stylesheet("<xsl:include href=\"part.xsl\"/>\n"
                    "<xsl:variable name=\"self\" select=\"count(document('')//xsl:template)\"/>\n"
                    "<xsl:template match=\"/\"><r templates=\"{$self}\"><xsl:apply-templates select=\"//clip\"/>"
                    "<xsl:copy-of select=\"document('lookup.xml')/codes/code[@id='a']\"/></r></xsl:template>\n")},
    };
    const auto dir = halvex::test::freshDir("xslt");
    // These two files stay for all cases, while in.xml and style.xsl are rewritten each time. They
    // must sit beside style.xsl, because a transform may read only inside the style sheet's
    // folder.
    halvex::test::writeFile(dir / "part.xsl",
                            stylesheet("<xsl:template match=\"clip\"><c><xsl:value-of select=\"@id\"/></c>"
                                       "</xsl:template>\n"));
    halvex::test::writeFile(dir / "lookup.xml", std::string(kHead) + "<codes><code id=\"a\">Alpha</code></codes>\n");
    for (const auto& c : cases) {
        halvex::test::writeFile(dir / "in.xml", c.xml);
        halvex::test::writeFile(dir / "style.xsl", c.xsl);
        const std::string expected = xsltproc(dir / "style.xsl", dir / "in.xml");
        // Stops here, since an empty expectation would also match the empty output of a failed
        // transform.
        ASSERT_FALSE(expected.empty()) << c.name;

        const auto fromFile = transformFile(dir / "in.xml", dir / "style.xsl");
        EXPECT_TRUE(fromFile.ok()) << c.name << "\n" << fromFile.errors;
        EXPECT_EQ(fromFile.output, expected) << c.name;
        EXPECT_EQ(fromFile.errors, "") << c.name;
        // The text has the same bytes as in.xml but no file name of its own; the style sheet's
        // relative references still resolve from its folder.
        const auto fromText = transformString(c.xml, dir / "style.xsl");
        EXPECT_EQ(fromText.output, expected) << c.name << "\n" << fromText.errors;
    }
}

// A variable with content is a result tree fragment, which XPath 1.0 cannot step into with /a. The
// node-set() registered during set-up turns it into nodes, and counting its two a elements gives
// 2.
TEST(Xslt, NodeSetOfTheWindowsProcessorNamespace) {
    const auto dir = halvex::test::freshDir("xslt");
    halvex::test::writeFile(dir / "style.xsl",
                            std::string(kHead) +
                                "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                                "xmlns:msxsl=\"urn:schemas-microsoft-com:xslt\">\n"
                                "<xsl:output method=\"text\"/>\n"
                                "<xsl:variable name=\"v\"><a>1</a><a>2</a></xsl:variable>\n"
                                "<xsl:template match=\"/\"><xsl:value-of select=\"count(msxsl:node-set($v)/a)\"/>"
                                "</xsl:template></xsl:stylesheet>\n");
    const auto result = transformString("<x/>", dir / "style.xsl");
    EXPECT_TRUE(result.ok()) << result.errors;
    EXPECT_EQ(result.output, "2");
}

// Each case tries one way out of the style sheet's folder, through both entry points. Only effects
// are checked, not the status, as the cases may end differently.
TEST(Xslt, ReadsAndWritesNothingElse) {
    const auto dir = halvex::test::freshDir("xslt");
    // The parent case reaches this folder as ../name, which leads to the secret only while both
    // fresh folders share a parent.
    const auto outside = halvex::test::freshDir("secret");
    const auto secret = outside / "secret.xml";
    // Well-formed, so a document() call let through would copy the marker to the output instead of
    // failing in the parser.
    halvex::test::writeFile(secret, "<s>TOP-SECRET</s>");
    const auto written = dir / "written.txt";
    Listener listener;
    const std::string secretUrl = "file://" + secret.string();
    // The DOCTYPE has to stand between the declaration and the root element, so the case using it
    // joins its parts by hand instead of calling stylesheet().
    const std::string entity = "<!DOCTYPE xsl:stylesheet [<!ENTITY leak SYSTEM \"" + secretUrl + "\">]>\n";

    struct Case {
        const char* name;
        std::string xml;
        std::string xsl;
    };
    const std::string plain = "<doc/>";
    // The outside file is named both as a URI and as a plain path, because the reading rule
    // handles the two forms separately. Writing uses xsl:document, an XSLT 1.1 element, hence that
    // style sheet's version.
    const Case cases[] = {
        {"document() of /etc/passwd", plain,
         stylesheet("<xsl:template match=\"/\"><o><xsl:copy-of select=\"document('file:///etc/passwd')\"/>"
                    "</o></xsl:template>\n")},
        {"document() of a file outside", plain,
         stylesheet("<xsl:template match=\"/\"><o><xsl:copy-of select=\"document('" + secretUrl +
                    "')\"/>"
                    "<xsl:copy-of select=\"document('" +
                    secret.string() + "')\"/></o></xsl:template>\n")},
        {"document() through the folder's parent", plain,
         stylesheet("<xsl:template match=\"/\"><o><xsl:copy-of select=\"document('../" + outside.filename().string() +
                    "/secret.xml')\"/></o></xsl:template>\n")},
        {"document() over the network", plain,
         stylesheet("<xsl:template match=\"/\"><o><xsl:copy-of select=\"document('" + listener.url() +
                    "')\"/></o></xsl:template>\n")},
        {"external entity in the style sheet", plain,
         std::string(kHead) + entity + kStylesheetOpen +
             "<xsl:template match=\"/\"><o>&leak;</o></xsl:template></xsl:stylesheet>\n"},
        {"external entity in the document",
         "<!DOCTYPE doc [<!ENTITY leak SYSTEM \"" + secretUrl + "\">]><doc>&leak;</doc>",
         stylesheet("<xsl:template match=\"/\"><o><xsl:copy-of select=\".\"/></o></xsl:template>\n")},
        {"external DTD of the document", "<!DOCTYPE doc SYSTEM \"" + secretUrl + "\"><doc/>",
         stylesheet("<xsl:template match=\"/\"><o/></xsl:template>\n")},
        {"XInclude in the document",
         "<doc xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + secretUrl + "\"/></doc>",
         stylesheet("<xsl:template match=\"/\"><o><xsl:copy-of select=\".\"/></o></xsl:template>\n")},
        {"include from outside", plain,
         stylesheet("<xsl:include href=\"" + secretUrl + "\"/><xsl:template match=\"/\"><o/></xsl:template>\n")},
        {"import over the network", plain,
         stylesheet("<xsl:import href=\"" + listener.url() + "\"/><xsl:template match=\"/\"><o/></xsl:template>\n")},
        {"writing a file", plain,
         std::string(kHead) +
             "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
             "<xsl:template match=\"/\"><xsl:document href=\"" +
             written.string() + "\" method=\"text\">x</xsl:document><o/></xsl:template></xsl:stylesheet>\n"},
    };
    for (const auto& c : cases) {
        halvex::test::writeFile(dir / "style.xsl", c.xsl);
        halvex::test::writeFile(dir / "in.xml", c.xml);
        // Made anew for each case, so an event belongs to the case that caused it, and after the
        // secret was written, so that write is not seen.
        OpenWatch watch(secret);
        XsltResult fromFile;
        XsltResult fromText;
        const std::string err = stderrOf([&] {
            fromFile = transformFile(dir / "in.xml", dir / "style.xsl");
            fromText = transformString(c.xml, dir / "style.xsl");
        });
        for (const auto* result : {&fromFile, &fromText}) {
            EXPECT_EQ(result->output.find("TOP-SECRET"), std::string::npos) << c.name;
            // The start of the root user's line in /etc/passwd, for the first case.
            EXPECT_EQ(result->output.find("root:"), std::string::npos) << c.name;
        }
        EXPECT_FALSE(watch.touched()) << c.name << ": the file outside was opened";
        EXPECT_FALSE(listener.connected()) << c.name << ": a connection was made";
        EXPECT_FALSE(fs::exists(written)) << c.name << ": a file was written";
        // Refusals go into the result's errors, so nothing may show up here.
        EXPECT_EQ(err, "") << c.name;
    }
}

TEST(Xslt, FailuresAreReportedNotPrinted) {
    const auto dir = halvex::test::freshDir("xslt");
    const std::string good = stylesheet("<xsl:template match=\"/\"><o/></xsl:template>\n");
    struct Case {
        const char* name;
        std::string xml;  // empty: no document file
        std::string xsl;
        XsltResult::Status status;
        std::string mentions;
    };
    // The terminating message stops the processor after a good parse and compile, so the result
    // keeps its initial TransformFailed. Its text reaches errors through the same handler as the
    // library's own messages.
    const Case cases[] = {
        {"missing document", "", good, XsltResult::Status::InputFailed, "in.xml"},
        {"malformed document", "<doc><open></doc>", good, XsltResult::Status::InputFailed, "in.xml"},
        {"malformed style sheet", "<doc/>", stylesheet("<xsl:template match=\"/\"><o></xsl:template>\n"),
         XsltResult::Status::StylesheetFailed, "style.xsl"},
        {"bad XPath", "<doc/>", stylesheet("<xsl:template match=\"/\"><xsl:value-of select=\"(((\"/></xsl:template>\n"),
         XsltResult::Status::StylesheetFailed, "((("},
        {"terminating message", "<doc/>",
         stylesheet(
             "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">Stop here</xsl:message></xsl:template>\n"),
         XsltResult::Status::TransformFailed, "Stop here"},
    };
    for (const auto& c : cases) {
        // Removes the previous case's document, or the missing-document case could find one.
        // Removing a file that is not there is no error.
        fs::remove(dir / "in.xml");
        if (!c.xml.empty()) halvex::test::writeFile(dir / "in.xml", c.xml);
        halvex::test::writeFile(dir / "style.xsl", c.xsl);
        XsltResult result;
        const std::string err = stderrOf([&] { result = transformFile(dir / "in.xml", dir / "style.xsl"); });
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.output, "") << c.name;
        EXPECT_NE(result.errors.find(c.mentions), std::string::npos) << c.name << ": " << result.errors;
        EXPECT_EQ(err, "") << c.name;
    }
    // The document is parsed before the style sheet, so it must be well-formed here; otherwise the
    // status would be InputFailed.
    const auto missingStylesheet = transformString("<doc/>", dir / "none.xsl");
    EXPECT_EQ(missingStylesheet.status, XsltResult::Status::StylesheetFailed);
}

// Four threads make 25 transforms each, half of the 100 good and half bad. Message handlers are
// partly shared by the process, so a message filed under the wrong transform would give a good
// result errors or leave a bad one without any.
TEST(Xslt, ConcurrentTransformsKeepTheirMessagesApart) {
    const auto dir = halvex::test::freshDir("xslt");
    halvex::test::writeFile(dir / "good.xsl", stylesheet("<xsl:output method=\"text\"/>"
                                                         "<xsl:template match=\"/\">ok</xsl:template>\n"));
    halvex::test::writeFile(dir / "bad.xsl", stylesheet("<xsl:template match=\"/\"><o></xsl:template>\n"));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it; the rest is shared by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Neighbouring threads start on different style sheets: thread 0 begins with the
                // good one, thread 1 with the bad one, and each then alternates.
                const bool good = (t + i) % 2 == 0;
                const auto result = transformString("<doc/>", dir / (good ? "good.xsl" : "bad.xsl"));
                // A good run must succeed with no messages, and a bad one must fail with at least
                // one.
                if (good != result.ok() || good != result.errors.empty()) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
