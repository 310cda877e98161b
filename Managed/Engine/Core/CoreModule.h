#pragma once
// The image that holds the core module's managed classes.
inline constexpr char kCoreModule[] = "OrvixEngine.CoreModule.dll";
