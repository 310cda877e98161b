#pragma once
// "global-metadata.dat": the names of the images, classes, fields and methods of every registered
// descriptor, and the string literals of the managed code. The content build writes it; start-up reads it back and refuses to run when it is missing,
// damaged or describes other classes than the ones linked into the program.
#include <string>
#include <vector>

namespace mr
{
constexpr const char* kMetadataFileName = "global-metadata.dat";

// The file's bytes for the descriptors registered in this program.
std::string BuildMetadata();
bool WriteMetadataFile(const char* path, std::string& error);
// True when the file exists, is intact and matches the registered descriptors and literals; error says
// what is wrong. literals, when given, receives the literal texts the file names.
bool CheckMetadataFile(const char* path, std::string& error, std::vector<std::string>* literals = nullptr);
} // namespace mr
