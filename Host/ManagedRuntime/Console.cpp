#include "Host/ManagedRuntime/Console.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Host/ManagedRuntime/Describe.h"

namespace System
{
using namespace mr;

namespace
{
// The writer the console starts with: UTF-8 on the process's standard output.
class StandardOutputWriter : public IO::TextWriter
{
    MR_CLASS(StandardOutputWriter, IO::TextWriter)
    using TextWriter::Write;
    Ref<Text::Encoding> get_Encoding() override { return Text::Encoding::get_UTF8(); }
    void Write(char16_t value) override { Write(String::FromUtf16(&value, 1)); }
    void Write(Ref<String> value) override
    {
        if (!value)
            return;
        const std::string text = value->ToUtf8();
        fwrite(text.data(), 1, text.size(), stdout);
    }
    void Flush() override { fflush(stdout); }
};

void DispatchToCurrentDomain(Exception* exception) { AppDomain::get_CurrentDomain()->OnUnhandledException(exception, true); }
} // namespace

namespace Text
{
MR_DESCRIBE(Encoding, "mscorlib.dll", "System.Text")
{
    MR_FIELD(m_webName, kFieldPrivate);
    MR_FIELD(m_codePage, kFieldPrivate);
    MR_METHOD(get_UTF8);
    MR_METHOD(get_ASCII);
    MR_METHOD(GetEncoding);
    MR_METHOD(get_WebName);
    MR_METHOD(get_CodePage);
    MR_METHOD(GetBytes);
    MR_METHOD(GetString);
}

namespace
{
constexpr int32_t kUtf8 = 65001;
constexpr int32_t kAscii = 20127;
constexpr int32_t kLatin1 = 28591;
constexpr int32_t kWindows1252 = 1252;
// Windows-1252 differs from Latin-1 only in 0x80-0x9f; its five unassigned bytes keep their own values.
const char16_t kWindows1252High[32] = {0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161,
    0x203a, 0x0153, 0x009d, 0x017e, 0x0178};

char16_t DecodeSingleByte(int32_t codePage, uint8_t b)
{
    if (codePage == kAscii && b > 0x7f)
        return u'?';
    if (codePage == kWindows1252 && b >= 0x80 && b <= 0x9f)
        return kWindows1252High[b - 0x80];
    return static_cast<char16_t>(b);
}

uint8_t EncodeSingleByte(int32_t codePage, char16_t c)
{
    if (codePage == kAscii)
        return c <= 0x7f ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?');
    if (codePage == kWindows1252)
    {
        if (c < 0x80 || (c >= 0xa0 && c <= 0xff))
            return static_cast<uint8_t>(c);
        for (int i = 0; i < 32; ++i)
            if (kWindows1252High[i] == c)
                return static_cast<uint8_t>(0x80 + i);
        return static_cast<uint8_t>('?');
    }
    return c <= 0xff ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?');
}

struct Registered
{
    const char* name;
    int32_t codePage;
};
// The names and aliases the registry knows; the first of each code page is its web name.
const Registered kRegistry[] = {
    {"utf-8", kUtf8},
    {"utf8", kUtf8},
    {"unicode-1-1-utf-8", kUtf8},
    {"us-ascii", kAscii},
    {"ascii", kAscii},
    {"ansi_x3.4-1968", kAscii},
    {"iso646-us", kAscii},
    {"us", kAscii},
    {"iso-8859-1", kLatin1},
    {"iso_8859-1", kLatin1},
    {"latin1", kLatin1},
    {"l1", kLatin1},
    {"cp819", kLatin1},
    {"ibm819", kLatin1},
    {"windows-1252", kWindows1252},
    {"cp1252", kWindows1252},
    {"x-ansi", kWindows1252},
};

// One shared instance per code page, kept for the process.
Ref<Encoding> Shared(int32_t codePage)
{
    static GCHandle s_handles[4] = {};
    static std::mutex s_lock;
    const int slot = codePage == kUtf8 ? 0 : codePage == kAscii ? 1 : codePage == kLatin1 ? 2 : 3;
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_handles[slot] == 0)
    {
        Ref<Encoding> e = New<Encoding>();
        for (const Registered& r : kRegistry)
            if (r.codePage == codePage)
            {
                e->m_webName = Str(r.name);
                break;
            }
        e->m_codePage = codePage;
        s_handles[slot] = NewStrongHandle(e.Get());
    }
    return static_cast<Encoding*>(GetHandleTarget(s_handles[slot]));
}
} // namespace

Ref<Encoding> Encoding::get_UTF8() { return Shared(kUtf8); }
Ref<Encoding> Encoding::get_ASCII() { return Shared(kAscii); }

Ref<Encoding> Encoding::GetEncoding(Ref<String> name)
{
    if (!name)
        ThrowArgumentNull("name");
    std::string lower = name->ToUtf8();
    for (char& c : lower)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    for (const Registered& r : kRegistry)
        if (lower == r.name)
            return Shared(r.codePage);
    const std::string message = "'" + name->ToUtf8() + "' is not a supported encoding name.";
    ThrowArgument(message.c_str());
}

Ref<Array<uint8_t>> Encoding::GetBytes(Ref<String> s)
{
    if (!s)
        ThrowArgumentNull("s");
    if (m_codePage == kUtf8)
    {
        const std::string utf8 = s->ToUtf8();
        Ref<Array<uint8_t>> bytes = NewArray<uint8_t>(static_cast<int32_t>(utf8.size()));
        if (!utf8.empty())
            memcpy(bytes->Data(), utf8.data(), utf8.size());
        return bytes;
    }
    const int32_t n = s->get_Length();
    Ref<Array<uint8_t>> bytes = NewArray<uint8_t>(n);
    for (int32_t i = 0; i < n; ++i)
        (*bytes)[i] = EncodeSingleByte(m_codePage, s->Chars()[i]);
    return bytes;
}

Ref<String> Encoding::GetString(Ref<Array<uint8_t>> bytes)
{
    if (!bytes)
        ThrowArgumentNull("bytes");
    const int32_t n = bytes->get_Length();
    if (m_codePage == kUtf8)
        return String::FromUtf8(reinterpret_cast<const char*>(bytes->Data()), static_cast<size_t>(n));
    Ref<String> s = String::Allocate(n);
    for (int32_t i = 0; i < n; ++i)
        s->MutableChars()[i] = DecodeSingleByte(m_codePage, (*bytes)[i]);
    return s;
}
} // namespace Text

