#pragma once
// Data assets of the main bundle's asset catalog: the files under "<bundle>/Assets/". The class exists
// from system 9.0; before that a lookup by class name finds nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host
{
class DataAsset
{
public:
    static bool ClassAvailable();
    // Null when no such file is in the catalog (names never leave it).
    static std::shared_ptr<DataAsset> WithName(const std::string& name);

    const std::vector<uint8_t>& Data() const { return m_Data; }

private:
    std::vector<uint8_t> m_Data;
};
} // namespace host
