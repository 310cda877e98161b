#include "Host/Substance/Substance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::mutex& FailureLock()
{
    static std::mutex s_Lock;
    return s_Lock;
}
std::map<std::string, uint32_t>& Failures()
{
    static std::map<std::string, uint32_t> s_Failures;
    return s_Failures;
}
// The code a test asked the operation to fail with, once; 0 otherwise.
uint32_t Forced(const char* operation)
{
    std::lock_guard<std::mutex> lock(FailureLock());
    auto found = Failures().find(operation);
    if (found == Failures().end())
        return 0;
    const uint32_t code = found->second;
    Failures().erase(found);
    return code;
}

struct Item
{
    std::string kind; // "input", "output", "shuffle", "constant"
    uint32_t identifier = 0;
    std::string name;
    uint32_t type = 0;
    uint32_t format = 0, mips = 0;
    uint32_t sources[4] = {};
    uint32_t sourceChannels[4] = {};
    int32_t values[4] = {};
};

// One line a item; false on a line that is none of the forms.
bool ParseItems(const std::string& text, std::vector<Item>& items, std::vector<uint32_t>* selected)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind))
            continue;
        Item item;
        item.kind = kind;
        if (kind == "graph")
            continue;
        if (kind == "input")
        {
            if (!(words >> item.identifier >> item.name >> item.type))
                return false;
        }
        else if (kind == "output")
        {
            if (!(words >> item.identifier >> item.name))
                return false;
        }
        else if (kind == "shuffle")
        {
            if (!(words >> item.identifier >> item.format >> item.mips))
                return false;
            for (int i = 0; i < 4; ++i)
                if (!(words >> item.sources[i] >> item.sourceChannels[i]))
                    return false;
        }
        else if (kind == "constant")
        {
            if (!(words >> item.identifier >> item.values[0] >> item.values[1] >> item.values[2] >> item.values[3]))
                return false;
        }
        else if (kind == "select" && selected)
        {
            uint32_t id;
            while (words >> id)
                selected->push_back(id);
            continue;
        }
        else
            return false;
        items.push_back(item);
    }
    return true;
}

std::string WriteItem(const Item& item)
{
    std::ostringstream out;
    out << item.kind << ' ' << item.identifier;
    if (item.kind == "input")
        out << ' ' << item.name << ' ' << item.type;
    else if (item.kind == "output")
        out << ' ' << item.name;
    else if (item.kind == "shuffle")
    {
        out << ' ' << item.format << ' ' << item.mips;
        for (int i = 0; i < 4; ++i)
            out << ' ' << item.sources[i] << ' ' << item.sourceChannels[i];
    }
    else if (item.kind == "constant")
        out << ' ' << item.values[0] << ' ' << item.values[1] << ' ' << item.values[2] << ' ' << item.values[3];
    return out.str() + "\n";
}
} // namespace

struct SubstanceLinkerContext
{
    SubstanceLinkerIdentifierCallback callback = nullptr;
};

struct SubstanceLinkerHandle
{
    SubstanceLinkerContext* context = nullptr;
    void* user = nullptr;
    std::vector<Item> items;
    std::set<uint32_t> used;
    std::vector<uint32_t> selected;
    bool selecting = false;
    std::string binary;
};

struct SubstanceContext
{
    SubstanceOutputCallback outputs = nullptr;
    SubstanceImageCallback images = nullptr;
    SubstanceAllocateCallback allocate = nullptr;
    void* user = nullptr;
};

struct SubstanceHandle
{
    SubstanceContext* context = nullptr;
    std::vector<Item> items;
    std::vector<Item> inputs;
    std::vector<uint32_t> selected;
    std::map<uint32_t, float> values;       // input index -> sum of its components
    std::map<uint32_t, int32_t> sizes;      // "$outputsize" components
    std::map<uint32_t, SubstanceTextureInput*> images; // image inputs by index, read at the start
    std::vector<uint32_t> pushedOutputs;
    SubstanceHardwareResources resources = {};
    size_t initSize = 0;
};

void SubstanceKitFailNext(const char* operation, uint32_t code)
{
    std::lock_guard<std::mutex> lock(FailureLock());
    Failures()[operation] = code;
}

static size_t& ReportedLinkSize()
{
    static size_t size = 0;
    return size;
}

void SubstanceKitReportNextLinkSize(size_t size)
{
    std::lock_guard<std::mutex> lock(FailureLock());
    ReportedLinkSize() = size;
}

void SubstanceKitResetFailures()
{
    std::lock_guard<std::mutex> lock(FailureLock());
    Failures().clear();
    ReportedLinkSize() = 0;
}

