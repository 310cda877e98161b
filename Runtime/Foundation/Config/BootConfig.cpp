/*
 * Keeps boot settings as a linked list of keys, each with its own linked list of values, and reads
 * them back as text, bool or int. The file parser and the argument parser both feed the same add
 * and set functions, which find a key or append it at the tail. The file has to be applied before
 * the arguments, because an option wipes the values its key already has. Text returned by the
 * getters lives inside the entries, so it is valid only until that key is set again or the store
 * is cleared.
 */
#include "Runtime/Foundation/Config/BootConfig.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"

// Files up to this size are read on the stack.
static const size_t kStackFileBufferSize = 1999;
// Paths of up to 1023 characters plus the zero are formatted on the stack, longer ones in a
// temporary allocation.
static const size_t kStackPathBufferSize = 1024;

// Fixed C-locale classes: the text is bytes, and isspace() on a negative char is undefined.
static inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
static inline bool IsWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// A carriage return ends a line as well, so "a=1\r\n" gives the value "1"; the parser skips the
// line feed as leading whitespace.
static inline bool IsLineEnd(char c) { return c == '\0' || (IsWhitespace(c) && !IsBlank(c)); }

// Text is stored up to its first zero byte: readers see C strings, and a key with an embedded zero could
// otherwise never be found again.
static inline size_t TextLength(const char* text, size_t length) { return strnlen(text, length); }

// The text goes right behind the record, so freeing the record frees both. The caller must have
// allocated recordSize + length + 1 bytes.
static char* CopyTextAfter(void* record, size_t recordSize, const char* text, size_t length)
{
    char* chars = static_cast<char*>(record) + recordSize;
    if (length)
        memcpy(chars, text, length);
    chars[length] = '\0';
    return chars;
}

