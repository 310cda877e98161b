// Interim command line until the boot configuration proper lands.
#include "Runtime/Foundation/Config/CommandLine.h"

#include <strings.h>

static int s_Argc;
static const char* const* s_Argv;

void CommandLineInit(int argc, const char* const* argv)
{
    s_Argc = argc;
    s_Argv = argv;
}

static int FindOption(const CoreString& name)
{
    for (int i = 0; i < s_Argc; ++i)
        if (s_Argv[i][0] == '-' && strcasecmp(s_Argv[i] + 1, name.c_str()) == 0)
            return i;
    return -1;
}

bool CommandLineHasArgument(const CoreString& name) { return FindOption(name) >= 0; }

CoreString CommandLineGetValue(const CoreString& name)
{
    int i = FindOption(name);
    if (i >= 0 && i + 1 < s_Argc && s_Argv[i + 1][0] != '-')
        return CoreString(s_Argv[i + 1]);
    return CoreString();
}
