// tarvexcfg: the configuration program of the compression filter.
#include <string>

#include "startup.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return ProgramEntry(commandLine.c_str());
}
