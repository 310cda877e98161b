#pragma once
// The audio module's registration: at start-up it publishes the audio interface and installs the three
// audio steps of the player loop; at shut-down it clears them and withdraws the interface.
struct GlobalCallbacks;

void RegisterAudioModule(GlobalCallbacks& callbacks);
