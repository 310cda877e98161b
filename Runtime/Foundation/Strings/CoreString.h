#pragma once
// The engine's byte string: small-buffer, labelled, and able to refer to text it does not own.
//
// Storage: text of up to 15 bytes lives in the 16-byte inline buffer (data pointer null). Longer text lives
// in a heap buffer of capacity + 1 bytes allocated under the string's label, whose capacity is kept in the
// first 8 bytes of the inline area. A string may also refer to external text (data set, capacity 0): such
// text is never freed nor written; anything that would change it takes a private copy first. External text
// must be followed by a zero byte at its length, as c_str() hands it out as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Runtime/Foundation/Memory/MemoryManager.h"

class CoreString;

// The type of the built-in label constants (kMemString, kMemFile, ...). The text-and-label constructor
// takes only this type, so that a plain integer can never be taken for a label; a label held in a
// MemoryLabel variable is passed as MemoryLabelId(label).
typedef decltype(kMemString) MemoryLabelId;

void StringConstructFromCString(CoreString& s, const char* text, MemoryLabel label);
void StringConstructFromStdString(CoreString& s, std::string_view text, MemoryLabel label);
void StringConstructSubstring(CoreString& s, const CoreString& other, size_t position, size_t count);
void StringCopyConstruct(CoreString& s, const CoreString& other);
void StringDestroy(CoreString& s);
void StringAssign(CoreString& s, const char* text, size_t length);
void StringAssignCString(CoreString& s, const char* text);
void StringCopyAssign(CoreString& s, const CoreString& other);
void StringAssignExternal(CoreString& s, const char* text, size_t length);
void StringAllocateBuffer(CoreString& s, size_t n);
void StringReserve(CoreString& s, size_t n);
void StringResize(CoreString& s, size_t n, bool grow);
void StringAppend(CoreString& s, const char* text, size_t length);
char* StringMutableData(CoreString& s);
char* StringMutableEnd(CoreString& s);

class CoreString
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    static constexpr size_t kInlineCapacity = 15;

    explicit CoreString(MemoryLabel label = kMemString) : m_Data(nullptr), m_Size(0), m_Label(label) { m_Inline[0] = 0; }
    CoreString(const char* text, MemoryLabelId label = kMemString) : CoreString(MemoryLabel(label)) { assign(text, strlen(text)); }
    // A plain int would be a label to some readers and a length to others: pass a label constant, or
    // a size_t length.
    CoreString(const char* text, int labelOrLength) = delete;
    CoreString(const char* text, size_t length, MemoryLabel label = kMemString) : CoreString(label) { assign(text, length); }
    explicit CoreString(std::string_view text, MemoryLabel label = kMemString) : CoreString(label) { assign(text.data(), text.size()); }
    CoreString(const CoreString& other) : m_Data(nullptr), m_Size(other.m_Size), m_Label(other.m_Label)
    {
        if (other.m_Data == nullptr)
            memcpy(m_Inline, other.m_Inline, sizeof(m_Inline));
        else
            CopyConstructOutOfLine(other);
    }
    CoreString(CoreString&& other) noexcept;
    CoreString(const CoreString& other, size_t position, size_t count);
    ~CoreString()
    {
        if (owns_heap())
            FreeWithLabelNoExcept(m_Data, m_Label);
    }

    CoreString& operator=(const CoreString& other)
    {
        if (m_Data == nullptr && other.m_Data == nullptr && this != &other)
        {
            memcpy(m_Inline, other.m_Inline, sizeof(m_Inline));
            m_Size = other.m_Size;
        }
        else if (owns_heap() && m_Capacity >= other.m_Size && !other.is_external() && this != &other)
        {
            // Owned heap storage that is large enough; the other's own text cannot lie inside it.
            memcpy(m_Data, other.c_str(), other.m_Size + 1);
            m_Size = other.m_Size;
        }
        else
            StringCopyAssign(*this, other);
        return *this;
    }
    CoreString& operator=(CoreString&& other) noexcept;
    CoreString& operator=(const char* text) { assign(text, strlen(text)); return *this; }

    const char* c_str() const { return m_Data ? m_Data : m_Inline; }
    const char* data() const { return c_str(); }
    char* mutable_data() { return StringMutableData(*this); }
    size_t size() const { return m_Size; }
    size_t length() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    // 15 inline, the heap buffer's capacity, or the length of external text.
    size_t capacity() const { return m_Data == nullptr ? kInlineCapacity : (m_Capacity != 0 ? m_Capacity : m_Size); }
    MemoryLabel get_label() const { return m_Label; }
    bool is_external() const { return m_Data != nullptr && m_Capacity == 0; }
    bool is_inline() const { return m_Data == nullptr; }
    std::string_view view() const { return std::string_view(c_str(), m_Size); }
    const char* begin() const { return c_str(); }
    const char* end() const { return c_str() + m_Size; }

    void assign(const char* text, size_t length) { StringAssign(*this, text, length); }
    void assign(const char* text) { assign(text, strlen(text)); }
    void assign_external(const char* text, size_t length) { StringAssignExternal(*this, text, length); }
    void assign_external(const char* text) { assign_external(text, strlen(text)); }
    void append(const char* text, size_t length);
    void append(const char* text) { append(text, strlen(text)); }
    void append(const CoreString& other) { append(other.c_str(), other.size()); }
    void push_back(char c) { append(&c, 1); }
    CoreString& operator+=(const CoreString& other) { append(other); return *this; }
    CoreString& operator+=(const char* text) { append(text); return *this; }
    CoreString& operator+=(char c) { push_back(c); return *this; }

    void reserve(size_t n) { StringReserve(*this, n); }
    // New bytes beyond the old size are not initialised.
    void resize(size_t n, bool grow = true) { StringResize(*this, n, grow); }
    void clear() { resize(0, false); }

    char operator[](size_t i) const { return c_str()[i]; }
    char back() const { return c_str()[m_Size - 1]; }
    CoreString substr(size_t position, size_t count = npos) const { return CoreString(*this, position, count); }
    size_t find(const char* text, size_t position = 0) const;
    size_t find(char c, size_t position = 0) const;
    size_t rfind(char c, size_t position = npos) const;
    int compare(const char* text, size_t length) const;
    int compare(const CoreString& other) const { return compare(other.c_str(), other.size()); }

