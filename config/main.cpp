// tarvexcfg: the configuration program of the compression filter.
#include "startup.h"

int main(int argc, char** argv) {
    return ProgramEntry(argc, argv);
}
