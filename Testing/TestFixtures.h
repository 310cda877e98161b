#pragma once
// Test fixture files. Fixture folders are compiled in relative to the source root, so that the same
// commit compiles to the same cache entries in every checkout; CTest hands the root over in
// ORVIX_SOURCE_ROOT, and a binary run by hand from the source root finds them too.
#include <cstdlib>
#include <string>

inline std::string TestFixturePath(const char* folder, const std::string& name)
{
    const char* root = std::getenv("ORVIX_SOURCE_ROOT");
    std::string path = root != nullptr && *root != '\0' ? std::string(root) + "/" : std::string();
    return path + folder + "/" + name;
}
