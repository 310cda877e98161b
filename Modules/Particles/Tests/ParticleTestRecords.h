#pragma once
// Stored records spelled in a test: a little-endian byte builder, hand-written type trees for layouts the
// writer no longer produces, and a converting read through such a tree.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

struct ParticleTestBytes
{
    std::vector<uint8_t> data;
    ParticleTestBytes& U8(uint8_t v)
    {
        data.push_back(v);
        return *this;
    }
    ParticleTestBytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    ParticleTestBytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    ParticleTestBytes& F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    // A stored AnimationCurve with one flat key per value, clamped both ways.
    ParticleTestBytes& Curve(std::initializer_list<float> values)
    {
        U32(uint32_t(values.size()));
        for (float v : values)
            F32(0).F32(v).F32(0).F32(0);
        return U32(2).U32(2).U32(4);
    }
};

struct ParticleTestTree
{
    TypeTree tree;
    ParticleTestTree(const char* type, int16_t version)
    {
        tree.SetName(0, "Base");
        tree.SetTypeName(0, type);
        tree.Node(0).m_ByteSize = -1;
        tree.Node(0).m_Version = version;
    }
    uint32_t Add(uint32_t parent, const char* name, const char* type, int32_t size, uint32_t meta = 0, int16_t version = 1)
    {
        uint32_t node = tree.AddChild(parent);
        tree.SetName(node, name);
        tree.SetTypeName(node, type);
        tree.Node(node).m_ByteSize = size;
        tree.Node(node).m_Version = version;
        tree.Node(node).m_MetaFlag = meta;
        return node;
    }
};

template<class T>
void ParticleTestConvertingRead(T& value, const char* typeName, const TypeTree& tree, const std::vector<uint8_t>& bytes)
{
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(value, "Base", typeName);
}
