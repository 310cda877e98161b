/*
 * Reads and writes XML property lists as Value trees. Reading is recursive descent over the text
 * with a single position: ParseValue opens an element, recurses for containers and converts the
 * text of the other kinds. A failure records its message and line, then false travels up through
 * the callers to ParsePropertyList. Writing walks the tree recursively and appends indented
 * elements to one string. Dates are held as seconds from the 2001 reference date, so both
 * directions shift them to and from Unix time.
 */
#include "Host/Platform/PropertyList.h"
#include "Host/Platform/TextEncoding.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace host
{
namespace
{
// Nested containers deeper than this are refused rather than recursed into.
constexpr int kMaxDepth = 256;

// Made for one pass over one text: the position only moves forward and is not reset, and the error
// stays set once recorded.
class Parser
{
public:
    explicit Parser(const std::string& text) : m_Text(text) {}

    bool Parse(Value& out)
    {
        SkipMisc();
        if (!Match("<plist"))
        {
            // A bare value is accepted too (some tools write one).
            if (!ParseValue(out, 0))
                return false;
        }
        else
        {
            if (!SkipToTagEnd())
                return false;
            SkipMisc();
            // An empty plist element is valid and gives a default Value. The 8 is the length of
            // the closing tag just seen.
            if (Peek("</plist>"))
            {
                out = Value();
                m_Pos += 8;
            }
            else
            {
                if (!ParseValue(out, 0))
                    return false;
                SkipMisc();
                if (!Match("</plist>"))
                    return Fail("expected </plist>");
            }
        }
        SkipMisc();
        // Anything left after the closing tag, other than whitespace, comments and declarations,
        // is refused, so two values in a row do not pass as one.
        if (m_Pos != m_Text.size())
            return Fail("unexpected content after the property list");
        return true;
    }

    std::string error;

private:
    bool Fail(const std::string& what)
    {
        if (error.empty())
        {
            int line = 1;
            for (size_t i = 0; i < m_Pos && i < m_Text.size(); ++i)
                if (m_Text[i] == '\n')
                    ++line;
            error = "line " + std::to_string(line) + ": " + what;
        }
        return false;
    }

    // Compares without moving. Near the end of the text fewer characters are compared, which
    // counts as a mismatch; m_Pos must not pass the end, or compare throws.
    bool Peek(const char* s) const { return m_Text.compare(m_Pos, strlen(s), s) == 0; }
    bool Match(const char* s)
    {
        if (!Peek(s))
            return false;
        m_Pos += strlen(s);
        return true;
    }

    void SkipSpace()
    {
        while (m_Pos < m_Text.size() && (m_Text[m_Pos] == ' ' || m_Text[m_Pos] == '\t' || m_Text[m_Pos] == '\n' || m_Text[m_Pos] == '\r'))
            ++m_Pos;
    }

    // Whitespace, comments, the XML declaration and the document type.
    void SkipMisc()
    {
        // Loops because whitespace, comments and declarations can follow one another in any order.
        // An unterminated one moves the position to the end, and the caller then fails when it
        // finds no element there.
        for (;;)
        {
            SkipSpace();
            if (Peek("<!--"))
            {
                size_t end = m_Text.find("-->", m_Pos + 4);
                m_Pos = end == std::string::npos ? m_Text.size() : end + 3;
            }
            else if (Peek("<?") || Peek("<!DOCTYPE"))
            {
                size_t end = m_Text.find('>', m_Pos);
                m_Pos = end == std::string::npos ? m_Text.size() : end + 1;
            }
            else
                return;
        }
    }

    // Steps over the attributes of the plist tag, such as its version, without reading them.
    bool SkipToTagEnd()
    {
        size_t end = m_Text.find('>', m_Pos);
        if (end == std::string::npos)
            return Fail("unterminated tag");
        m_Pos = end + 1;
        return true;
    }

    // Reads "<name>" or "<name/>"; selfClosing tells which.
    bool OpenTag(std::string& name, bool& selfClosing)
    {
        if (m_Pos >= m_Text.size() || m_Text[m_Pos] != '<')
            return Fail("expected an element");
        // Steps over the "<" first, so a stray closing tag gives an empty name, as "/" is not
        // alphanumeric, and is refused just below.
        size_t start = ++m_Pos;
        while (m_Pos < m_Text.size() && (isalnum(static_cast<unsigned char>(m_Text[m_Pos]))))
            ++m_Pos;
        name = m_Text.substr(start, m_Pos - start);
        if (name.empty())
            return Fail("expected an element name");
        SkipSpace();
        // Only whitespace may stand between the name and the end of the tag, so an element with
        // attributes is malformed here.
        selfClosing = Match("/>");
        if (!selfClosing && !Match(">"))
            return Fail("malformed <" + name + "> tag");
        return true;
    }

    // Expects the position at the closing tag, give or take whitespace and comments; a different
    // element found there is an error.
    bool CloseTag(const std::string& name)
    {
        SkipMisc();
        std::string close = "</" + name + ">";
        if (!Match(close.c_str()))
            return Fail("expected " + close);
        return true;
    }

    // Collects character data up to the closing tag and consumes that tag as well. Entities are
    // decoded and CDATA is copied as it stands. Whitespace inside the text is kept, so the numeric
    // kinds have to allow for it themselves.
    bool Text(const std::string& name, std::string& out)
    {
        out.clear();
        for (;;)
        {
            if (m_Pos >= m_Text.size())
                return Fail("unterminated <" + name + ">");
            char c = m_Text[m_Pos];
            if (c == '<')
            {
                if (Peek("<![CDATA["))
                {
                    size_t end = m_Text.find("]]>", m_Pos);
                    if (end == std::string::npos)
                        return Fail("unterminated CDATA section");
                    // The 9 is the length of the CDATA opener. For a section holding "ab" the end
                    // lies 11 past the start, which leaves 2 characters to copy.
                    out.append(m_Text, m_Pos + 9, end - m_Pos - 9);
                    m_Pos = end + 3;
                    continue;
                }
                if (Peek("<!--"))
                {
                    SkipMisc();
                    continue;
                }
                // Any other "<" has to begin this element's closing tag; CloseTag refuses a nested
                // element.
                break;
            }
            if (c == '&')
            {
                if (!Entity(out))
                    return false;
                continue;
            }
            out.push_back(c);
            ++m_Pos;
        }
        return CloseTag(name);
    }

    // Called with the position on "&". The semicolon must be at most 12 characters further on,
    // which keeps a bare ampersand from swallowing text up to some distant semicolon. The longest
    // code point reference, "&#x10FFFF;", has it at 9.
    bool Entity(std::string& out)
    {
        size_t end = m_Text.find(';', m_Pos);
        if (end == std::string::npos || end - m_Pos > 12)
            return Fail("malformed entity");
        std::string e = m_Text.substr(m_Pos + 1, end - m_Pos - 1);
        m_Pos = end + 1;
        if (e == "lt")
            out.push_back('<');
        else if (e == "gt")
            out.push_back('>');
        else if (e == "amp")
            out.push_back('&');
        else if (e == "quot")
            out.push_back('"');
        else if (e == "apos")
            out.push_back('\'');
        else if (e.size() > 1 && e[0] == '#')
        {
            char* stop = nullptr;
            // Hex digits start after "#x" and decimal digits after "#", so "&#x41;" and "&#65;"
            // both give 65, the letter A.
            unsigned long cp = e[1] == 'x' ? strtoul(e.c_str() + 2, &stop, 16) : strtoul(e.c_str() + 1, &stop, 10);
            // Refuses trailing characters, zero (also the result when there are no digits), values
            // beyond the Unicode range and surrogates, which are not characters on their own.
            if (!stop || *stop || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return Fail("bad character reference &" + e + ";");
            AppendUTF8(out, cp);
        }
        else
            return Fail("unknown entity &" + e + ";");
        return true;
    }

    // Shifts six bits per character into acc and emits a byte whenever eight are there. "TW" is 19
    // and 22: acc becomes 1238 with 12 bits, 1238 >> 4 gives the byte 77, and 4 bits wait for the
    // next character. Whitespace is skipped, since data is often wrapped over lines, and missing
    // padding is accepted.
    static bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out)
    {
        uint32_t acc = 0;
        int bits = 0;
        bool padding = false;
        for (char c : text)
        {
            int v;
            if (c >= 'A' && c <= 'Z')
                v = c - 'A';
            else if (c >= 'a' && c <= 'z')
                v = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                v = c - '0' + 52;
            else if (c == '+')
                v = 62;
            else if (c == '/')
                v = 63;
            else if (c == '=')
            {
                padding = true;
                continue;
            }
            else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
                continue;
            else
                return false;
            // Once "=" has been seen, only more padding or whitespace may follow.
            if (padding)
                return false;
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8)
            {
                bits -= 8;
                // The cast keeps the low eight bits, which drops the older ones still in acc.
                out.push_back(static_cast<uint8_t>(acc >> bits));
            }
        }
        return true;
    }

    // Parses one element including its closing tag, leaving the position just after it. The name
    // picks the branch: booleans carry no text, containers recurse with depth + 1, and the rest
    // share one read of their text.
    bool ParseValue(Value& out, int depth)
    {
        // The root has depth 0, so a value inside 256 containers still parses and one inside 257
        // is refused before the stack grows further.
        if (depth > kMaxDepth)
            return Fail("property list nested too deeply");
        SkipMisc();
        std::string name;
        bool selfClosing = false;
        if (!OpenTag(name, selfClosing))
            return false;
        if (name == "true" || name == "false")
        {
            out = Value::Bool(name == "true");
            // Accepts both the short form and an empty pair of tags.
            return selfClosing || CloseTag(name);
        }
        if (name == "dict")
        {
            Dictionary dict;
            // Each turn reads a key and then its value, until the closing tag appears where a key
            // would start. A self-closing dict skips the loop and stays empty.
            if (!selfClosing)
                for (;;)
                {
                    SkipMisc();
                    if (Peek("</dict>"))
                    {
                        m_Pos += 7;
                        break;
                    }
                    std::string keyTag;
                    bool keyClosed = false;
                    if (!OpenTag(keyTag, keyClosed))
                        return false;
                    if (keyTag != "key")
                        return Fail("expected <key> in <dict>, found <" + keyTag + ">");
                    std::string key;
                    // A self-closing key has no text to read and stands for the empty string.
                    if (!keyClosed && !Text("key", key))
                        return false;
                    Value value;
                    if (!ParseValue(value, depth + 1))
                        return false;
                    dict.Set(key, std::move(value));
                }
            out = Value(std::move(dict));
            return true;
        }
        if (name == "array")
        {
            Array array;
            if (!selfClosing)
                for (;;)
                {
                    // The closing tag is looked for before each element, so an empty array never
                    // reaches ParseValue.
                    SkipMisc();
                    if (Peek("</array>"))
                    {
                        m_Pos += 8;
                        break;
                    }
                    Value value;
                    if (!ParseValue(value, depth + 1))
                        return false;
                    array.push_back(std::move(value));
                }
            out = Value(std::move(array));
            return true;
        }
        // Self-closing elements arrive here with empty text. That is a valid string or data, while
        // integer, real and date refuse it below.
        std::string text;
        if (!selfClosing && !Text(name, text))
            return false;
        if (name == "string")
        {
            out = Value(text);
            return true;
        }
        if (name == "integer")
        {
            const char* s = text.c_str();
            while (*s == ' ' || *s == '\n' || *s == '\t')
                ++s;
            char* stop = nullptr;
            // strtoll sets errno on overflow but does not clear it, so a leftover ERANGE would
            // reject a good number.
            errno = 0;
            // Base 0 lets the prefix decide, so "0x1F" reads as 31.
            long long v = strtoll(s, &stop, 0);
            while (stop && (*stop == ' ' || *stop == '\n' || *stop == '\t'))
                ++stop;
            // Stop has to reach the end of the text: "12 " passes because trailing blanks were
            // skipped, "12a" does not.
            if (!*s || !stop || *stop || errno == ERANGE)
                return Fail("bad integer \"" + text + "\"");
            out = Value::Integer(v);
            return true;
        }
        if (name == "real")
        {
            char* stop = nullptr;
            double v = strtod(text.c_str(), &stop);
            while (stop && (*stop == ' ' || *stop == '\n' || *stop == '\t'))
                ++stop;
            if (text.empty() || !stop || *stop)
                return Fail("bad real \"" + text + "\"");
            out = Value::Double(v);
            return true;
        }
        if (name == "data")
        {
            std::vector<uint8_t> bytes;
            if (!DecodeBase64(text, bytes))
                return Fail("bad base64 in <data>");
            out = Value::Bytes(std::move(bytes));
            return true;
        }
        if (name == "date")
        {
            struct tm tm = {};
            int y, mo, d, h, mi, s;
            if (sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s) != 6)
                return Fail("bad date \"" + text + "\"");
            // struct tm counts years from 1900 and months from 0, so January 2001 is stored as 101
            // and 0.
            tm.tm_year = y - 1900;
            tm.tm_mon = mo - 1;
            tm.tm_mday = d;
            tm.tm_hour = h;
            tm.tm_min = mi;
            tm.tm_sec = s;
            // Seconds since 2001-01-01, the platform's reference date.
            out = Value::DateValue(static_cast<double>(timegm(&tm)) - 978307200.0);
            return true;
        }
        return Fail("unknown element <" + name + ">");
    }

    // A reference, so the text must outlive the parser.
    const std::string& m_Text;
    size_t m_Pos = 0;
};

