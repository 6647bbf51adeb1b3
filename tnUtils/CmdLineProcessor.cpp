/*
 * Cuts a command line into parameters in a single pass from left to right, adding them to those of
 * earlier calls.
 */
#include "CmdLineProcessor.h"

namespace tnUtils::CmdLineProcessor {
namespace {
constexpr wchar_t kSeparators[] = L" \t";
}  // namespace

void Processor::Process(const std::wstring& commandLine) {
    std::size_t position = 0;
    for (;;) {
        const std::size_t start = commandLine.find_first_not_of(kSeparators, position);
        if (start == std::wstring::npos) return;
        // A closing quote ends the parameter even with no blank after it: "a"b gives a and b, and
        // "" gives an empty parameter.
        if (commandLine[start] == L'"') {
            const std::size_t close = commandLine.find(L'"', start + 1);
            // Parameters found before the open quote stay in the list.
            if (close == std::wstring::npos) throw BadCommandLineException(L"Mismatched quotes in Command Line");
            m_parameters.push_back(commandLine.substr(start + 1, close - start - 1));
            position = close + 1;
        } else {
            const std::size_t end = commandLine.find_first_of(kSeparators, start);
            // A count of npos takes the rest of the text.
            m_parameters.push_back(commandLine.substr(start, end == std::wstring::npos ? end : end - start));
            if (end == std::wstring::npos) return;
            position = end + 1;
        }
    }
}

std::wstring Processor::GetParameter(std::size_t index) const {
    return index < m_parameters.size() ? m_parameters[index] : std::wstring();
}

}  // namespace tnUtils::CmdLineProcessor