namespace IO
{
MR_DESCRIBE(TextWriter, "mscorlib.dll", "System.IO")
{
    MR_METHOD(get_Encoding, kMethodPublic | kMethodVirtual | kMethodAbstract);
    b.template Method<static_cast<void (TextWriter::*)(char16_t)>(&TextWriter::Write)>("Write", kMethodPublic | kMethodVirtual);
    b.template Method<static_cast<void (TextWriter::*)(Ref<String>)>(&TextWriter::Write)>("Write", kMethodPublic | kMethodVirtual);
    MR_OVERLOAD(Write, void(Ref<Object>));
    MR_OVERLOAD(Write, void(Ref<String>, Ref<Array<Object>>));
    MR_OVERLOAD(WriteLine, void());
    MR_OVERLOAD(WriteLine, void(Ref<String>));
    MR_OVERLOAD(WriteLine, void(Ref<Object>));
    MR_VIRTUAL(Flush);
}

void TextWriter::Write(char16_t) {}
void TextWriter::Write(Ref<String> value)
{
    if (!value)
        return;
    for (int32_t i = 0; i < value->get_Length(); ++i)
        Write(value->get_Chars(i));
}
void TextWriter::Write(Ref<Object> value)
{
    if (value)
        Write(value->ToString());
}
void TextWriter::Write(Ref<String> format, Ref<Array<Object>> args) { Write(String::Format(format, args)); }
void TextWriter::WriteLine() { Write(Str("\n")); }
void TextWriter::WriteLine(Ref<String> value)
{
    Write(value);
    WriteLine();
}
void TextWriter::WriteLine(Ref<Object> value)
{
    Write(value);
    WriteLine();
}
} // namespace IO