uint8_t SubstanceKitTexel(uint32_t output, const float inputSum, uint32_t x, uint32_t y, uint32_t channel)
{
    const int64_t derived = static_cast<int64_t>(std::floor(inputSum * 16.0f));
    return static_cast<uint8_t>((static_cast<int64_t>(output) * 31 + x * 7 + y * 13 + channel * 3 + derived) & 0xFF);
}

#define SUBSTANCE_FORCED(name)                \
    if (const uint32_t forced = Forced(name)) \
        return forced;

uint32_t substanceLinkerContextInit(SubstanceLinkerContext** context, uint32_t, uint32_t)
{
    SUBSTANCE_FORCED("substanceLinkerContextInit");
    if (!context)
        return kSubstanceErrorInvalid;
    *context = new SubstanceLinkerContext();
    return kSubstanceOk;
}

uint32_t substanceLinkerContextSetCallback(SubstanceLinkerContext* context, uint32_t, SubstanceLinkerIdentifierCallback callback)
{
    SUBSTANCE_FORCED("substanceLinkerContextSetCallback");
    if (!context)
        return kSubstanceErrorInvalid;
    context->callback = callback;
    return kSubstanceOk;
}

uint32_t substanceLinkerContextRelease(SubstanceLinkerContext* context)
{
    delete context;
    return kSubstanceOk;
}

uint32_t substanceLinkerHandleInit(SubstanceLinkerHandle** handle, SubstanceLinkerContext* context)
{
    SUBSTANCE_FORCED("substanceLinkerHandleInit");
    if (!handle || !context)
        return kSubstanceErrorInvalid;
    *handle = new SubstanceLinkerHandle();
    (*handle)->context = context;
    return kSubstanceOk;
}

uint32_t substanceLinkerHandleSetUser(SubstanceLinkerHandle* handle, void* user)
{
    if (!handle)
        return kSubstanceErrorInvalid;
    handle->user = user;
    return kSubstanceOk;
}

uint32_t substanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* bytes, size_t size)
{
    SUBSTANCE_FORCED("substanceLinkerHandlePushAssemblyMemory");
    if (!handle || (!bytes && size))
        return kSubstanceErrorInvalid;
    std::vector<Item> items;
    if (!ParseItems(std::string(static_cast<const char*>(bytes), size), items, nullptr))
        return kSubstanceErrorSyntax;
    for (Item& item : items)
    {
        // An identifier an earlier graph of the link holds gets the next free one, and the caller hears of it.
        if (handle->used.count(item.identifier))
        {
            const uint32_t old = item.identifier;
            item.identifier = handle->used.empty() ? 1 : *handle->used.rbegin() + 1;
            if (handle->context->callback)
                handle->context->callback(handle->user, item.kind == "input" ? 1u : 0u, old, item.identifier);
        }
        handle->used.insert(item.identifier);
        handle->items.push_back(item);
    }
    return kSubstanceOk;
}

uint32_t substanceLinkerHandleShuffleOutput(SubstanceLinkerHandle* handle, uint32_t* newIdentifier, uint32_t pixelFormat, uint32_t mipCount, uint32_t,
    const SubstanceChannelDescription* description)
{
    SUBSTANCE_FORCED("substanceLinkerHandleShuffleOutput");
    if (!handle || !newIdentifier || !description)
        return kSubstanceErrorInvalid;
    Item item;
    item.kind = "shuffle";
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t source = description->channels[i].sourceOutput;
        const bool known = std::any_of(handle->items.begin(), handle->items.end(),
            [&](const Item& other) { return other.identifier == source && (other.kind == "output" || other.kind == "shuffle"); });
        if (!known)
            return kSubstanceErrorNoOutput;
        item.sources[i] = source;
        item.sourceChannels[i] = description->channels[i].sourceChannel & 3u;
    }
    item.identifier = handle->used.empty() ? 1 : *handle->used.rbegin() + 1;
    item.format = pixelFormat;
    item.mips = mipCount;
    handle->used.insert(item.identifier);
    handle->items.push_back(item);
    *newIdentifier = item.identifier;
    return kSubstanceOk;
}

uint32_t substanceLinkerHandleSetConstantInput(SubstanceLinkerHandle* handle, uint32_t identifier, const int32_t values[4])
{
    SUBSTANCE_FORCED("substanceLinkerHandleSetConstantInput");
    if (!handle || !values)
        return kSubstanceErrorInvalid;
    Item item;
    item.kind = "constant";
    item.identifier = identifier;
    memcpy(item.values, values, sizeof(item.values));
    handle->items.push_back(item);
    return kSubstanceOk;
}

