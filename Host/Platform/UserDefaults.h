#pragma once
// User defaults: a typed key-value store kept in a file under the sandbox and loaded at start. Numbers keep
// their type codes. Saving writes a temporary file, flushes it to the disk and renames it over the old one,
// so the file on disk is always either the old or the new store, even when the process dies mid-write.
// Safe to use from any thread.
#include <cstdint>
#include <memory>
#include <string>

#include "Host/Platform/Value.h"

namespace host
{
class UserDefaults
{
public:
    // The application's store, in "<sandbox>/Library/Preferences/<bundle identifier>.prefs.json".
    static UserDefaults& Standard();
    // Drops the standard store so the next Standard() loads the file again (a new process, in tests).
    static void ResetStandard();
    // Saves the standard store's pending changes and releases it, when there is one. The engine does this
    // before it tears its heaps down: the store is allocated from them, and freeing it at the process's end,
    // after they are gone, would lose the block.
    static void ReleaseStandard();

    UserDefaults();
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Loads the store from the file (missing: empty). A file that is not a store is kept aside under
    // "<path>.corrupt" and reported; the store then starts empty. False only for that case.
    bool Open(const std::string& path);
    const std::string& Path() const;

    void SetInteger(const std::string& key, int64_t value);
    void SetFloat(const std::string& key, float value);
    void SetDouble(const std::string& key, double value);
    void SetBool(const std::string& key, bool value);
    // Any value; a null one removes the key.
    void SetObject(const std::string& key, const Value& value);
    void RemoveObjectForKey(const std::string& key);

    // The stored value of the application's domain, else of the registered defaults, else the system's
    // ("AppleLanguages", "AppleLocale"); null when none has it.
    Value ObjectForKey(const std::string& key) const;
    bool HasKey(const std::string& key) const { return !ObjectForKey(key).IsNull(); }
    // Every domain merged, the application's values winning.
    Dictionary DictionaryRepresentation() const;
    void RegisterDefaults(const Dictionary& defaults);

    // Writes the store when it changed; false (with a report) when it could not be written, in which case
    // the previous file is untouched.
    bool Synchronize();
    bool HasUnsavedChanges() const;

    // Test hook: the next save stops after writing this many bytes of the temporary file, as a process that
    // dies mid-write would (0 turns it off).
    void SimulateCrashDuringNextWrite(size_t afterBytes);

    // The store's file text (also what a preferences dump prints).
    std::string Serialize() const;

private:
    struct State;
    std::unique_ptr<State> m_State;
};
} // namespace host
