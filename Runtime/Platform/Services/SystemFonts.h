#pragma once
// Fonts installed on the device, for dynamic fonts that name a family the engine has not located: the file
// of a family's face, and the platform's fallback names the font system puts after its own.
#include "Runtime/Foundation/Strings/CoreString.h"

struct SystemFontInfo
{
    CoreString fontName;
    CoreString familyName;
    CoreString styleName;
    // Empty when the face has no file or its path does not fit 255 bytes.
    CoreString filePath;
    bool bold = false;
    bool italic = false;
};

// Only a face of that family matches; nothing (every string empty) when the family is not installed.
SystemFontInfo FindSystemFont(const char* familyName, bool bold, bool italic);
// The shell's null-terminated list for the preferred language; a single null without a shell.
const char* const* GetPlatformFallbackFontNames();
// Shut-down: the platform's font enumeration is let go; a later lookup reads the installed fonts anew.
void ReleaseSystemFonts();