uint32_t substanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, uint32_t mode, uint32_t identifier)
{
    SUBSTANCE_FORCED("substanceLinkerHandleSelectOutputs");
    if (!handle)
        return kSubstanceErrorInvalid;
    if (mode == 2)
    {
        handle->selected.clear();
        handle->selecting = true;
        return kSubstanceOk;
    }
    const bool known = std::any_of(handle->items.begin(), handle->items.end(),
        [&](const Item& item) { return item.identifier == identifier && (item.kind == "output" || item.kind == "shuffle"); });
    if (mode != 1 || !known)
        return kSubstanceErrorNoOutput;
    handle->selecting = true;
    handle->selected.push_back(identifier);
    return kSubstanceOk;
}

uint32_t substanceLinkerHandleLink(SubstanceLinkerHandle* handle, const uint8_t** binary, size_t* size)
{
    SUBSTANCE_FORCED("substanceLinkerHandleLink");
    if (!handle || !binary || !size)
        return kSubstanceErrorInvalid;
    std::string text;
    for (const Item& item : handle->items)
        text += WriteItem(item);
    if (handle->selecting)
    {
        text += "select";
        for (uint32_t id : handle->selected)
            text += " " + std::to_string(id);
        text += "\n";
    }
    handle->binary = text;
    *binary = reinterpret_cast<const uint8_t*>(handle->binary.c_str());
    *size = handle->binary.size() + 1; // the terminator is part of the binary
    std::lock_guard<std::mutex> lock(FailureLock());
    if (ReportedLinkSize() != 0)
        *size = std::exchange(ReportedLinkSize(), size_t{0});
    return kSubstanceOk;
}

uint32_t substanceLinkerHandleRelease(SubstanceLinkerHandle* handle)
{
    delete handle;
    return kSubstanceOk;
}

uint32_t substanceContextInit(SubstanceContext** context, SubstanceOutputCallback outputs, SubstanceImageCallback images, SubstanceAllocateCallback allocate,
    void* user)
{
    SUBSTANCE_FORCED("substanceContextInit");
    if (!context)
        return kSubstanceErrorInvalid;
    *context = new SubstanceContext{outputs, images, allocate, user};
    return kSubstanceOk;
}

uint32_t substanceContextRelease(SubstanceContext* context)
{
    delete context;
    return kSubstanceOk;
}

uint32_t substanceHandleInit(SubstanceHandle** handle, SubstanceContext* context, const uint8_t* binary, size_t size, void*)
{
    SUBSTANCE_FORCED("substanceHandleInit");
    if (!handle || !context || !binary)
        return kSubstanceErrorInvalid;
    // A linked binary ends in its terminator: without a size it is read up to it.
    const char* bytes = reinterpret_cast<const char*>(binary);
    const std::string text(bytes, size ? strnlen(bytes, size) : strlen(bytes));
    SubstanceHandle* made = new SubstanceHandle();
    made->context = context;
    made->initSize = size;
    if (!ParseItems(text, made->items, &made->selected))
    {
        delete made;
        return kSubstanceErrorSyntax;
    }
    for (const Item& item : made->items)
        if (item.kind == "input")
            made->inputs.push_back(item);
    *handle = made;
    return kSubstanceOk;
}

uint32_t substanceHandleRelease(SubstanceHandle* handle)
{
    delete handle;
    return kSubstanceOk;
}

uint32_t substanceHandleGetInputDesc(SubstanceHandle* handle, uint32_t index, SubstanceInputDesc* description)
{
    SUBSTANCE_FORCED("substanceHandleGetInputDesc");
    if (!handle || !description)
        return kSubstanceErrorInvalid;
    if (index >= handle->inputs.size())
        return kSubstanceErrorIndex;
    description->identifier = handle->inputs[index].identifier;
    description->kitType = handle->inputs[index].type;
    return kSubstanceOk;
}