// Quotes are left alone because the result goes between tags, not into an attribute.
void Escape(const std::string& s, std::string& out)
{
    for (char c : s)
        switch (c)
        {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out.push_back(c);
        }
}

// Appends one value with its own indentation and final newline. Containers call it again with
// indent + 1 and repeat the padding before their closing tag.
void Write(const Value& v, int indent, std::string& out)
{
    std::string pad(static_cast<size_t>(indent), '\t');
    out += pad;
    switch (v.GetKind())
    {
    case Value::Kind::Null:
        // The format has no null element, so null is written as an empty string and reads back as
        // one.
        out += "<string></string>\n";
        break;
    case Value::Kind::Number:
        // Booleans share the Number kind, so they are tested first; otherwise they would come out
        // as integers.
        if (v.IsBool())
            out += v.BoolValue() ? "<true/>\n" : "<false/>\n";
        else if (v.ObjCType() == 'f' || v.ObjCType() == 'd')
        {
            char buf[64];
            // 17 significant digits are enough to recover the same double when it is read back.
            snprintf(buf, sizeof(buf), "%.17g", v.DoubleValue());
            out += std::string("<real>") + buf + "</real>\n";
        }
        else
            out += "<integer>" + std::to_string(v.LongLongValue()) + "</integer>\n";
        break;
    case Value::Kind::String:
        out += "<string>";
        Escape(v.String(), out);
        out += "</string>\n";
        break;
    case Value::Kind::Data:
    {
        static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const auto& d = v.Data();
        out += "<data>";
        for (size_t i = 0; i < d.size(); i += 3)
        {
            // Packs three bytes into 24 bits, with zeros for bytes past the end, and cuts them
            // into four groups of six. A single byte 77 gives the groups 19 and 16, then two
            // padding signs: "TQ==".
            uint32_t n = static_cast<uint32_t>(d[i]) << 16 | (i + 1 < d.size() ? d[i + 1] << 8 : 0) | (i + 2 < d.size() ? d[i + 2] : 0);
            out.push_back(table[(n >> 18) & 63]);
            out.push_back(table[(n >> 12) & 63]);
            out.push_back(i + 1 < d.size() ? table[(n >> 6) & 63] : '=');
            out.push_back(i + 2 < d.size() ? table[n & 63] : '=');
        }
        out += "</data>\n";
        break;
    }
    case Value::Kind::Date:
    {
        // Goes back to Unix time. floor matters before that epoch, where a plain cast would round
        // towards zero: -0.5 becomes -1, the second that contains it.
        time_t t = static_cast<time_t>(std::floor(v.DoubleValue() + 978307200.0));
        struct tm tm;
        gmtime_r(&t, &tm);
        char buf[32];
        strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
        out += std::string("<date>") + buf + "</date>\n";
        break;
    }
    case Value::Kind::Array:
        out += "<array>\n";
        for (const auto& e : v.GetArray())
            Write(e, indent + 1, out);
        out += pad + "</array>\n";
        break;
    case Value::Kind::Dictionary:
        out += "<dict>\n";
        for (const auto& e : v.GetDictionary().Entries())
        {
            // The key sits one tab deeper than the dict tag, level with the value that follows it.
            out += pad + "\t<key>";
            Escape(e.first, out);
            out += "</key>\n";
            Write(e.second, indent + 1, out);
        }
        out += pad + "</dict>\n";
        break;
    case Value::Kind::Pointer:
        // An address means nothing once written out, so it gets the same placeholder as null.
        out += "<string></string>\n";
        break;
    }
}
} // namespace

bool ParsePropertyList(const std::string& text, Value& out, std::string& error)
{
    Parser parser(text);
    // Parsed into a local value so that a failure leaves the caller's out untouched.
    Value result;
    if (!parser.Parse(result))
    {
        error = parser.error;
        return false;
    }
    out = std::move(result);
    error.clear();
    return true;
}

bool ReadPropertyListFile(const std::string& path, Value& out, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    if (!ParsePropertyList(buffer.str(), out, error))
    {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The root is written at indent 0 inside the plist element. ParsePropertyList reads the result
// back, skipping the XML declaration and the version attribute.
std::string WritePropertyList(const Value& value)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    Write(value, 0, out);
    out += "</plist>\n";
    return out;
}
} // namespace host
