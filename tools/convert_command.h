// rawbmp convert: frames from files and streams through the library, into
// bitmap files or onto standard output.
#pragma once

#include <cstdio>

namespace rawbmp::tool {

int ConvertCommand(int argc, char** argv);
// The usage of the whole command.
void PrintHelp(FILE* out);

}  // namespace rawbmp::tool
