#pragma once
// "global-metadata.dat": the names of the images, classes, fields and methods of every registered
// descriptor. The content build writes it; start-up reads it back and refuses to run when it is missing,
// damaged or describes other classes than the ones linked into the program.
#include <string>

namespace mr
{
constexpr const char* kMetadataFileName = "global-metadata.dat";

// The file's bytes for the descriptors registered in this program.
std::string BuildMetadata();
bool WriteMetadataFile(const char* path, std::string& error);
// True when the file exists, is intact and matches the registered descriptors; error says what is wrong.
bool CheckMetadataFile(const char* path, std::string& error);
} // namespace mr
