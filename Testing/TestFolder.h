#pragma once
// The files a test executable writes go in a folder of its own that its main removes whole after the tests,
// however they ended. A death test's child gets a folder of its own inside its parent's: it dies before
// any clean-up of its own could run, and the parent's removal takes its folder along.
#include <string>

namespace orvix_test
{
// The running process's own folder, made on first use.
const std::string& Folder();
// A path in it.
inline std::string FolderPath(const std::string& name) { return Folder() + "/" + name; }
// A new folder inside it, named after the prefix; empty if it could not be made.
std::string MakeFolder(const std::string& prefix);
} // namespace orvix_test
