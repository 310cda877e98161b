#pragma once
// Version texts of the form major.minor.patch, a release type letter and a release number: "5.0.0a1".
#include <cstdint>

enum : int32_t
{
    kVersionReleaseAlpha = 0,  // "a"
    kVersionReleaseBeta = 1,   // "b"
    kVersionReleaseFinal = 2,  // "f"
    kVersionReleasePatch = 3,  // "p"
    kVersionReleaseExperimental = 4, // "x"
};

struct Version
{
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t releaseType = 0;
    int32_t releaseNumber = 0;
};

// Fills the record; a malformed text is reported as an error and leaves the fields read so far.
// Returns false in that case.
bool ParseVersionString(Version& out, const char* text);
// Compares major, minor, patch, release type and release number in that order.
bool VersionLess(const Version& a, const Version& b);
