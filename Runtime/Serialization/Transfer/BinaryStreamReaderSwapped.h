#pragma once
// The stream reader for data stored in the other byte order: the same layout and alignment, every 2-, 4- and
// 8-byte leaf, count and string length reversed after reading (an 8-byte value as a whole). Arrays are read
// element by element so that each leaf is turned; one-byte values stay as they are.
#include <type_traits>

#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/ByteSwap.h"

class BinaryStreamReaderSwapped : public BinaryStreamReader
{
public:
    explicit BinaryStreamReaderSwapped(TransferInstructionFlags flags, MemoryLabel label = kMemDefault)
        : BinaryStreamReader(flags, label) {}

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void TransferWithTypeString(T& data, const char*, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }

    template<class T>
    void TransferBasicData(T& data)
    {
        BinaryStreamReader::TransferBasicData(data);
        if constexpr (sizeof(T) > 1 && !std::is_same_v<T, bool>)
            data = ByteSwapped(data);
    }

    void TransferStringData(CoreString& data)
    {
        const int32_t length = ReadCount();
        if (!CheckCount(length, 1))
        {
            data.clear();
            return;
        }
        data.resize(static_cast<size_t>(length));
        if (length)
            GetCachedReader().ReadBytes(data.mutable_data(), static_cast<uint64_t>(length));
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        typedef typename Container::value_type Element;
        const int32_t count = ReadCount();
        if (count != 0 && !CheckCount(count, LeastStoredSize<Element>(m_Flags)))
        {
            data.resize(0);
            return;
        }
        data.resize(static_cast<size_t>(count));
        for (Element& element : data)
            Transfer(element, "data");
    }

    void TransferTypeless(uint32_t* byteSize, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        const int32_t count = ReadCount();
        *byteSize = CheckCount(count, 1) ? static_cast<uint32_t>(count) : 0;
    }

private:
    int32_t ReadCount()
    {
        int32_t count = 0;
        GetCachedReader().Read(count);
        return ByteSwapped(count);
    }
};
