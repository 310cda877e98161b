#pragma once
// The Java environment of the process, as the Java bridge's raw operations reach it. This system runs no
// Java: nothing is attached, and every operation answers zero (a null handle, 0, false, 0.0 or no text).
// An environment attached in its place (tests do) sees each operation with its arguments.
#include <cstdint>
#include <string>
#include <vector>

namespace host::java
{
struct Arguments
{
    // Handles, identifiers, integers and flags in their order, floating values as the bits of their
    // double; an argument array adds its slots' raw eight bytes each, a managed array its length, an
    // object 1 (0 for null).
    std::vector<int64_t> values;
    // Text arguments in UTF-8, in their order; a null text is an empty one.
    std::vector<std::string> texts;
};

class Environment
{
public:
    virtual ~Environment() = default;
    // operation: the raw operation's name ("FindClass", "CallStaticStringMethod"). The answer is the
    // handle or number (a floating result as the bits of its double); for an operation with a text result,
    // a non-zero answer means *text is the result. Array results are always null.
    virtual int64_t Invoke(const char* operation, const Arguments& arguments, std::string* text) = 0;
};

// Null when no environment is attached (always, outside tests).
Environment* AttachedEnvironment();
// The previous one is returned; null detaches.
Environment* AttachEnvironment(Environment* environment);
} // namespace host::java
