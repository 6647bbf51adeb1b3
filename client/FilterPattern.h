#pragma once

#include <string>

// The name and owner filters' texts: a '*' may stand only first, last, or
// both; a pattern matches without regard to case, as the text itself, its
// start ('X*'), its end ('*X') or any part of it ('*X*').
bool IsFilterStringValid(const std::wstring& text);
bool MatchFilterPattern(const std::wstring& text, const std::wstring& pattern);

// Whether a movie's workstation text names this computer (case ignored): the
// one test of "this workstation's movie" of the views, commands and checks.
bool IsThisWorkstation(const std::wstring& workstation);
