#pragma once
// A core string as a std::string, which the test macros compare and print.
#include <string>

#include "Runtime/Foundation/Strings/CoreString.h"

inline std::string Str(const CoreString& s) { return std::string(s.c_str(), s.size()); }
