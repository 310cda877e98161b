#pragma once
// The process command line, kept for option queries.
#include "Runtime/Foundation/Strings/CoreString.h"

void CommandLineInit(int argc, const char* const* argv);
// True when any argument equals '-' + name, ignoring ASCII case.
bool CommandLineHasArgument(const CoreString& name);
// The first argument after the option, or empty.
CoreString CommandLineGetValue(const CoreString& name);
