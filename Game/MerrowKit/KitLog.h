#pragma once
// The kit's log lines, each under the kit's prefix.
#include <string>

#include "Game/MerrowKit/KitLiterals.h"
#include "Managed/Engine/Core/Debug.h"

namespace MerrowKit
{
inline void KitLog(const std::string& text) { OrvixEngine::Debug::Log(mr::Str(std::string(Literals::kLogPrefix) + text)); }
inline void KitWarning(const std::string& text) { OrvixEngine::Debug::LogWarning(mr::Str(std::string(Literals::kLogPrefix) + text)); }
inline void KitError(const std::string& text) { OrvixEngine::Debug::LogError(mr::Str(std::string(Literals::kLogPrefix) + text)); }
inline std::string Text(mr::Ref<System::String> s) { return s ? s->ToUtf8() : std::string("null"); }
inline mr::Ref<System::String> Key(const char* key) { return mr::Str(key); }
// An error that stops what the kit is doing; the scripting bridge logs it.
[[noreturn]] inline void KitRaise(const std::string& text) { mr::Throw<System::InvalidOperationException>((std::string(Literals::kLogPrefix) + text).c_str()); }
} // namespace MerrowKit
