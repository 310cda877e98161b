/*
 * Moves a string between its three storage forms: inline, heap and external. StringAllocateBuffer
 * drops the old text while StringReserve keeps it; assignment is built on the first, resizing and
 * appending on the second. The data pointer and m_Capacity together tell the form, and m_Capacity
 * shares its bytes with the inline text, so the order in which these fields are read and written
 * matters throughout. Heap buffers go back under the label they were allocated with, which is why
 * label changes and moves are handled apart.
 */
#include "Runtime/Foundation/Strings/CoreString.h"

#include <algorithm>

// Compile-time checks only. It is a friend of CoreString so that offsetof can reach the private
// fields; m_Inline and m_Capacity both sit at 8 because they form a union.
struct CoreStringLayout
{
    static_assert(offsetof(CoreString, m_Data) == 0);
    static_assert(offsetof(CoreString, m_Inline) == 8);
    static_assert(offsetof(CoreString, m_Capacity) == 8);
    static_assert(offsetof(CoreString, m_Size) == 24);
    static_assert(offsetof(CoreString, m_Label) == 32);
    static_assert(sizeof(CoreString) == 40);
};

// Capacity never counts the terminator, hence the extra byte: capacity 20 asks for 21 bytes.
// Callers test the result for null.
static char* AllocateTextBuffer(size_t capacity, MemoryLabel label)
{
    return static_cast<char*>(AllocateWithLabel(capacity + 1, 16, label, kAllocateOptionNone, __FILE__, __LINE__));
}

// Reads the current fields, so the string must already be constructed. The heap buffer is freed
// under the old label before the new one is stored.
void CoreString::reset(MemoryLabel label)
{
    if (owns_heap())
        FreeWithLabel(m_Data, m_Label);
    m_Data = nullptr;
    m_Inline[0] = 0;
    m_Size = 0;
    m_Label = label;
}

// Replaces external text by owned storage of the given capacity holding its first `keep` bytes. The external
// text is left as it is: it may be read-only, or belong to someone else.
static void TakePrivateCopy(CoreString& s, size_t keep, size_t capacity)
{
    // Fetched first, because StringAllocateBuffer clears m_Data. The text itself survives that
    // call: capacity 0 means it is not freed.
    const char* external = s.c_str();
    StringAllocateBuffer(s, std::max(capacity, keep));
    keep = std::min(keep, s.capacity()); // short only when the allocation failed
    char* d = StringMutableData(s);      // now owned: no copy is taken here
    if (keep != 0)
        memcpy(d, external, keep);
    d[keep] = 0;
    StringResize(s, keep, false);
}

// Copy of a string that is not inline: shares external text, else takes a buffer sized to the text.
void CoreString::CopyConstructOutOfLine(const CoreString& other)
{
    // The constructor has already set m_Size and m_Label. External text is shared by pointer, so
    // the copy also depends on that text staying alive.
    if (other.m_Capacity == 0)
    {
        m_Data = other.m_Data;
        m_Capacity = 0;
        return;
    }
    // A heap string that has become short returns to inline storage: 5 characters in a buffer of
    // 40 need no allocation here.
    if (m_Size <= kInlineCapacity)
    {
        memcpy(m_Inline, other.m_Data, m_Size + 1);
        return;
    }
    char* buffer = AllocateTextBuffer(m_Size, m_Label);
    if (buffer == nullptr)
    {
        m_Size = 0;
        m_Inline[0] = 0;
        return;
    }
    memcpy(buffer, other.m_Data, m_Size + 1);
    m_Data = buffer;
    m_Capacity = m_Size;
}

// The text must lie outside s, since reset frees or blanks the old storage before strlen reads it.
void StringConstructFromCString(CoreString& s, const char* text, MemoryLabel label)
{
    s.reset(label);
    StringAssign(s, text, strlen(text));
}

void StringConstructFromStdString(CoreString& s, std::string_view text, MemoryLabel label)
{
    s.reset(label);
    StringAssign(s, text.data(), text.size());
}

void StringConstructSubstring(CoreString& s, const CoreString& other, size_t position, size_t count)
{
    // Resetting s would destroy its own source, so the piece is built aside first. It carries the
    // same label, so the move can take over its heap buffer.
    if (&s == &other)
    {
        CoreString copy(other, position, count);
        s = static_cast<CoreString&&>(copy);
        return;
    }
    // A position at or past the end leaves the string empty. Otherwise the count is cut to what
    // remains: position 3, count 10 of "abcde" gives "de".
    s.reset(other.m_Label);
    if (position < other.size())
        StringAssign(s, other.c_str() + position, std::min(count, other.size() - position));
}

void StringCopyConstruct(CoreString& s, const CoreString& other)
{
    if (&s == &other)
        return;
    // Construction takes the other string's label, whereas StringCopyAssign alone keeps the label
    // of s.
    s.reset(other.m_Label);
    StringCopyAssign(s, other);
}

