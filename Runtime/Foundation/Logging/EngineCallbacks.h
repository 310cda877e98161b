#pragma once
// The process-wide record of engine callback lists: one list per engine event.
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

// Called for every printed log entry, on the reporting thread.
typedef FixedCallbackList<void(const LogEntry& entry, LogType type, bool isMainThread)> LogCallbackList;

struct EngineCallbacks
{
    LogCallbackList logCallbacks;
};

// Created on first use; lives until the process exits.
EngineCallbacks& GetEngineCallbacks();