uint32_t substanceHandlePushSetInput(SubstanceHandle* handle, uint32_t flags, uint32_t index, uint32_t kitType, const void* value, void*)
{
    SUBSTANCE_FORCED("substanceHandlePushSetInput");
    if (!handle)
        return kSubstanceErrorInvalid;
    if (index >= handle->inputs.size())
        return kSubstanceErrorIndex;
    if (flags & 0x800)
        return kSubstanceOk;
    if (!value || kitType != handle->inputs[index].type)
        return kSubstanceErrorInvalid;
    static const int kComponents[11] = {1, 2, 3, 4, 1, 0, 0, 0, 2, 3, 4};
    float sum = 0;
    if (kitType <= 3)
        for (int i = 0; i < kComponents[kitType]; ++i)
            sum += static_cast<const float*>(value)[i];
    else if (kitType == 4 || (kitType >= 8 && kitType <= 10))
    {
        const int32_t* ints = static_cast<const int32_t*>(value);
        for (int i = 0; i < kComponents[kitType]; ++i)
            sum += static_cast<float>(ints[i]);
        if (handle->inputs[index].name == "$outputsize")
            for (int i = 0; i < 2 && i < kComponents[kitType]; ++i)
                handle->sizes[static_cast<uint32_t>(i)] = std::clamp(ints[i], 0, 12);
    }
    else if (kitType == 6)
        for (const uint32_t* c = static_cast<const uint32_t*>(value); *c; ++c)
            sum += static_cast<float>(*c);
    else if (kitType == 5)
    {
        // Its pixels are asked for when a start reads them.
        handle->images[index] = static_cast<SubstanceTextureInput*>(const_cast<void*>(value));
        return kSubstanceOk;
    }
    handle->values[index] = sum;
    return kSubstanceOk;
}

uint32_t substanceHandlePushOutputs(SubstanceHandle* handle, uint32_t flags, const uint32_t* identifiers, uint32_t count, uint32_t)
{
    SUBSTANCE_FORCED("substanceHandlePushOutputs");
    if (!handle || (!identifiers && count))
        return kSubstanceErrorInvalid;
    for (uint32_t i = 0; i < count; ++i)
    {
        const bool known = std::any_of(handle->items.begin(), handle->items.end(),
            [&](const Item& item) { return item.identifier == identifiers[i] && (item.kind == "output" || item.kind == "shuffle"); });
        if (!known)
            return kSubstanceErrorNoOutput;
    }
    if (!(flags & 0x800))
        handle->pushedOutputs.insert(handle->pushedOutputs.end(), identifiers, identifiers + count);
    return kSubstanceOk;
}

uint32_t substanceHandleStart(SubstanceHandle* handle, uint32_t)
{
    SUBSTANCE_FORCED("substanceHandleStart");
    if (!handle)
        return kSubstanceErrorInvalid;
    float sum = 0;
    for (const auto& entry : handle->values)
        sum += entry.second;
    for (const auto& entry : handle->images)
    {
        SubstanceTextureInput* image = entry.second;
        if (handle->context->images)
            handle->context->images(handle, entry.first, image, handle->context->user);
        if (image->texels && image->width && image->height && image->pixelFormat == 0)
            for (int c = 0; c < 4; ++c)
                sum += static_cast<float>(image->texels[c]) / 255.0f;
    }
    const uint32_t width = 1u << (handle->sizes.count(0) ? handle->sizes[0] : 2), height = 1u << (handle->sizes.count(1) ? handle->sizes[1] : 2);
    for (uint32_t output : handle->pushedOutputs)
    {
        const Item* item = nullptr;
        for (const Item& candidate : handle->items)
            if (candidate.identifier == output && (candidate.kind == "output" || candidate.kind == "shuffle"))
                item = &candidate;
        if (!handle->context->outputs)
            continue;
        const size_t size = static_cast<size_t>(width) * height * 4;
        uint8_t* texels = static_cast<uint8_t*>(handle->context->allocate ? handle->context->allocate(size, 16) : malloc(size));
        if (!texels)
            return kSubstanceErrorInvalid;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                {
                    // A shuffled output takes each channel from a channel of its source output.
                    const bool shuffled = item && item->kind == "shuffle";
                    texels[(y * width + x) * 4 + c] = shuffled ? SubstanceKitTexel(item->sources[c], sum, x, y, item->sourceChannels[c])
                                                               : SubstanceKitTexel(output, sum, x, y, c);
                }
        handle->context->outputs(handle, output, texels, width, height, item ? item->format : 0, item ? item->mips : 1, handle->context->user);
    }
    return kSubstanceOk;
}

uint32_t substanceHandleFlush(SubstanceHandle* handle)
{
    if (!handle)
        return kSubstanceErrorInvalid;
    handle->pushedOutputs.clear();
    handle->values.clear();
    handle->sizes.clear();
    handle->images.clear();
    return kSubstanceOk;
}

uint32_t substanceHandleSwitchHard(SubstanceHandle* handle, uint32_t, const SubstanceHardwareResources* resources, void*, uint32_t)
{
    SUBSTANCE_FORCED("substanceHandleSwitchHard");
    if (!handle || !resources)
        return kSubstanceErrorInvalid;
    handle->resources = *resources;
    return kSubstanceOk;
}

const SubstanceHardwareResources* substanceHandleGetResources(SubstanceHandle* handle) { return handle ? &handle->resources : nullptr; }
size_t substanceHandleGetInitSize(SubstanceHandle* handle) { return handle ? handle->initSize : 0; }