// Leaves an empty inline string, so the destructor running later finds nothing to free.
void StringDestroy(CoreString& s) { s.reset(s.m_Label); }

void StringAssignCString(CoreString& s, const char* text)
{
    // The label becomes kMemString whatever it was before. The text must not be part of s.
    s.reset(kMemString);
    StringAssign(s, text, strlen(text));
}

void StringAssign(CoreString& s, const char* text, size_t length)
{
    char* current = s.storage();
    // External text is excluded because it may not be written, even when the source lies inside
    // it.
    if (!s.is_external() && text >= current && text < current + s.m_Size)
    {
        // A piece of our own text: move it to the front in place.
        size_t offset = static_cast<size_t>(text - current);
        // Cut to the text that follows the offset. For "abcdef", a source at offset 2 with length
        // 3 moves "cde" to the front; memmove is needed as the ranges may overlap.
        length = std::min(length, static_cast<size_t>(s.m_Size) - offset);
        if (offset != 0)
            memmove(current, text, length);
        current[length] = 0;
        s.m_Size = length;
        return;
    }
    // External text reports its length as capacity, so it needs its own test. An owned buffer that
    // is large enough is kept.
    if (s.is_external() || s.capacity() < length)
    {
        StringAllocateBuffer(s, length);
        if (s.capacity() < length) // allocation failed and was reported; keep what fits
            length = s.capacity();
    }
    char* d = s.storage();
    if (length != 0)
        memcpy(d, text, length);
    d[length] = 0;
    s.m_Size = length;
}

void StringCopyAssign(CoreString& s, const CoreString& other)
{
    if (&s == &other)
        return;
    // External text is shared, not copied; other text is copied into storage under the label of s.
    if (other.is_external())
        StringAssignExternal(s, other.m_Data, other.m_Size);
    else
        StringAssign(s, other.c_str(), other.m_Size);
}

void StringAssignExternal(CoreString& s, const char* text, size_t length)
{
    if (text == nullptr)
    {
        s.reset(s.m_Label);
        return;
    }
    if (s.owns_heap())
        FreeWithLabel(s.m_Data, s.m_Label);
    // The cast only satisfies the field's type; capacity 0 is what marks the text as neither
    // writable nor ours to free.
    s.m_Data = const_cast<char*>(text);
    s.m_Capacity = 0;
    s.m_Size = length;
}

// The old text is lost, and the result is an empty string. If the allocation fails it stays a
// valid inline one with capacity 15, which callers detect through capacity().
void StringAllocateBuffer(CoreString& s, size_t n)
{
    if (s.owns_heap())
        FreeWithLabel(s.m_Data, s.m_Label);
    s.m_Data = nullptr;
    s.m_Size = 0;
    s.m_Inline[0] = 0;
    if (n <= CoreString::kInlineCapacity)
        return;
    char* buffer = AllocateTextBuffer(n, s.m_Label);
    if (buffer == nullptr)
        return;
    buffer[0] = 0;
    s.m_Data = buffer;
    s.m_Capacity = n;
}

// Can shrink as well as grow: with 20 characters in a buffer of 100, a request for 0 becomes 20
// and reallocates to 21 bytes.
void StringReserve(CoreString& s, size_t n)
{
    // Never below the current length: the text must survive the move.
    n = std::max(n, static_cast<size_t>(s.m_Size));
    const size_t size = s.m_Size;
    if (s.m_Data == nullptr)
    {
        if (n <= CoreString::kInlineCapacity)
            return;
        char* buffer = AllocateTextBuffer(n, s.m_Label);
        if (buffer == nullptr)
            return;
        // Must come before m_Capacity is set, which overwrites the first 8 inline bytes.
        memcpy(buffer, s.m_Inline, size + 1);
        s.m_Data = buffer;
        s.m_Capacity = n;
    }
    else if (s.m_Capacity != 0)
    {
        if (n > CoreString::kInlineCapacity)
        {
            if (n == s.m_Capacity)
                return;
            char* buffer = static_cast<char*>(ReallocateWithLabel(s.m_Data, n + 1, 16, s.m_Label, kAllocateOptionNone, __FILE__, __LINE__));
            if (buffer == nullptr)
                return;
            s.m_Data = buffer;
            s.m_Capacity = n;
        }
        else
        {
            // Short enough for inline storage again. The pointer is kept in a local because the
            // buffer is freed only after its text has been copied out.
            char* heap = s.m_Data;
            memcpy(s.m_Inline, heap, size + 1);
            s.m_Data = nullptr;
            FreeWithLabel(heap, s.m_Label);
        }
    }
    else
    {
        // External text is copied into owned storage even when n asks for no more room;
        // StringMutableData relies on this.
        const char* external = s.m_Data;
        if (n <= CoreString::kInlineCapacity)
        {
            s.m_Data = nullptr;
            memcpy(s.m_Inline, external, size);
            s.m_Inline[size] = 0;
        }
        else
        {
            char* buffer = AllocateTextBuffer(n, s.m_Label);
            if (buffer == nullptr)
                return;
            memcpy(buffer, external, size);
            buffer[size] = 0;
            s.m_Data = buffer;
            s.m_Capacity = n;
        }
    }
}

