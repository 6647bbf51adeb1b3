/*
 * Converts the command line, program name included, to wide strings and returns the server's
 * result.
 */
#include <string>
#include <vector>

#include "ServerMain.h"
#include "StringUtilities.h"

int main(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(tnUtils::Strings::ToWide(argv[i]));
    return halvexServerMain(arguments);
}
