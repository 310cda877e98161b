#pragma once
// The UI module's registration: at start-up it puts the canvas steps into the frame (the root layouts
// early and before rendering, camera placement and the will-render rebuild, the overlays per display);
// at shut-down it takes them out.
struct GlobalCallbacks;

void RegisterUIModule(GlobalCallbacks& callbacks);
