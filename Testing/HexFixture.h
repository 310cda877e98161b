#pragma once
// Fixtures spelled byte by byte from the format tables: whitespace-separated hexadecimal bytes, anything
// after '#' on a line is a comment. A reader test reads them, so a fault shared by our reader and our
// writer cannot hide.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadHexFixtureFile(const std::string& path)
{
    std::ifstream in(path);
    std::vector<uint8_t> bytes;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word)
            bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}