private:
    friend void StringConstructFromCString(CoreString&, const char*, MemoryLabel);
    friend void StringConstructFromStdString(CoreString&, std::string_view, MemoryLabel);
    friend void StringConstructSubstring(CoreString&, const CoreString&, size_t, size_t);
    friend void StringCopyConstruct(CoreString&, const CoreString&);
    friend void StringDestroy(CoreString&);
    friend void StringAssign(CoreString&, const char*, size_t);
    friend void StringAssignCString(CoreString&, const char*);
    friend void StringCopyAssign(CoreString&, const CoreString&);
    friend void StringAssignExternal(CoreString&, const char*, size_t);
    friend void StringAllocateBuffer(CoreString&, size_t);
    friend void StringReserve(CoreString&, size_t);
    friend void StringResize(CoreString&, size_t, bool);
    friend void StringAppend(CoreString&, const char*, size_t);
    friend char* StringMutableData(CoreString&);
    friend char* StringMutableEnd(CoreString&);
    friend void StringSwap(CoreString&, CoreString&);
    friend struct CoreStringLayout;

    void reset(MemoryLabel label);
    void CopyConstructOutOfLine(const CoreString& other);
    bool owns_heap() const { return m_Data != nullptr && m_Capacity != 0; }
    char* storage() { return m_Data ? m_Data : m_Inline; }

    char* m_Data;
    union
    {
        char m_Inline[16];
        uint64_t m_Capacity;
    };
    uint64_t m_Size;
    MemoryLabel m_Label;
};

inline void CoreString::append(const char* text, size_t length)
{
    // Fast path: the text fits the storage the string already owns.
    if (length == 0)
        return;
    size_t n = m_Size + length;
    char* d;
    if (m_Data == nullptr)
    {
        if (n > kInlineCapacity)
            return StringAppend(*this, text, length);
        d = m_Inline;
    }
    else
    {
        if (n > m_Capacity) // external text has capacity 0 and always takes the slow path
            return StringAppend(*this, text, length);
        d = m_Data;
    }
    // A source inside the own text ends before the old terminator, so it cannot overlap the destination.
    memcpy(d + m_Size, text, length);
    d[n] = 0;
    m_Size = n;
}

inline bool operator==(const CoreString& a, const CoreString& b) { return a.size() == b.size() && memcmp(a.c_str(), b.c_str(), a.size()) == 0; }
inline bool operator!=(const CoreString& a, const CoreString& b) { return !(a == b); }
inline bool operator<(const CoreString& a, const CoreString& b) { return a.compare(b) < 0; }
inline bool operator==(const CoreString& a, const char* b) { return a.compare(b, strlen(b)) == 0; }
inline bool operator!=(const CoreString& a, const char* b) { return a.compare(b, strlen(b)) != 0; }
CoreString operator+(const CoreString& a, const CoreString& b);
CoreString operator+(const CoreString& a, const char* b);
CoreString operator+(const char* a, const CoreString& b);
