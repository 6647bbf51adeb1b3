#pragma once

#include <string>

// The text with every character that may not stand in a file name made "-":
// path separators, the drive colon, wildcards, redirection and quote marks,
// control characters, and a tilde in first place (a short-name marker); a
// tilde further on stays. The result has the length of the text.
std::wstring legalFileName(const std::wstring& text);
