#pragma once
// System.String: UTF-16, immutable; the length at byte 16 and the characters from byte 20, followed by a
// zero unit that native code may rely on.
#include <cstdint>
#include <string>
#include <string_view>

#include "Host/ManagedRuntime/Array.h"

namespace System
{
enum class StringComparison : int32_t
{
    CurrentCulture = 0,
    CurrentCultureIgnoreCase = 1,
    InvariantCulture = 2,
    InvariantCultureIgnoreCase = 3,
    Ordinal = 4,
    OrdinalIgnoreCase = 5,
};

enum class StringSplitOptions : int32_t
{
    None = 0,
    RemoveEmptyEntries = 1,
};

class String : public Object
{
    MR_CLASS(String, Object)

    // Creation. Invalid UTF-8 is decoded leniently (each bad byte becomes U+FFFD).
    static Ref<String> FromUtf8(const char* text);
    static Ref<String> FromUtf8(const char* text, size_t length);
    static Ref<String> FromUtf16(const char16_t* units, int32_t length);
    static Ref<String> FromUtf16(std::u16string_view units) { return FromUtf16(units.data(), static_cast<int32_t>(units.size())); }
    // Characters left zeroed, for the caller to fill before the string is shared.
    static Ref<String> Allocate(int32_t length);
    static Ref<String> GetEmpty();

    int32_t get_Length() const { return m_stringLength; }
    const char16_t* Chars() const { return &m_firstChar; }
    char16_t* MutableChars() { return &m_firstChar; }
    char16_t get_Chars(int32_t index) const;
    std::u16string_view View() const { return std::u16string_view(Chars(), static_cast<size_t>(m_stringLength)); }
    // Lone surrogates become 3-byte sequences, so every string converts.
    std::string ToUtf8() const;

    Ref<String> ToString() override { return this; }
    bool Equals(Ref<Object> other) override;
    int32_t GetHashCode() override;

    static bool Equals(Ref<String> a, Ref<String> b);
    static bool Equals(Ref<String> a, Ref<String> b, StringComparison comparison);
    static bool IsNullOrEmpty(Ref<String> s) { return !s || s->m_stringLength == 0; }
    static bool IsNullOrWhiteSpace(Ref<String> s);
    static int32_t CompareOrdinal(Ref<String> a, Ref<String> b);
    static int32_t Compare(Ref<String> a, Ref<String> b, StringComparison comparison = StringComparison::CurrentCulture);
    static Ref<String> Concat(Ref<String> a, Ref<String> b);
    static Ref<String> Concat(Ref<String> a, Ref<String> b, Ref<String> c);
    static Ref<String> Concat(Ref<Object> a, Ref<Object> b);
    static Ref<String> Join(Ref<String> separator, Ref<Array<String>> values);

    bool StartsWith(Ref<String> value, StringComparison comparison = StringComparison::CurrentCulture);
    bool EndsWith(Ref<String> value, StringComparison comparison = StringComparison::CurrentCulture);
    bool Contains(Ref<String> value);
    int32_t IndexOf(char16_t c, int32_t startIndex = 0);
    int32_t IndexOf(Ref<String> value, int32_t startIndex = 0, StringComparison comparison = StringComparison::CurrentCulture);
    int32_t LastIndexOf(char16_t c);
    int32_t LastIndexOf(Ref<String> value);
    Ref<String> Substring(int32_t startIndex);
    Ref<String> Substring(int32_t startIndex, int32_t length);
    Ref<String> Insert(int32_t startIndex, Ref<String> value);
    Ref<String> Remove(int32_t startIndex);
    Ref<String> Remove(int32_t startIndex, int32_t count);
    Ref<String> Replace(char16_t oldChar, char16_t newChar);
    Ref<String> Replace(Ref<String> oldValue, Ref<String> newValue);
    Ref<String> Trim();
    Ref<String> Trim(Ref<Array<char16_t>> trimChars);
    Ref<String> TrimStart(Ref<Array<char16_t>> trimChars = nullptr);
    Ref<String> TrimEnd(Ref<Array<char16_t>> trimChars = nullptr);
    Ref<String> PadLeft(int32_t totalWidth, char16_t paddingChar = u' ');
    Ref<String> PadRight(int32_t totalWidth, char16_t paddingChar = u' ');
    Ref<Array<String>> Split(Ref<Array<char16_t>> separators, StringSplitOptions options = StringSplitOptions::None);
    Ref<Array<String>> Split(char16_t separator, StringSplitOptions options = StringSplitOptions::None);
    Ref<Array<String>> Split(Ref<Array<String>> separators, StringSplitOptions options);
    // Case mapping of the player's culture (the invariant one here).
    Ref<String> ToUpper();
    Ref<String> ToLower();
    Ref<String> ToUpperInvariant() { return ToUpper(); }
    Ref<String> ToLowerInvariant() { return ToLower(); }
    Ref<Array<char16_t>> ToCharArray();

    // Composite formatting: "{0}", "{1,-6}", "{0:F2}", "{{" and "}}".
    static Ref<String> Format(Ref<String> format, Ref<Array<Object>> args);
    template<class... A>
    static Ref<String> Format(Ref<String> format, const A&... args);

    int32_t m_stringLength;
    char16_t m_firstChar;
};
} // namespace System

MR_ASSERT_OFFSET(System::String, m_stringLength, 16)
MR_ASSERT_OFFSET(System::String, m_firstChar, 20)

namespace mr
{
using System::String;

// A managed string from UTF-8 (literals, engine strings).
inline Ref<String> Str(const char* text) { return String::FromUtf8(text); }
inline Ref<String> Str(std::string_view text) { return String::FromUtf8(text.data(), text.size()); }
inline Ref<String> Str(const char16_t* units) { return String::FromUtf16(std::u16string_view(units)); }

// Boxes a C++ value for formatting and object arguments: references pass through, values are boxed.
template<class T>
Ref<Object> ToObjectArgument(const T& value)
{
    if constexpr (std::is_same_v<T, std::nullptr_t>)
        return nullptr;
    else if constexpr (IsRef<T>::value)
        return ObjectOf(value.Get());
    else if constexpr (std::is_same_v<T, const char*> || std::is_array_v<T>)
        return Str(value);
    else
        return Box<T>(value);
}

// Formats one value under a standard or custom numeric format ("D3", "F2", "X", "N0", "0.00", "G").
Ref<String> FormatValue(Ref<Object> value, std::u16string_view format);
// "1.5", "1E+10": the invariant culture's shortest general form of the value (7 digits for float).
std::string FormatFloatInvariant(double value, int32_t precision);
// Lenient conversion, as ScriptingStringToCore does it: lone surrogates become 3-byte sequences.
void Utf16ToUtf8(const char16_t* units, int32_t length, std::string& out);
// The same into a buffer of at least 3 bytes per unit; returns the bytes written.
size_t Utf16ToUtf8(const char16_t* units, int32_t length, char* out);
char16_t ToUpperChar(char16_t c);
char16_t ToLowerChar(char16_t c);
} // namespace mr

MR_DECLARE_VALUE_TYPE(System::StringComparison)
MR_DECLARE_VALUE_TYPE(System::StringSplitOptions)

template<class... A>
mr::Ref<System::String> System::String::Format(mr::Ref<String> format, const A&... args)
{
    return Format(format, mr::NewArray<Object>({mr::ToObjectArgument(args)...}));
}
