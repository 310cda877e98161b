#pragma once
// What the sign-in and the kit's requests share inside the module.
#include <memory>

#include "Host/Platform/GameKit.h"

namespace gamecenter
{
extern const char kModule[];
extern const char kNamespace[];

inline host::GKLocalPlayer& LocalPlayer() { return host::GKLocalPlayer::LocalPlayer(); }
inline bool Available() { return host::GameKit::Get().Available(); }

// Presents a kit screen on the key window's root controller and takes the focus from the game.
void PresentOnRoot(const std::shared_ptr<host::ViewController>& controller);

// Achievement cache and the completion banner switch (main thread).
void ResetRequestState();
} // namespace gamecenter
