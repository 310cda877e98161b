#include "Host/Platform/DataAsset.h"

#include <fstream>
#include <iterator>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"

namespace host
{
bool DataAsset::ClassAvailable() { return Device::Current().SystemVersionAtLeast("9.0"); }

std::shared_ptr<DataAsset> DataAsset::WithName(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return nullptr;
    const std::string path = Bundle::Main().PathForResource("Assets/" + name, "");
    if (path.empty())
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    auto asset = std::make_shared<DataAsset>();
    asset->m_Data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return asset;
}
} // namespace host
