/*
 * Hands the command line to syncMain and returns its exit code.
 */
#include "SyncFrame.h"

int main(int argc, char** argv) { return syncService::syncMain(argc, argv); }