static BootConfigValueEntry* NewValueEntry(MemoryLabel label, const char* text, size_t length)
{
    void* memory = AllocateWithLabel(sizeof(BootConfigValueEntry) + length + 1, 16, label, kAllocateOptionNone,
        __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    BootConfigValueEntry* entry = new (memory) BootConfigValueEntry;
    entry->next = nullptr;
    entry->text = CopyTextAfter(memory, sizeof(BootConfigValueEntry), text, length);
    return entry;
}

static BootConfigKeyEntry* NewKeyEntry(MemoryLabel label, const char* key, size_t length)
{
    void* memory = AllocateWithLabel(sizeof(BootConfigKeyEntry) + length + 1, 16, label, kAllocateOptionNone,
        __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    BootConfigKeyEntry* entry = new (memory) BootConfigKeyEntry;
    entry->next = nullptr;
    entry->firstValue = nullptr;
    entry->key = CopyTextAfter(memory, sizeof(BootConfigKeyEntry), key, length);
    return entry;
}

static void FreeValues(BootConfigKeyEntry& key, MemoryLabel label)
{
    BootConfigValueEntry* value = key.firstValue;
    key.firstValue = nullptr;
    while (value != nullptr)
    {
        // The link is inside the block about to be freed, so it has to be read first.
        BootConfigValueEntry* next = value->next;
        FreeWithLabel(value, label);
        value = next;
    }
}

void BootConfigData::Clear()
{
    BootConfigKeyEntry* key = firstKey;
    firstKey = nullptr;
    while (key != nullptr)
    {
        BootConfigKeyEntry* next = key->next;
        // The values go first, since the head of their list is stored in the key record.
        FreeValues(*key, label);
        FreeWithLabel(key, label);
        key = next;
    }
}

BootConfigData& GetBootConfig()
{
    static BootConfigData s_Store(kMemBootstrap);
    return s_Store;
}

static bool KeyMatches(const char* stored, const char* key, size_t length)
{
    // The key need not end at length, as the parser passes a slice of a line. The zero check keeps
    // the loop inside a shorter stored key.
    for (size_t i = 0; i < length; ++i)
        if (stored[i] == '\0' || ToLowerAscii(stored[i]) != ToLowerAscii(key[i]))
            return false;
    // Rejects a stored key that merely starts with the wanted one: "widthmax" does not match
    // "width".
    return stored[length] == '\0';
}

const BootConfigKeyEntry* BootConfigFindKey(const BootConfigData& data, const char* key, size_t keyLength)
{
    if (key == nullptr)
        return nullptr;
    keyLength = TextLength(key, keyLength);
    for (const BootConfigKeyEntry* entry = data.firstKey; entry != nullptr; entry = entry->next)
        if (KeyMatches(entry->key, key, keyLength))
            return entry;
    return nullptr;
}

const BootConfigKeyEntry* BootConfigFindKey(const BootConfigData& data, const char* key)
{
    return key ? BootConfigFindKey(data, key, strlen(key)) : nullptr;
}

static BootConfigKeyEntry* FindOrAppendKey(BootConfigData& data, const char* key, size_t keyLength)
{
    keyLength = TextLength(key, keyLength);
    // link points at the pointer to patch, so an empty list and the tail are handled alike. If the
    // allocation fails, that pointer stays null and the list is still well formed.
    BootConfigKeyEntry** link = &data.firstKey;
    for (; *link != nullptr; link = &(*link)->next)
        if (KeyMatches((*link)->key, key, keyLength))
            return *link;
    *link = NewKeyEntry(data.label, key, keyLength);
    return *link;
}

static void AppendValue(BootConfigData& data, BootConfigKeyEntry& key, const char* value, size_t valueLength)
{
    BootConfigValueEntry** link = &key.firstValue;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = NewValueEntry(data.label, value, TextLength(value, valueLength));
}

void BootConfigAddValue(BootConfigData& data, const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    if (key == nullptr)
        return;
    BootConfigKeyEntry* entry = FindOrAppendKey(data, key, keyLength);
    // A null value still leaves the key in the store, which is how a switch without a value is
    // recorded.
    if (entry != nullptr && value != nullptr)
        AppendValue(data, *entry, value, valueLength);
}

void BootConfigSetValue(BootConfigData& data, const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    if (key == nullptr)
        return;
    BootConfigKeyEntry* entry = FindOrAppendKey(data, key, keyLength);
    if (entry == nullptr)
        return;
    // The old values are freed before the new text is copied, so value must not point into this
    // key's own entries.
    FreeValues(*entry, data.label);
    if (value != nullptr)
        AppendValue(data, *entry, value, valueLength);
}

void BootConfigAddValue(BootConfigData& data, const char* key, const char* value)
{
    if (key != nullptr)
        BootConfigAddValue(data, key, strlen(key), value, value ? strlen(value) : 0);
}

void BootConfigSetValue(BootConfigData& data, const char* key, const char* value)
{
    if (key != nullptr)
        BootConfigSetValue(data, key, strlen(key), value, value ? strlen(value) : 0);
}

void BootConfigParseText(BootConfigData& data, const char* text)
{
    if (text == nullptr)
        return;
    const char* p = text;
    for (;;)
    {
        // Skips indentation, blank lines and the line end at which the previous pass stopped.
        while (IsWhitespace(*p))
            ++p;
        if (*p == '\0')
            return;

        // The key runs up to '=' or the line end, less trailing blanks. "  width = 10 20 " gives
        // the key "width" and the single value "10 20". A line that begins with '=' stores its
        // value under the empty key.
        const char* keyBegin = p;
        while (*p != '=' && !IsLineEnd(*p))
            ++p;
        const char* keyEnd = p;
        while (keyEnd > keyBegin && IsBlank(keyEnd[-1]))
            --keyEnd;

        if (*p != '=')
        {
            BootConfigAddValue(data, keyBegin, static_cast<size_t>(keyEnd - keyBegin), nullptr, 0);
            continue;
        }

        ++p;
        while (IsBlank(*p))
            ++p;
        const char* valueBegin = p;
        // Only the line end stops a value, so further '=' signs belong to it: "a=b=c" gives "b=c".
        while (!IsLineEnd(*p))
            ++p;
        const char* valueEnd = p;
        while (valueEnd > valueBegin && IsBlank(valueEnd[-1]))
            --valueEnd;
        // "width=" adds an empty value, unlike "width", which adds none. A key repeated in the
        // text collects its values in order.
        BootConfigAddValue(data, keyBegin, static_cast<size_t>(keyEnd - keyBegin), valueBegin,
            static_cast<size_t>(valueEnd - valueBegin));
    }
}

void BootConfigParseCommandLine(BootConfigData& data, const char* const* argv, int argc)
{
    if (argv == nullptr)
        return;
    const char* key = "";
    for (int i = 0; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (argument == nullptr)
            continue;
        if (CommandLineIsOptionArgument(argument))
        {
            // Skips the option's first character. The arguments "-width 10 20" give the key
            // "width" with the values "10" and "20".
            key = argument + 1;
            // Setting null clears what the file or an earlier use of the same option gave, so the
            // last use wins even when no value follows.
            BootConfigSetValue(data, key, nullptr);
        }
        else
            BootConfigAddValue(data, key, argument);
    }
}

bool BootConfigLoadFile(BootConfigData& data, const char* path)
{
    if (path == nullptr)
        return false;
    // Opened without blocking and checked before reading: a FIFO of that name would otherwise stall
    // start-up, and a directory has no size to go by.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat info;
    // Checks the open descriptor, not the path, so the file examined is the one that is read.
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
    {
        ErrorStringFormat("Could not read the boot configuration '%s': it is not a regular file.", path);
        close(descriptor);
        return false;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure it still has to
    // be closed by hand.
    FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr)
    {
        close(descriptor);
        return false;
    }
    const size_t size = static_cast<size_t>(info.st_size);

    char stackBuffer[kStackFileBufferSize];
    char* buffer = stackBuffer;
    // One extra byte is needed for the closing zero: 1998 bytes still fit on the stack, 1999 do
    // not.
    if (size + 1 > kStackFileBufferSize)
    {
        buffer = static_cast<char*>(AllocateWithLabel(size + 1, 1, kMemTempAlloc, kAllowFailure, __FILE__, __LINE__));
        if (buffer == nullptr)
        {
            ErrorStringFormat("Could not read the boot configuration '%s': %zu bytes do not fit in memory.", path, size);
            fclose(file);
            return false;
        }
    }

    // A file that shrank since the size was taken is parsed as far as it goes.
    size_t read = fread(buffer, 1, size, file);
    // The error flag has to be read before fclose ends the stream.
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (!failed)
    {
        // The parser needs a terminated string. It also stops at a zero byte within the file, and
        // an empty file loads successfully without adding anything.
        buffer[read] = '\0';
        BootConfigParseText(data, buffer);
    }
    else
        ErrorStringFormat("Could not read the boot configuration '%s'.", path);

    if (buffer != stackBuffer)
        FreeWithLabel(buffer, kMemTempAlloc);
    return !failed;
}

bool BootConfigInitFromFile(const char* const* argv, int argc, const char* pathFormat, ...)
{
    if (pathFormat == nullptr)
        return false;
    va_list args;
    va_start(args, pathFormat);
    va_list measure;
    // vsnprintf uses up its argument list, so the measuring pass works on a copy and args stays
    // fresh for the real formatting.
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, pathFormat, measure);
    va_end(measure);
    if (length < 0)
    {
        va_end(args);
        return false;
    }

    char stackPath[kStackPathBufferSize];
    char* path = stackPath;
    const size_t size = static_cast<size_t>(length) + 1;
    if (size > kStackPathBufferSize)
    {
        path = static_cast<char*>(AllocateWithLabel(size, 1, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
        if (path == nullptr)
        {
            va_end(args);
            return false;
        }
    }
    vsnprintf(path, size, pathFormat, args);
    va_end(args);

    BootConfigData& data = GetBootConfig();
    const bool loaded = BootConfigLoadFile(data, path);
    // The arguments are applied only after a successful load. When this returns false, a caller
    // that still wants them has to apply them through BootConfigInitFromCommandLine.
    if (loaded)
        BootConfigParseCommandLine(data, argv, argc);

    if (path != stackPath)
        FreeWithLabel(path, kMemTempAlloc);
    return loaded;
}

void BootConfigInitFromCommandLine(const char* const* argv, int argc)
{
    BootConfigParseCommandLine(GetBootConfig(), argv, argc);
}

const char* BootConfigGetValue(const BootConfigData& data, const char* key, size_t index, const char* defaultValue)
{
    const BootConfigKeyEntry* entry = BootConfigFindKey(data, key);
    if (entry == nullptr)
        return defaultValue;
    const BootConfigValueEntry* value = entry->firstValue;
    // Stops early when the list runs out: with two values, index 1 gives the second and index 2
    // the default.
    for (; value != nullptr && index > 0; --index)
        value = value->next;
    return value ? value->text : defaultValue;
}

static bool EqualsIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (ToLowerAscii(*a) != ToLowerAscii(*b))
            return false;
    // The loop ends when either text does, so this holds only if both ended together; "tru" and
    // "true" differ.
    return *a == *b;
}

bool BootConfigGetBool(const BootConfigData& data, const char* key, bool defaultValue)
{
    const BootConfigKeyEntry* entry = BootConfigFindKey(data, key);
    if (entry == nullptr)
        return defaultValue;
    if (entry->firstValue == nullptr)
        return true;
    // Only the first value counts; later ones are ignored.
    const char* text = entry->firstValue->text;
    if (EqualsIgnoringCase(text, "1") || EqualsIgnoringCase(text, "true") || EqualsIgnoringCase(text, "yes"))
        return true;
    if (EqualsIgnoringCase(text, "0") || EqualsIgnoringCase(text, "false") || EqualsIgnoringCase(text, "no"))
        return false;
    return defaultValue;
}

int BootConfigGetInt(const BootConfigData& data, const char* key, int defaultValue)
{
    // A key without a value gives the default here, whereas the bool reader takes it as true.
    const char* text = BootConfigGetValue(data, key);
    if (text == nullptr)
        return defaultValue;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Covers an empty value as well as a lone sign.
    if (*text == '\0')
        return defaultValue;
    long long value = 0;
    for (; *text; ++text)
    {
        if (*text < '0' || *text > '9')
            return defaultValue;
        value = value * 10 + (*text - '0');
        // Checking after each digit keeps the next multiplication far from overflow, however long
        // the text is. The extra 1 lets 2147483648 through, which is valid only with a minus sign.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return defaultValue;
    }
    if (negative)
        value = -value;
    // Turns away 2147483648 without a minus sign, while -2147483648 passes.
    if (value < INT_MIN || value > INT_MAX)
        return defaultValue;
    return static_cast<int>(value);
}
