#include "Host/ManagedRuntime/Metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Host/ManagedRuntime/Class.h"
#include "Host/ManagedRuntime/Literal.h"

namespace mr
{
namespace
{
constexpr char kMagic[8] = {'O', 'R', 'V', 'X', 'M', 'E', 'T', 'A'};
constexpr uint32_t kVersion = 2;
constexpr size_t kHeaderSize = 8 + 4 + 4 + 8; // magic, version, payload size, checksum

uint64_t Fnv1a(const std::string& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t Get(const std::string& in, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// A literal on one line: backslash, line feed and carriage return escaped.
std::string EscapeLiteral(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string UnescapeLiteral(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] != '\\' || i + 1 == line.size())
        {
            out += line[i];
            continue;
        }
        char next = line[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// One record per line: "I image", "C image|namespace|full name|parent|flags", "F name|type|flags",
// "M signature|flags", then "S literal"; images, classes and literals sorted, members in declaration order.
std::string Payload()
{
    std::vector<Class*> classes;
    GetAllClasses(classes);
    classes.erase(std::remove_if(classes.begin(), classes.end(),
                      [](Class* c) { return c->IsGenericInstance() || c->IsArray() || c->image == nullptr; }),
        classes.end());
    std::sort(classes.begin(), classes.end(), [](Class* a, Class* b) {
        if (a->image->name != b->image->name)
            return a->image->name < b->image->name;
        return a->GetFullName() < b->GetFullName();
    });
    std::string out;
    const Image* image = nullptr;
    char flags[32];
    for (Class* c : classes)
    {
        if (c->image != image)
        {
            image = c->image;
            out += "I " + image->name + "\n";
        }
        snprintf(flags, sizeof(flags), "%x", c->typeAttributes);
        out += "C " + c->GetFullName() + "|" + (c->parent ? c->parent->GetFullName() : "") + "|" + flags + "\n";
        for (const Field& f : c->fields)
        {
            snprintf(flags, sizeof(flags), "%x", f.flags);
            out += "F " + f.name + "|" + f.typeClass->GetFullName() + "|" + flags + "\n";
        }
        for (const Method& m : c->methods)
        {
            snprintf(flags, sizeof(flags), "%x", m.flags);
            out += "M " + m.GetFullSignatureName() + "|" + flags + "\n";
        }
    }
    for (const std::string& text : GetLiteralTexts())
        out += "S " + EscapeLiteral(text) + "\n";
    return out;
}

std::string FirstDifference(const std::string& expected, const std::string& found)
{
    size_t a = 0, b = 0;
    while (a < expected.size() || b < found.size())
    {
        size_t ea = expected.find('\n', a), eb = found.find('\n', b);
        std::string la = a < expected.size() ? expected.substr(a, ea - a) : "(end)";
        std::string lb = b < found.size() ? found.substr(b, eb - b) : "(end)";
        if (la != lb)
            return "expected \"" + la + "\", found \"" + lb + "\"";
        a = ea == std::string::npos ? expected.size() : ea + 1;
        b = eb == std::string::npos ? found.size() : eb + 1;
    }
    return "";
}
} // namespace

std::string BuildMetadata()
{
    std::string payload = Payload();
    std::string out(kMagic, sizeof(kMagic));
    Put32(out, kVersion);
    Put32(out, static_cast<uint32_t>(payload.size()));
    Put64(out, Fnv1a(payload));
    return out + payload;
}

bool WriteMetadataFile(const char* path, std::string& error)
{
    std::string bytes = BuildMetadata();
    std::string temporary = std::string(path) + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (f == nullptr)
    {
        error = std::string("cannot create ") + temporary;
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path) != 0)
    {
        remove(temporary.c_str());
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}

bool CheckMetadataFile(const char* path, std::string& error, std::vector<std::string>* literals)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
    {
        error = std::string("the metadata file ") + path + " is missing";
        return false;
    }
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.append(buffer, n);
    fclose(f);
    if (bytes.size() < kHeaderSize || memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
    {
        error = std::string("the metadata file ") + path + " is not a metadata file";
        return false;
    }
    if (Get(bytes, 8, 4) != kVersion)
    {
        error = std::string("the metadata file ") + path + " has an unsupported version";
        return false;
    }
    uint64_t size = Get(bytes, 12, 4);
    if (bytes.size() - kHeaderSize != size)
    {
        error = std::string("the metadata file ") + path + " is truncated";
        return false;
    }
    std::string payload = bytes.substr(kHeaderSize);
    if (Fnv1a(payload) != Get(bytes, 16, 8))
    {
        error = std::string("the metadata file ") + path + " is damaged";
        return false;
    }
    std::string expected = Payload();
    if (payload != expected)
    {
        error = std::string("the metadata file ") + path + " does not match this program: " + FirstDifference(expected, payload);
        return false;
    }
    if (literals)
    {
        literals->clear();
        for (size_t at = 0; at < payload.size();)
        {
            size_t end = payload.find('\n', at);
            std::string_view line(payload.data() + at, end - at);
            if (line.substr(0, 2) == "S ")
                literals->push_back(UnescapeLiteral(line.substr(2)));
            at = end + 1;
        }
    }
    return true;
}
} // namespace mr
