/*
 * Stores and reads typed values in the standard user defaults, each key first passing through
 * StoreKey so that reads, writes and deletes of one key meet the same entry. Setters return true
 * without checking the store, and getters fall back to the caller's default when the entry is
 * missing or of another type. The delete-all that notifies listeners is the one operation here
 * that also synchronises; after other changes that is left to the caller.
 */
#include "Runtime/Platform/Services/PlayerPrefs.h"

#include <cstring>
#include <string>

#include "Host/Platform/UserDefaults.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"

namespace
{
host::UserDefaults& Store() { return host::UserDefaults::Standard(); }

// The mapping is not reversible: "a@b" and "a_b" both become "a_b" and share one entry.
std::string StoreKey(const CoreString& key)
{
    std::string escaped(key.c_str(), key.size());
    for (char& c : escaped)
        if (c == '@')
            c = '_';
    return escaped;
}
} // namespace

CoreString EscapePrefsKey(const CoreString& key)
{
    const std::string escaped = StoreKey(key);
    return CoreString(escaped.c_str(), escaped.size());
}

bool PlayerPrefsSetInt(const CoreString& key, int32_t value)
{
    Store().SetInteger(StoreKey(key), static_cast<int64_t>(value));
    return true;
}

bool PlayerPrefsSetFloat(const CoreString& key, float value)
{
    Store().SetFloat(StoreKey(key), value);
    return true;
}

bool PlayerPrefsSetString(const CoreString& key, const CoreString& value)
{
    Store().SetObject(StoreKey(key), host::Value(std::string(value.c_str(), value.size())));
    return true;
}

int32_t PlayerPrefsGetInt(const CoreString& key, int32_t defaultValue)
{
    const host::Value value = Store().ObjectForKey(StoreKey(key));
    // The test against 0 is needed because strchr also finds the string's terminating zero. A
    // number with code 'f' or 'd' is not truncated but gives defaultValue.
    if (value.IsNumber() && value.ObjCType() != 0 && strchr("cCiIsSlLqQ", value.ObjCType()))
        return value.IntValue();
    return defaultValue;
}

float PlayerPrefsGetFloat(const CoreString& key, float defaultValue)
{
    const host::Value value = Store().ObjectForKey(StoreKey(key));
    // Integers are not converted either: an entry with code 'q' gives defaultValue.
    if (value.IsNumber() && (value.ObjCType() == 'f' || value.ObjCType() == 'd'))
        return value.FloatValue();
    return defaultValue;
}

CoreString PlayerPrefsGetString(const CoreString& key, const CoreString& defaultValue)
{
    const host::Value value = Store().ObjectForKey(StoreKey(key));
    if (value.IsString())
        return NSStringToCoreString(value.String());
    return defaultValue;
}

bool PlayerPrefsHasKey(const CoreString& key) { return !Store().ObjectForKey(StoreKey(key)).IsNull(); }

void PlayerPrefsDeleteKey(const CoreString& key) { Store().RemoveObjectForKey(StoreKey(key)); }

void PlayerPrefsDeleteAll()
{
    // These keys are already in stored form, so they bypass StoreKey, which would miss an entry
    // whose stored key contains "@".
    const host::Dictionary all = Store().DictionaryRepresentation();
    for (const std::string& key : all.Keys())
        Store().RemoveObjectForKey(key);
}

void UserDefaultsSynchronize() { Store().Synchronize(); }

namespace
{
// Saved and released with the runtime, while the engine's heaps it lives in are still up.
void ReleasePreferencesStore(void*) { host::UserDefaults::ReleaseStandard(); }
RuntimeInitializeAndCleanupRegistrar s_PreferencesStoreRegistrar(nullptr, &ReleasePreferencesStore, 0);
} // namespace

namespace
{
// Made at the runtime's start or at the first registration before it, and gone with the runtime's clean-up,
// so that no listener outlives the engine it registered with.
RuntimeStatic<PreferencesClearedCallbackList> s_PreferencesCleared(kMemManager, "PlayerPrefs", "PreferencesCleared", kRuntimeStaticCreateOnFirstUse);
void CreatePreferencesClearedCallbacks(void*) { s_PreferencesCleared.Get(); }
RuntimeInitializeAndCleanupRegistrar s_PreferencesClearedRegistrar(&CreatePreferencesClearedCallbacks, nullptr);
} // namespace

PreferencesClearedCallbackList& GetPreferencesClearedCallbacks() { return *s_PreferencesCleared; }

void PlayerPrefsDeleteAllNotifying()
{
    // Listeners called with 0 can still read the old values. Synchronising comes last, so what a
    // listener writes during phase 1 is included.
    GetPreferencesClearedCallbacks().Invoke(0);
    PlayerPrefsDeleteAll();
    GetPreferencesClearedCallbacks().Invoke(1);
    UserDefaultsSynchronize();
}
