#include <gtest/gtest.h>

#include <string>

#include "DatagramLine.h"

// A datagram is one line of the log file, whatever bytes it holds: line ends
// and other control characters inside it are written escaped.
TEST(DatagramLine, OneDatagramIsOneLine) {
    struct Case {
        std::string datagram;
        std::string line;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"ends with a line end\n", "ends with a line end"},
        {"ends with CR LF\r\n", "ends with CR LF"},
        {"one\nfake: another program's line", "one#012fake: another program's line"},
        {"two ends\n\n", "two ends#012"},
        {"cr\rbell\a del\x7F esc\x1B[2J", "cr#015bell#007 del#177 esc#033[2J"},
        {"tab\tstays", "tab\tstays"},
        {std::string("text\0hidden\n", 12), "text"},
        {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},
        {"", ""},
        {"\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lineOfDatagram(c.datagram), c.line) << c.datagram;
}
