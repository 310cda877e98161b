/*
 * Hands out one shared callback list whose construction at the first call is thread-safe.
 */
#include "Runtime/Foundation/Logging/AudioConfigurationCallbacks.h"

AudioConfigurationChangedCallbacks& GetAudioConfigurationChangedCallbacks()
{
    static AudioConfigurationChangedCallbacks s_Callbacks;
    return s_Callbacks;
}
