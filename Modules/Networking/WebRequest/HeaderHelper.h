#pragma once
// Request and response headers: an ordered list with at most one entry per name (names compared ASCII
// case-insensitively), the checks that guard headers set by callers, and the parser of the platform
// transport's response-header text.
#include "Modules/Networking/WebRequest/WebRequestError.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

struct HeaderEntry
{
    CoreString name;
    CoreString value;
};

class HeaderHelper
{
public:
    HeaderHelper();

    const HeaderEntry* Find(const char* name) const; // HeaderFind
    // The value, or null.
    const CoreString* GetValue(const char* name) const; // HeaderGetValue
    // Never fails, never validates; without replace a second value is joined with ",".
    void SetHeader(const char* name, const char* value, bool replace);
    // The validated form for headers that callers choose; the list is unchanged on any code but 0.
    WebRequestError AddRequestHeader(const char* name, const char* value, bool replace);
    void ParseResponseHeaders(const char* text);

    size_t Count() const { return m_Entries.size(); }
    const HeaderEntry& At(size_t i) const { return m_Entries[i]; }
    void Clear() { m_Entries.clear(); }

private:
    dynamic_array<HeaderEntry> m_Entries;
};

bool ValidateHeaderName(const char* name);
bool ValidateHeaderValue(const char* value, bool commentsAllowed);
// ASCII case-insensitive: only A-Z fold.
bool HeaderNameEquals(const char* a, const char* b);
