/*
 * Maps each distinct literal text to one slot, and each slot to at most one managed string, so
 * equal literals share an object. Registration only records the text; the string is made later,
 * either in bulk from a list of texts or on the first request for it. One mutex guards the table
 * and the making of strings, while a string already made is read without it.
 */
#include "Host/ManagedRuntime/Literal.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "Host/ManagedRuntime/Heap.h"

namespace mr
{
namespace detail
{
struct LiteralSlot
{
    std::string text;
    std::atomic<System::String*> string{nullptr};
};
} // namespace detail

namespace
{
struct LiteralTable
{
    std::mutex lock;
    std::map<std::string, std::unique_ptr<detail::LiteralSlot>, std::less<>> slots;
};

// Reached from static initializers of other files: made on first use.
LiteralTable& Table()
{
    // Never deleted, so slot pointers held elsewhere stay valid even during static destruction.
    static LiteralTable* table = new LiteralTable;
    return *table;
}

// The string lives as long as the program: a strong handle keeps the collector off it.
System::String* MakeString(detail::LiteralSlot& slot)
{
    System::String* made = String::FromUtf8(slot.text.data(), slot.text.size()).Get();
    NewStrongHandle(made);
    return made;
}
} // namespace

namespace detail
{
LiteralSlot* RegisterLiteral(const char* text, size_t length)
{
    LiteralTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Built from an explicit length, so a text with embedded NULs keeps them and stays distinct.
    std::string key(text, length);
    auto found = table.slots.find(key);
    if (found != table.slots.end())
        return found->second.get();
    auto slot = std::make_unique<LiteralSlot>();
    slot->text = std::move(key);
    LiteralSlot* raw = slot.get();
    // The map copies the text as its key; moving the owning pointer leaves the slot at the same
    // address, so raw stays valid.
    table.slots.emplace(raw->text, std::move(slot));
    return raw;
}

System::String* LiteralString(LiteralSlot* slot)
{
    if (System::String* made = slot->string.load(std::memory_order_acquire))
        return made;
    // Only literals used before start-up interned them (tests without a data folder) get here.
    std::lock_guard<std::mutex> guard(Table().lock);
    // Another thread may have made the string while this one waited; relaxed is enough because the
    // mutex already orders the two.
    System::String* made = slot->string.load(std::memory_order_relaxed);
    if (made == nullptr)
    {
        made = MakeString(*slot);
        slot->string.store(made, std::memory_order_release);
    }
    return made;
}
} // namespace detail

std::vector<std::string> GetLiteralTexts()
{
    LiteralTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<std::string> texts;
    texts.reserve(table.slots.size());
    for (const auto& entry : table.slots)
        texts.push_back(entry.first);
    return texts;
}

void InternLiterals(const std::vector<std::string>& texts)
{
    LiteralTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const std::string& text : texts)
    {
        auto found = table.slots.find(text);
        // Unregistered texts are ignored, and a string already handed out is never replaced.
        if (found == table.slots.end() || found->second->string.load(std::memory_order_relaxed) != nullptr)
            continue;
        found->second->string.store(MakeString(*found->second), std::memory_order_release);
    }
}

System::String* FindInternedLiteral(const std::string& text)
{
    LiteralTable& table = Table();
    std::unique_lock<std::mutex> guard(table.lock);
    auto found = table.slots.find(text);
    if (found == table.slots.end())
        return nullptr;
    detail::LiteralSlot* slot = found->second.get();
    // LiteralString may take this same non-recursive mutex, so holding it here would deadlock.
    guard.unlock();
    return detail::LiteralString(slot);
}
} // namespace mr
