/*
 * Writes the program's classes, members and literals as lines of text behind a binary header, and
 * checks that such a file matches the running program. EmitPayload is the single source of the
 * lines: BuildMetadata collects them, and CheckMetadataFile compares them with the file as they
 * are made. Classes are sorted by image and full name, so the order in which they were registered
 * does not show. The check runs through magic, version, size and checksum before it compares
 * content.
 */
#include "Host/ManagedRuntime/Metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "Host/ManagedRuntime/Class.h"
#include "Host/ManagedRuntime/Literal.h"

namespace mr
{
namespace
{
constexpr char kMagic[8] = {'O', 'R', 'V', 'X', 'M', 'E', 'T', 'A'};
// The check accepts this exact number only, so a file written under another one is refused.
constexpr uint32_t kVersion = 2;
// Puts the version at 8, the payload size at 12, the checksum at 16 and the payload at 24.
// CheckMetadataFile reads at these positions, so they must change together with BuildMetadata.
constexpr size_t kHeaderSize = 8 + 4 + 4 + 8; // magic, version, payload size, checksum

// Bytes are taken as unsigned, so the result does not depend on whether char is signed. Writer and
// check share this function; changing a constant makes existing files fail the checksum.
uint64_t Fnv1a(std::string_view bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Lowest byte first, whatever the machine's own byte order: 0x01020304 is written as 04 03 02 01.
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
// Reverses Put32 and Put64. The cast to unsigned char keeps a byte such as 0xFF from being
// sign-extended over the higher ones. The caller makes sure that at + bytes stays within the text.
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
        // The backslash is escaped too, so a line feed (backslash, n) stays distinct from a
        // backslash followed by n in the text (two backslashes, n).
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

// One record per line: "I image", "C image|namespace|full name|parent|flags", "F name|type|flags",
// "M signature|flags", then "S literal"; images, classes and literals sorted, members in declaration order.
// Each line is made in one reused buffer and handed to line(text), which returns false to stop; the check
// compares the lines with the file as they come, so start-up never holds a second copy of the text.
template <class LineFn>
void EmitPayload(const std::vector<std::string>& literalTexts, LineFn&& line)
{
    std::vector<Class*> all;
    GetAllClasses(all);
    // Full names are made once here, not in every comparison of the sort.
    std::vector<std::pair<std::string, Class*>> classes;
    classes.reserve(all.size());
    // The sort below reads image->name, so a class without an image has to be dropped here.
    for (Class* c : all)
        if (!c->IsGenericInstance() && !c->IsArray() && c->image != nullptr)
            classes.emplace_back(c->GetFullName(), c);
    std::sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) {
        if (a.second->image->name != b.second->image->name)
            return a.second->image->name < b.second->image->name;
        return a.first < b.first;
    });
    std::string text;
    text.reserve(256);
    const Image* image = nullptr;
    // "|" and the flags in lower-case hexadecimal without leading zeros, ending the line.
    auto finish = [&](uint32_t value) {
        char digits[8];
        int n = 0;
        // Digits come out lowest first and are written backwards: 0x1a0 is stored as 0, a, 1 and
        // written as 1a0. The do loop gives zero its one digit, and eight places hold any 32-bit
        // value.
        do
            digits[n++] = "0123456789abcdef"[value & 0xF];
        while ((value >>= 4) != 0);
        text += '|';
        while (n > 0)
            text += digits[--n];
        text += '\n';
        return line(text);
    };
    for (const auto& [fullName, c] : classes)
    {
        // The sort keeps the classes of an image together, so its line stands once, ahead of the
        // first of them.
        if (c->image != image)
        {
            image = c->image;
            text.assign("I ").append(image->name).append("\n");
            if (!line(text))
                return;
        }
        // A class without a parent leaves that part empty, so two bars stand side by side.
        text.assign("C ").append(fullName).append("|");
        if (c->parent)
            c->parent->AppendFullName(text);
        if (!finish(c->typeAttributes))
            return;
        for (const Field& f : c->fields)
        {
            text.assign("F ").append(f.name).append("|");
            f.typeClass->AppendFullName(text);
            if (!finish(f.flags))
                return;
        }
        for (const Method& m : c->methods)
        {
            text.assign("M ");
            m.AppendFullSignatureName(text);
            if (!finish(m.flags))
                return;
        }
    }
    for (const std::string& literal : literalTexts)
    {
        text.assign("S ").append(EscapeLiteral(literal)).append("\n");
        if (!line(text))
            return;
    }
}

std::string Payload()
{
    std::string out;
    EmitPayload(GetLiteralTexts(), [&](const std::string& text) {
        out += text;
        return true;
    });
    return out;
}

// Steps through both texts line by line and quotes the first pair that differs; a text that has
// run out counts as "(end)". Expected lines A, B against a found A alone report B and "(end)".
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
    // The payload is made first because the header carries its size and checksum.
    std::string payload = Payload();
    std::string out(kMagic, sizeof(kMagic));
    Put32(out, kVersion);
    Put32(out, static_cast<uint32_t>(payload.size()));
    Put64(out, Fnv1a(payload));
    return out + payload;
}

// Writes to a temporary file beside the target and renames it, so a failed write leaves an
// existing file at path as it was.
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
    // The file is closed even after a short write, and the result of fclose counts, because
    // buffered bytes may fail only when they are flushed.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path) != 0)
    {
        remove(temporary.c_str());
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}

// On failure error says why and literals is left untouched; literals may be null when the caller
// does not want the texts.
bool CheckMetadataFile(const char* path, std::string& error, std::vector<std::string>* literals)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
    {
        error = std::string("the metadata file ") + path + " is missing";
        return false;
    }
    std::string bytes;
    struct stat info;
    // The size only saves reallocations. If fstat fails, the loop below still reads to the end.
    if (fstat(fileno(f), &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.append(buffer, n);
    fclose(f);
    // The length is tested first, since memcmp and the header reads below rely on those bytes
    // being there.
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
    // Bytes beyond the stated size are refused as well. The subtraction cannot wrap, as the length
    // was checked above.
    if (bytes.size() - kHeaderSize != size)
    {
        error = std::string("the metadata file ") + path + " is truncated";
        return false;
    }
    const std::string_view payload = std::string_view(bytes).substr(kHeaderSize);
    if (Fnv1a(payload) != Get(bytes, 16, 8))
    {
        error = std::string("the metadata file ") + path + " is damaged";
        return false;
    }
    std::vector<std::string> texts = GetLiteralTexts();
    size_t at = 0;
    bool same = true;
    EmitPayload(texts, [&](const std::string& text) {
        // The test on at comes first because compare throws when its start lies past the end. A
        // line that the payload cuts short compares as different.
        same = at <= payload.size() && payload.compare(at, text.size(), text) == 0;
        at += text.size();
        return same;
    });
    // A payload with further lines after the expected ones would leave same true, so at must also
    // have reached the end.
    if (!same || at != payload.size())
    {
        // Only a refused file pays for the whole expected text, to name the first line that differs.
        error = std::string("the metadata file ") + path + " does not match this program: " + FirstDifference(Payload(), std::string(payload));
        return false;
    }
    // The file names exactly the registered literals.
    if (literals)
        *literals = std::move(texts);
    return true;
}
} // namespace mr
