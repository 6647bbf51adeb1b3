/*
 * Widens the arguments after the program name and returns engineMain's result as the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "EngineStartup.h"
#include "StringUtilities.h"

int main(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(tnUtils::Strings::ToWide(argv[i]));
    return engineMain(arguments, std::cout, std::cerr);
}
