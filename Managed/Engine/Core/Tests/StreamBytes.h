#pragma once
// Stream bytes spelled field by field, as the stored-form tables give them: strings and runs of small
// fields are padded to four bytes. Little-endian unless big is set (data stored in the other byte order).
#include <cstdint>
#include <cstring>
#include <vector>

struct StreamBytes
{
    std::vector<uint8_t> b;
    bool big = false;
    StreamBytes& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    StreamBytes& i32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * (big ? 3 - i : i))));
        return *this;
    }
    StreamBytes& f32(float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        return i32(static_cast<int32_t>(v));
    }
    StreamBytes& i64(int64_t v)
    {
        if (big)
            return i32(static_cast<int32_t>(v >> 32)).i32(static_cast<int32_t>(v));
        i32(static_cast<int32_t>(v));
        return i32(static_cast<int32_t>(v >> 32));
    }
    StreamBytes& str(const char* s)
    {
        i32(static_cast<int32_t>(strlen(s)));
        for (const char* p = s; *p; ++p)
            b.push_back(static_cast<uint8_t>(*p));
        return pad();
    }
    StreamBytes& pad()
    {
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
    // An engine object reference outside files: the instance ID as m_FileID, then m_PathID.
    StreamBytes& ref(int32_t instanceID) { return i32(instanceID).i64(0); }
};
