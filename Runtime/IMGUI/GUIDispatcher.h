#pragma once
// The GUI dispatcher: once per frame it feeds every queued input event to the GUI clients of the
// event's display (front to back, stopping at the first that uses it), and once per display while the
// frame renders it runs a Paint pass (back to front). Windows are interleaved with the clients by depth.
#include <cstdint>

#include "Runtime/IMGUI/GUIClip.h"

class IGUIClient;
struct GUIWindowList;
struct FixedSizeBlockAllocator;

void CreateGUIDispatcher();
void DestroyGUIDispatcher();
bool GUIDispatcherExists();
// The pool of the layout walk's list nodes; null before the first dispatch that ordered a client.
const FixedSizeBlockAllocator* GetGUIDispatcherNodePool();

// Appends the client at the end of the list (unlinked first from any list it is in).
void RegisterGUIClient(IGUIClient& client);
// The player-loop step and the per-display paint hook.
void ProcessQueuedGUIEvents();
void RepaintDisplayGUI(int32_t displayIndex);
// Runs one event through the display's clients and windows; its type is written back.
void DispatchGUIEvent(NativeGUIEvent& event, bool isInput);

// The real time of the display's last press, release or key (the text cursor's flash base).
float GetGUILastInputTime(int32_t displayIndex);
