#pragma once
// XML property lists (Info.plist, provisioning profiles, device profiles): dict, array, string, integer,
// real, true, false, data (base64) and date. Malformed input gives false and a message with the line.
#include <string>

#include "Host/Platform/Value.h"

namespace host
{
bool ParsePropertyList(const std::string& text, Value& out, std::string& error);
// Reads the file; errors name the file.
bool ReadPropertyListFile(const std::string& path, Value& out, std::string& error);
std::string WritePropertyList(const Value& value);
} // namespace host
