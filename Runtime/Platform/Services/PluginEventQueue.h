#pragma once
// Native plug-ins hand the main thread work of their own: an event is a function with its data, queued
// from any thread. Once per frame the player loop runs the events queued since its last pass, in queue
// order, on the main thread. An event answers whether it is done: a done event leaves the queue, one that
// is not runs again at the next pass, ahead of the events queued after it.
#include <cstdint>

typedef bool (*PluginEventFunction)(void* userData);

// Any thread, also from inside a running event (that one runs at the next pass).
void QueuePluginEvent(PluginEventFunction function, void* userData);
// The player-loop step: main thread, once per frame. The queue is not locked while events run, so a
// plug-in thread that queues more never waits on an event.
void ProcessPluginEventQueue();
uint32_t GetQueuedPluginEventCount();
