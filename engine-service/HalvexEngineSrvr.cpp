/*
 * Hands the command line to the module, whose result becomes the exit code.
 */
#include "CHalvexEngineSrvrModule.h"

int main(int argc, char** argv) {
    CHalvexEngineSrvrModule module;
    return module.main(argc, argv);
}