// With grow set, capacity at least doubles: going from 15 to 16 characters reserves 30. Shrinking
// an owned string keeps its buffer.
void StringResize(CoreString& s, size_t n, bool grow)
{
    const size_t capacity = s.capacity();
    if (s.is_external())
    {
        // The terminator would land in text we do not own.
        size_t target = capacity < n ? (grow ? std::max(n, capacity * 2) : n) : n;
        TakePrivateCopy(s, std::min(n, static_cast<size_t>(s.m_Size)), target);
    }
    else if (capacity < n)
        StringReserve(s, grow ? std::max(n, capacity * 2) : n);
    n = std::min(n, s.capacity()); // only short of n when an allocation failed
    s.m_Size = n;
    s.storage()[n] = 0;
}

void StringAppend(CoreString& s, const char* text, size_t length)
{
    if (length == 0)
        return;
    const char* old = s.c_str();
    const size_t oldSize = s.m_Size;
    // A source within our own text is remembered as an offset, since resizing may move the text.
    // Appending a 10-character inline string to itself moves it to a heap buffer of 30, and the
    // old inline bytes then hold the capacity.
    const bool inside = text >= old && text < old + oldSize;
    const size_t offset = inside ? static_cast<size_t>(text - old) : 0;
    StringResize(s, oldSize + length, true);
    char* d = s.storage();
    length = s.m_Size - oldSize;
    memmove(d + oldSize, inside ? d + offset : text, length);
    d[s.m_Size] = 0;
}

char* StringMutableData(CoreString& s)
{
    if (s.is_external())
        StringReserve(s, s.m_Size);
    return s.storage();
}

// Points at the terminator; switching to owned storage does not change m_Size.
char* StringMutableEnd(CoreString& s) { return StringMutableData(s) + s.m_Size; }

CoreString::CoreString(CoreString&& other) noexcept : m_Data(other.m_Data), m_Size(other.m_Size), m_Label(other.m_Label)
{
    // Copies all 16 bytes, which carry either the inline text or the heap capacity. The source is
    // then made empty so that the buffer has one owner.
    memcpy(m_Inline, other.m_Inline, sizeof(m_Inline));
    other.m_Data = nullptr;
    other.m_Size = 0;
    other.m_Inline[0] = 0;
}

// The piece is copied even from external text, as a part of it need not end in a zero byte.
CoreString::CoreString(const CoreString& other, size_t position, size_t count) : CoreString(other.m_Label)
{
    if (position < other.size())
        StringAssign(*this, other.c_str() + position, std::min(count, other.size() - position));
}

CoreString& CoreString::operator=(CoreString&& other) noexcept
{
    if (this == &other)
        return *this;
    // Only heap buffers are tied to a label; inline and external text moves across labels, and
    // this string keeps its own.
    if (other.owns_heap() && other.m_Label != m_Label)
    {
        // The buffer must be freed under the label it was allocated with: copy instead of stealing.
        StringAssign(*this, other.m_Data, other.m_Size);
        return *this;
    }
    if (owns_heap())
        FreeWithLabelNoExcept(m_Data, m_Label);
    m_Data = other.m_Data;
    memcpy(m_Inline, other.m_Inline, sizeof(m_Inline));
    m_Size = other.m_Size;
    other.m_Data = nullptr;
    other.m_Size = 0;
    other.m_Inline[0] = 0;
    return *this;
}

// The searches run on a string_view, whose npos has the same value as CoreString::npos.
size_t CoreString::find(const char* text, size_t position) const { return view().find(text, position); }
size_t CoreString::find(char c, size_t position) const { return view().find(c, position); }
size_t CoreString::rfind(char c, size_t position) const { return view().rfind(c, position); }
int CoreString::compare(const char* text, size_t length) const { return view().compare(std::string_view(text, length)); }

static CoreString Concatenate(const char* a, size_t na, const char* b, size_t nb, MemoryLabel label)
{
    CoreString r(label);
    // One reservation for both parts, so the two appends need not grow the buffer.
    r.reserve(na + nb);
    r.append(a, na);
    r.append(b, nb);
    return r;
}

CoreString operator+(const CoreString& a, const CoreString& b) { return Concatenate(a.c_str(), a.size(), b.c_str(), b.size(), a.get_label()); }
CoreString operator+(const CoreString& a, const char* b) { return Concatenate(a.c_str(), a.size(), b, strlen(b), a.get_label()); }
CoreString operator+(const char* a, const CoreString& b) { return Concatenate(a, strlen(a), b.c_str(), b.size(), b.get_label()); }
