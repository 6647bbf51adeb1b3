#pragma once

#include <string>
#include <string_view>

// The line one datagram of the log port becomes in the log file. The text ends
// at a NUL or at the datagram's end, one final line end (LF or CR LF) is
// dropped, and every other control character but the tab is written as '#'
// and three octal digits, as syslog daemons write them (#012 for LF): one
// datagram is always one line, and cannot pose as lines of other programs.
std::string lineOfDatagram(std::string_view datagram);
