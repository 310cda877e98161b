#pragma once
// String literals of managed code. Each distinct text is one string object, shared by every use, as the
// language promises; the texts are named in "global-metadata.dat" beside the class names, and start-up
// interns them from the file, so a program whose literals differ from its data refuses to start.
//     Ref<String> name = mr::Lit<"Danger">();
#include <cstddef>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/String.h"

namespace mr
{
namespace detail
{
template<size_t N>
struct LiteralText
{
    char chars[N];
    constexpr LiteralText(const char (&text)[N])
    {
        for (size_t i = 0; i < N; ++i)
            chars[i] = text[i];
    }
};

struct LiteralSlot;
// The slot of a text, made on first registration; the same text always gets the same slot.
LiteralSlot* RegisterLiteral(const char* text, size_t length);
System::String* LiteralString(LiteralSlot* slot);

// Instantiated with each literal, so every literal of the linked code registers before main.
template<LiteralText T>
struct LiteralEntry
{
    static inline LiteralSlot* const slot = RegisterLiteral(T.chars, sizeof(T.chars) - 1);
};
} // namespace detail

template<detail::LiteralText T>
inline Ref<String> Lit()
{
    detail::LiteralSlot* slot = detail::LiteralEntry<T>::slot;
    // A static initializer elsewhere may run before this literal's own registration.
    if (slot == nullptr)
        slot = detail::RegisterLiteral(T.chars, sizeof(T.chars) - 1);
    return Ref<String>(detail::LiteralString(slot));
}

// The registered texts, sorted.
std::vector<std::string> GetLiteralTexts();
// Makes the string of every text the metadata file names (start-up; texts are already registered).
void InternLiterals(const std::vector<std::string>& texts);
// The interned string of a text, or null when no literal has that text (String.IsInterned).
System::String* FindInternedLiteral(const std::string& text);
} // namespace mr
