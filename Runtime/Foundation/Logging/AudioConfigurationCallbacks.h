#pragma once
// Raised by the audio manager when its output configuration changed, before managed code hears of it, so
// that engine parts holding audio devices (a headset's output) can claim them again.
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

typedef FixedCallbackList<void()> AudioConfigurationChangedCallbacks;
// Created on first use; lives until the process exits.
AudioConfigurationChangedCallbacks& GetAudioConfigurationChangedCallbacks();
