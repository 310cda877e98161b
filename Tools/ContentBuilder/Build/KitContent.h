#pragma once
// The kit's settings asset from its source file (Content/MerrowKit/Settings.json): every field named, of its
// type, nothing else. The keys and tokens are copied, never logged.
namespace MerrowKit
{
class KitSettings;
}

// False, with the field and the problem logged (never a value), when the file is refused.
bool ReadKitSettings(const char* path, MerrowKit::KitSettings& settings);
