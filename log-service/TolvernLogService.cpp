/*
 * Hands the whole run, exit code included, to CServiceModule.
 */
#include "CServiceModule.h"

int main(int argc, char** argv) {
    CServiceModule module;
    return module.main(argc, argv);
}
