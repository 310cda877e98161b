/*
 * Checks and stores the request headers that callers choose, and turns a transport's response text
 * into the same kind of list. AddRequestHeader runs both validators and the reserved-name tests
 * before it hands the pair to SetHeader, which checks nothing itself; ParseResponseHeaders feeds
 * SetHeader directly. Names are matched through HeaderNameEquals, so "ETag" and "etag" share one
 * entry. The list takes no lock, so callers must keep readers and writers apart.
 */
#include "Modules/Networking/WebRequest/HeaderHelper.h"

#include <cstring>

namespace
{
const char* const kReservedNames[] = {
    "Accept-Charset", "Access-Control-Request-Headers", "Access-Control-Request-Method", "Connection", "Content-Length", "Date",
    "DNT", "Expect", "Host", "Keep-Alive", "Origin", "Referer", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Via", "X-Orvix-Version",
};
static_assert(sizeof(kReservedNames) / sizeof(kReservedNames[0]) == 18, "the reserved request headers");

// For these names parentheses outside quotes are refused; for other names balanced ones pass.
const char* const kNoCommentNames[] = {"Accept-Encoding", "Accept-Language", "From"};

const char kSeparators[] = "()<>@,;:\\\"/[]?={}";
static_assert(sizeof(kSeparators) - 1 == 17, "the separators a header name may not hold");

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithFolded(const char* text, const char* prefix)
{
    // A text shorter than the prefix fails at its own terminator, so nothing past it is read.
    for (; *prefix; ++text, ++prefix)
        if (Fold(*text) != Fold(*prefix))
            return false;
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
} // namespace

bool HeaderNameEquals(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (Fold(*a) != Fold(*b))
            return false;
    // Equal only if both ended together: "Host" against "Hos" stops with 't' against 0.
    return *a == *b;
}

bool ValidateHeaderName(const char* name)
{
    for (const char* p = name; *p; ++p)
    {
        // As a signed value a byte from 0x80 up is negative and falls under c < 32, so names stay
        // ASCII: 0xC3 becomes -61. The loop stops at the terminator, so strchr is not asked for 0,
        // which it would find at the end of kSeparators.
        const signed char c = static_cast<signed char>(*p);
        if (c < 32 || c == 127 || c == ' ' || c == '\t' || strchr(kSeparators, c) != nullptr)
            return false;
    }
    return true;
}

// One pass tracks whether it is inside quotes and how deep it is in comments; both must be back at
// rest at the end. a(b(c)) goes through depth 1, 2, 1, 0 and passes; a parenthesis inside quotes
// leaves the depth alone. An empty value passes.
bool ValidateHeaderValue(const char* value, bool commentsAllowed)
{
    bool inQuotes = false;
    int depth = 0;
    for (const char* p = value; *p; ++p)
    {
        const signed char c = static_cast<signed char>(*p);
        if (c == '"')
            inQuotes = !inQuotes;
        else if (c == '\\')
        {
            if (!inQuotes || p[1] == 0)
                return false;
            // Steps over the escaped character, so an escaped quote does not close the quotes.
            ++p;
        }
        else if (c == '\r')
        {
            // Only the start of a folded line: CR LF and a space or tab.
            if (p[1] != '\n' || (p[2] != ' ' && p[2] != '\t'))
                return false;
            // Lands on the space or tab, which the loop's own ++p then passes; a tab the loop
            // reads itself fails the c < 32 test below.
            p += 2;
        }
        else if (!inQuotes && c == '(')
        {
            if (!commentsAllowed)
                return false;
            ++depth;
        }
        else if (!inQuotes && c == ')')
        {
            // ")(" drops to -1 and fails at once, though its count would balance at the end.
            if (--depth < 0)
                return false;
        }
        else if (c < 32 || c == 127)
            return false;
    }
    return depth == 0 && !inQuotes;
}

HeaderHelper::HeaderHelper() : m_Entries(kMemWebRequest)
{
}

const HeaderEntry* HeaderHelper::Find(const char* name) const
{
    for (const HeaderEntry& e : m_Entries)
        if (HeaderNameEquals(e.name.c_str(), name))
            return &e;
    return nullptr;
}

const CoreString* HeaderHelper::GetValue(const char* name) const
{
    const HeaderEntry* e = Find(name);
    return e ? &e->value : nullptr;
}

void HeaderHelper::SetHeader(const char* name, const char* value, bool replace)
{
    for (HeaderEntry& e : m_Entries)
        if (HeaderNameEquals(e.name.c_str(), name))
        {
            if (replace)
                e.value.assign(value, strlen(value));
            else
            {
                e.value.append(",", 1);
                e.value.append(value, strlen(value));
            }
            // Names are unique in the list, so the first match is the only one.
            return;
        }
    HeaderEntry entry{CoreString(name, strlen(name), kMemWebRequest), CoreString(value, strlen(value), kMemWebRequest)};
    m_Entries.push_back(static_cast<HeaderEntry&&>(entry));
}

WebRequestError HeaderHelper::AddRequestHeader(const char* name, const char* value, bool replace)
{
    if (name[0] == 0 || !ValidateHeaderName(name))
        return kWebErrorHeaderNameContainsInvalidCharacters;
    bool commentsAllowed = true;
    for (const char* n : kNoCommentNames)
        if (HeaderNameEquals(name, n))
            commentsAllowed = false;
    if (!ValidateHeaderValue(value, commentsAllowed))
        return kWebErrorHeaderValueContainsInvalidCharacters;
    // Refused by prefix, so "Sec-Fetch-Mode" needs no entry in the list below.
    if (StartsWithFolded(name, "sec-") || StartsWithFolded(name, "proxy-"))
        return kWebErrorCannotOverrideSystemHeaders;
    for (const char* reserved : kReservedNames)
        if (strcmp(name, reserved) == 0)
            return kWebErrorCannotOverrideSystemHeaders;
    SetHeader(name, value, replace);
    return kWebErrorOK;
}

// In "HTTP/1.1 200 OK\r\nA: 1\r\nA: 2\r\n" the status line has no colon and is dropped, and the
// two A lines become one entry, "1,2".
void HeaderHelper::ParseResponseHeaders(const char* text)
{
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    while (*p)
    {
        while (*p == '\r' || *p == '\n')
            ++p;
        // A line without a colon is dropped up to its end.
        const char* lineStart = p;
        while (*p && *p != ':' && *p != '\r' && *p != '\n')
            ++p;
        if (*p == 0)
            return;
        if (*p != ':')
            continue;
        const CoreString name(lineStart, static_cast<size_t>(p - lineStart), kMemWebRequest);
        ++p;
        // White space, but never past the line's end.
        while (IsSpace(*p) && *p != '\r' && *p != '\n')
            ++p;
        const char* valueStart = p;
        // Only the line's end stops a value, so the colons of a Location URL stay in it.
        while (*p && *p != '\r' && *p != '\n')
            ++p;
        // An empty value overwrites an earlier one; joining it would only add a comma.
        if (p == valueStart)
            SetHeader(name.c_str(), "", true);
        else
        {
            const CoreString value(valueStart, static_cast<size_t>(p - valueStart), kMemWebRequest);
            SetHeader(name.c_str(), value.c_str(), false);
        }
    }
}
