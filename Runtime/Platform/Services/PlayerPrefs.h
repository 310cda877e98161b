#pragma once
// The game's small persistent key/value store, on the application's standard user defaults. Nothing is
// cached here: every call goes to the store, which writes itself to disk when synchronised.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

// Each "@" of a key becomes "_" before it reaches the store.
CoreString EscapePrefsKey(const CoreString& key);

bool PlayerPrefsSetInt(const CoreString& key, int32_t value);
bool PlayerPrefsSetFloat(const CoreString& key, float value);
bool PlayerPrefsSetString(const CoreString& key, const CoreString& value);
int32_t PlayerPrefsGetInt(const CoreString& key, int32_t defaultValue);
float PlayerPrefsGetFloat(const CoreString& key, float defaultValue);
CoreString PlayerPrefsGetString(const CoreString& key, const CoreString& defaultValue);
bool PlayerPrefsHasKey(const CoreString& key);
void PlayerPrefsDeleteKey(const CoreString& key);
// Removes every key the store lists, as stored.
void PlayerPrefsDeleteAll();
void UserDefaultsSynchronize();

// Told with 0 before every key is deleted through the managed interface and with 1 afterwards.
typedef FixedCallbackList<void(int32_t phase)> PreferencesClearedCallbackList;
PreferencesClearedCallbackList& GetPreferencesClearedCallbacks();
// The managed DeleteAll: notify 0, delete all, notify 1, synchronise.
void PlayerPrefsDeleteAllNotifying();
