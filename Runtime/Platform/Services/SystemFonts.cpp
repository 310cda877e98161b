/*
 * Asks the host layer for an installed font and copies its answer into engine strings, and hands
 * out the shell's fallback names or an empty list.
 */
#include "Runtime/Platform/Services/SystemFonts.h"

#include "Host/Platform/SystemServices.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
const size_t kMaxFontPathBytes = 255;
}

SystemFontInfo FindSystemFont(const char* familyName, bool bold, bool italic)
{
    SystemFontInfo info;
    if (familyName == nullptr || *familyName == '\0')
        return info;
    const host::SystemFontInfo found = host::FindSystemFont(familyName, bold, italic);
    if (!found.Found())
        return info;
    info.fontName.assign(found.fontName.c_str(), found.fontName.size());
    info.familyName.assign(found.familyName.c_str(), found.familyName.size());
    info.styleName.assign(found.styleName.c_str(), found.styleName.size());
    // A longer path is left out whole, since a cut one would name another file or none: 255 bytes
    // are kept, 256 leave filePath empty while the names and style are still returned.
    if (found.filePath.size() <= kMaxFontPathBytes)
        info.filePath.assign(found.filePath.c_str(), found.filePath.size());
    info.bold = found.bold;
    info.italic = found.italic;
    return info;
}

const char* const* GetPlatformFallbackFontNames()
{
    // Static because the caller receives a pointer to it.
    static const char* const kNone[] = {nullptr};
    const ShellCallbacks& shell = GetShellCallbacks();
    return shell.fallbackFontNames ? shell.fallbackFontNames() : kNone;
}

void ReleaseSystemFonts() { host::ReleaseSystemFonts(); }