MR_DESCRIBE(StandardOutputWriter, "mscorlib.dll", "System.IO")
{
    MR_CTOR();
    MR_VIRTUAL(get_Encoding);
}

MR_DESCRIBE(Console, "mscorlib.dll", "System")
{
    MR_STATIC_FIELD(s_out, kFieldPrivate | kFieldStatic);
    MR_METHOD(get_Out);
    MR_METHOD(SetOut);
    MR_METHOD(Write);
    MR_STATIC_OVERLOAD(WriteLine, void());
    MR_STATIC_OVERLOAD(WriteLine, void(Ref<String>));
    MR_STATIC_OVERLOAD(WriteLine, void(Ref<Object>));
}

Ref<IO::TextWriter> Console::get_Out()
{
    IO::TextWriter** slot = reinterpret_cast<IO::TextWriter**>(&s_out);
    IO::TextWriter* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (current)
        return current;
    IO::TextWriter* standard = New<StandardOutputWriter>().Get();
    // A writer installed meanwhile wins over the default.
    if (__atomic_compare_exchange_n(slot, &current, standard, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return standard;
    return current;
}

void Console::SetOut(Ref<IO::TextWriter> newOut)
{
    if (!newOut)
        ThrowArgumentNull("newOut");
    __atomic_store_n(reinterpret_cast<IO::TextWriter**>(&s_out), newOut.Get(), __ATOMIC_RELEASE);
}

MR_DESCRIBE(UnhandledExceptionEventArgs, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSerializable);
    MR_FIELD(m_exception, kFieldPrivate);
    MR_FIELD(m_isTerminating, kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<Object>, bool);
    MR_METHOD(get_ExceptionObject);
    MR_METHOD(get_IsTerminating);
}

void UnhandledExceptionEventArgs::ctor(Ref<Object> exception, bool isTerminating)
{
    Object::ctor();
    m_exception = exception;
    m_isTerminating = isTerminating;
}

MR_DESCRIBE(UnhandledExceptionEventHandler, "mscorlib.dll", "System")
{
    b.template Method<&UnhandledExceptionEventHandler::Invoke>("Invoke", kMethodPublic | kMethodVirtual);
}

MR_DESCRIBE(AppDomain, "mscorlib.dll", "System")
{
    MR_FIELD(m_unhandledException, kFieldPrivate);
    MR_METHOD(get_CurrentDomain);
    MR_METHOD(add_UnhandledException);
    MR_METHOD(remove_UnhandledException);
}

Ref<AppDomain> AppDomain::get_CurrentDomain()
{
    static GCHandle s_domain = NewStrongHandle(New<AppDomain>().Get());
    return static_cast<AppDomain*>(GetHandleTarget(s_domain));
}

void AppDomain::add_UnhandledException(Ref<UnhandledExceptionEventHandler> value)
{
    static std::once_flag s_hooked;
    std::call_once(s_hooked, [] { SetUnhandledExceptionHandler(&DispatchToCurrentDomain); });
    EventAdd(m_unhandledException, value);
}

void AppDomain::remove_UnhandledException(Ref<UnhandledExceptionEventHandler> value) { EventRemove(m_unhandledException, value); }

void AppDomain::OnUnhandledException(Ref<Object> exception, bool isTerminating)
{
    if (Ref<UnhandledExceptionEventHandler> handler = m_unhandledException)
        handler->Invoke(this, New<UnhandledExceptionEventArgs>(exception, isTerminating));
}
} // namespace System
