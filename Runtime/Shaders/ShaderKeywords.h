#pragma once
// Shader keywords: every keyword name gets a small index (0-255) once, the first 32 fixed; a keyword set
// is 256 bits over those indices. Stored data keeps names; indices exist only for the run.
//
// Threads: any thread may register or look up names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

constexpr int32_t kMaxShaderKeywords = 256;
// Every name refused past the limit.
constexpr int32_t kShaderKeywordOverflow = 255;

// The built-in keywords' fixed indices (the ones code refers to).
enum BuiltinShaderKeyword : int32_t
{
    kKeywordSpot = 0,
    kKeywordDirectional = 1,
    kKeywordDirectionalCookie = 2,
    kKeywordPoint = 3,
    kKeywordPointCookie = 4,
    kKeywordShadowsDepth = 5,
    kKeywordShadowsScreen = 6,
    kKeywordShadowsCube = 7,
    kKeywordShadowsSoft = 8,
    kKeywordShadowsSplitSpheres = 9,
    kKeywordShadowsSingleCascade = 10,
    kKeywordLightmapOn = 11,
    kKeywordFogLinear = 16,
    kKeywordFogExp = 17,
    kKeywordFogExp2 = 18,
    kKeywordEmission = 19,
    kKeywordInstancingOn = 25,
    kKeywordSinglePassStereo = 27,
    kBuiltinShaderKeywordCount = 32,
};

struct ShaderKeywordSet
{
    uint64_t words[4] = {};

    void Enable(int32_t index) { words[index >> 6] |= uint64_t(1) << (index & 63); }
    void Disable(int32_t index) { words[index >> 6] &= ~(uint64_t(1) << (index & 63)); }
    bool IsEnabled(int32_t index) const { return (words[index >> 6] >> (index & 63)) & 1; }
    void Reset() { words[0] = words[1] = words[2] = words[3] = 0; }
    bool IsEmpty() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
    int32_t Count() const;
    bool operator==(const ShaderKeywordSet& o) const
    {
        return words[0] == o.words[0] && words[1] == o.words[1] && words[2] == o.words[2] && words[3] == o.words[3];
    }
    bool operator!=(const ShaderKeywordSet& o) const { return !(*this == o); }
};

// A set built from indices looked up one after another, its words kept in registers: a bit set in memory
// per index would wait on the one before. An index outside 0-255 sets nothing.
struct ShaderKeywordSetGather
{
    uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    void Enable(int32_t index)
    {
        const uint64_t bit = uint64_t(1) << (index & 63);
        const int32_t word = index >> 6;
        w0 |= word == 0 ? bit : 0;
        w1 |= word == 1 ? bit : 0;
        w2 |= word == 2 ? bit : 0;
        w3 |= word == 3 ? bit : 0;
    }
    void StoreTo(ShaderKeywordSet& set) const
    {
        set.words[0] = w0;
        set.words[1] = w1;
        set.words[2] = w2;
        set.words[3] = w3;
    }
};

// Makes a set the current one for a scope and puts the one before back at its end: a draw job draws with
// its own copy, and what its objects switch never reaches what draws after it.
struct ShaderKeywordsScope
{
    ShaderKeywordsScope(ShaderKeywordSet& current, const ShaderKeywordSet& scoped) : m_Current(current), m_Outside(current) { m_Current = scoped; }
    ~ShaderKeywordsScope() { m_Current = m_Outside; }
    ShaderKeywordsScope(const ShaderKeywordsScope&) = delete;
    ShaderKeywordsScope& operator=(const ShaderKeywordsScope&) = delete;

private:
    ShaderKeywordSet& m_Current;
    const ShaderKeywordSet m_Outside;
};

// Two words that, with the length, tell names of up to 16 bytes apart: the first and the last 8 bytes
// (overlapping below 16), below 8 the first and the last 4, below 4 the bytes themselves.
// Inline: a pass build asks it for every keyword name of every entry it reads.
inline void KeywordNameWords(const char* text, size_t length, uint64_t& head, uint64_t& tail)
{
    if (length >= 8)
    {
        memcpy(&head, text, 8);
        memcpy(&tail, text + length - 8, 8);
        return;
    }
    tail = 0;
    uint32_t first = 0, last = 0;
    if (length >= 4)
    {
        memcpy(&first, text, 4);
        memcpy(&last, text + length - 4, 4);
    }
    else
        for (size_t i = 0; i < length; ++i)
            first |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
    head = first | (static_cast<uint64_t>(last) << 32);
}

void ShaderKeywordRegistryInit();
void ShaderKeywordRegistryCleanup();
// Changes whenever the registry is made anew: indices looked up before then name nothing any more.
uint32_t ShaderKeywordRegistryGeneration();
// The name's index, registering it when new; 255 (with a one-time error) past the limit.
int32_t ShaderKeywordFromName(const char* name);
// The name of an index, "" when none has it.
const char* ShaderKeywordName(int32_t index);
// Names separated by single spaces (empty pieces skipped).
void KeywordSetFromText(const char* text, ShaderKeywordSet& set);
void KeywordSetToNames(const ShaderKeywordSet& set, std::vector<std::string>& names);
void KeywordSetToText(const ShaderKeywordSet& set, std::string& text);
