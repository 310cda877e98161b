// The stored form of every engine-known value type in a script field: type names, versions, node flags
// and alignment as the type tree describes them, the stream bytes where memory and stored order differ,
// and how reads fill fixed buffers and wrapped values from what the data holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Managed/Engine/Core/AnimationCurve.h"
#include "Managed/Engine/Core/Gradient.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Core/Tests/FieldTransfers.h"
#include "Managed/Engine/Core/Tests/StreamBytes.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReaderSwapped.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

namespace FormScripts
{
using mr::Ref;

// The signed 4-byte underlying type decides the stored form: a field of this enum is expected as a
// plain int node, with nothing of the enum's name in the tree.
enum class IntKind : int32_t
{
    One = 1
};
// One byte wide, so a field of it is expected as UInt8 with the same flags as the uint8_t row. The
// pair shows that the stored form follows the underlying type and not the fact of being an enum.
enum class ByteKind : uint8_t
{
    Two = 2
};
} // namespace FormScripts
MR_DECLARE_VALUE_TYPE(FormScripts::IntKind)
MR_DECLARE_VALUE_TYPE(FormScripts::ByteKind)
MR_DESCRIBE_VALUE_TYPE(FormScripts::IntKind, "TestScripts.dll", "FormScripts")
{
    b.EnumValues({{"One", 1}});
}
MR_DESCRIBE_VALUE_TYPE(FormScripts::ByteKind, "TestScripts.dll", "FormScripts")
{
    b.EnumValues({{"Two", 2}});
}

namespace FormScripts
{
// One field of every row, in the rows' order, then the two enums.
class EveryRow : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(EveryRow, OrvixEngine::MonoBehaviour)
    int32_t i;
    // Stored under the type name UInt8, as the byte row is, but with a flag that the byte row does
    // not have, so the two expected lines differ.
    bool b;
    float f;
    Ref<System::String> s;
    OrvixEngine::Vector3 v3;
    OrvixEngine::Vector3Int v3i;
    OrvixEngine::Vector2 v2;
    OrvixEngine::Vector2Int v2i;
    OrvixEngine::Quaternion q;
    OrvixEngine::Color c;
    // Appears in the tree as AABB, with children m_Center and m_Extent of 12 bytes each. The
    // stored name m_Extent is not the managed member's, which is m_Extents.
    OrvixEngine::Bounds bo;
    OrvixEngine::BoundsInt boi;
    uint8_t by;
    int16_t sh;
    int64_t lo;
    // Shares the type name UInt16 with the ushort row; an extra flag on the node is what tells a
    // character from a number.
    char16_t ch;
    OrvixEngine::Vector4 v4;
    OrvixEngine::Rect r;
    OrvixEngine::RectInt ri;
    OrvixEngine::Matrix4x4 m;
    // Four byte members in memory, but a single unsigned int child named rgba in the tree, under a
    // node of version 2.
    OrvixEngine::Color32 c32;
    OrvixEngine::LayerMask lm;
    // The node's type name is string, yet it has one int child named id and a fixed size of 4,
    // unlike the real string row, whose size is -1.
    OrvixEngine::PropertyName pn;
    // The curve, the gradient and the rect offset are references to wrapper objects, but the tree
    // describes each in place, like a value, and not as a reference to another object.
    Ref<OrvixEngine::AnimationCurve> curve;
    Ref<OrvixEngine::Gradient> grad;
    Ref<OrvixEngine::RectOffset> ro;
    int8_t sb;
    uint16_t us;
    uint32_t ui;
    uint64_t ul;
    double d;
    IntKind ik;
    ByteKind bk;
};
MR_DESCRIBE(EveryRow, "TestScripts.dll", "FormScripts")
{
    // The registrations keep the order of the members, and the expected node list in the test
    // keeps it too. A new row therefore needs a member, a line here and its nodes at the same
    // position in that list.
    MR_FIELD(i);
    MR_FIELD(b);
    MR_FIELD(f);
    MR_FIELD(s);
    MR_FIELD(v3);
    MR_FIELD(v3i);
    MR_FIELD(v2);
    MR_FIELD(v2i);
    MR_FIELD(q);
    MR_FIELD(c);
    MR_FIELD(bo);
    MR_FIELD(boi);
    MR_FIELD(by);
    MR_FIELD(sh);
    MR_FIELD(lo);
    MR_FIELD(ch);
    MR_FIELD(v4);
    MR_FIELD(r);
    MR_FIELD(ri);
    MR_FIELD(m);
    MR_FIELD(c32);
    MR_FIELD(lm);
    MR_FIELD(pn);
    MR_FIELD(curve);
    MR_FIELD(grad);
    MR_FIELD(ro);
    MR_FIELD(sb);
    MR_FIELD(us);
    MR_FIELD(ui);
    MR_FIELD(ul);
    MR_FIELD(d);
    MR_FIELD(ik);
    MR_FIELD(bk);
    MR_CTOR();
}

// Arrays of elements 1, 2, 4 and 8 bytes wide and of the types stored by reference.
class EveryArray : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(EveryArray, OrvixEngine::MonoBehaviour)
    Ref<System::Array<bool>> flags;
    Ref<System::Array<int8_t>> bytes;
    Ref<System::Array<char16_t>> chars;
    // The one List among arrays: it is expected to have the same vector, Array and data nodes as
    // chars, which also has 2-byte elements.
    Ref<System::Collections::Generic::List<uint16_t>> words;
    Ref<System::Array<float>> floats;
    Ref<System::Array<int64_t>> longs;
    Ref<System::Array<OrvixEngine::PropertyName>> names;
    // Four bytes wide in total, so the vector node is not aligned although the members of each
    // element are single bytes.
    Ref<System::Array<OrvixEngine::Color32>> colours;
    Ref<System::Array<System::String>> texts;
    Ref<System::Array<OrvixEngine::RectOffset>> offsets;
};
MR_DESCRIBE(EveryArray, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(flags);
    MR_FIELD(bytes);
    MR_FIELD(chars);
    MR_FIELD(words);
    MR_FIELD(floats);
    MR_FIELD(longs);
    MR_FIELD(names);
    MR_FIELD(colours);
    MR_FIELD(texts);
    MR_FIELD(offsets);
    MR_CTOR();
}

// Values whose memory order is not their stored order, or that pad.
class Packed : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Packed, OrvixEngine::MonoBehaviour)
    OrvixEngine::Matrix4x4 m;
    OrvixEngine::Color32 c32;
    // Small values follow one another here, so leaving out the padding after either of them would
    // shift everything stored behind it.
    int8_t sb;
    char16_t ch;
    OrvixEngine::PropertyName pn;
    OrvixEngine::LayerMask lm;
};
MR_DESCRIBE(Packed, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(m);
    MR_FIELD(c32);
    MR_FIELD(sb);
    MR_FIELD(ch);
    MR_FIELD(pn);
    MR_FIELD(lm);
    MR_CTOR();
}

// A fixed buffer of four ints as it compiles: a struct of the buffer's size whose one field is its first
// element, held by a serializable struct.
struct FourInts
{
    // The registered first element gives the element type. The three ints after it are there to
    // give the struct its 16 bytes and are not registered, so they have no nodes of their own.
    int32_t FixedElementField;
    int32_t more[3];
};
struct IntBuffer
{
    FourInts values;
};
} // namespace FormScripts
MR_DECLARE_VALUE_TYPE(FormScripts::FourInts)
MR_DESCRIBE_VALUE_TYPE(FormScripts::FourInts, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(FixedElementField);
}
MR_DECLARE_VALUE_TYPE(FormScripts::IntBuffer)
MR_DESCRIBE_VALUE_TYPE(FormScripts::IntBuffer, "TestScripts.dll", "FormScripts")
{
    // The holder has the serializable attribute and FourInts does not, yet the buffer is still
    // described: its field is handled as a fixed buffer and not as a nested struct.
    b.Attributes(mr::kTypeAttrSerializable);
    // No length is given at this point. The reads below take four values, which agrees with the 16
    // bytes of FourInts divided by its 4-byte element.
    MR_FIELD(values).Attr<System::Runtime::CompilerServices::FixedBufferAttribute>();
}

namespace FormScripts
{
class Buffered : public OrvixEngine::MonoBehaviour
{
    // The field names buffer and values have to stay equal to those of ListedBuffer and
    // ListedInts, because the converting read pairs stored data with fields by name.
    MR_CLASS(Buffered, OrvixEngine::MonoBehaviour)
    IntBuffer buffer;
};
MR_DESCRIBE(Buffered, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(buffer);
    MR_CTOR();
}

// A buffer's stored shape under another element count: the same field names, a vector of ints.
class ListedInts : public System::Object
{
    // A class with a managed array can stand in for the struct with a buffer because both store a
    // count followed by that many ints. Its length is free, which the fixed buffer's is not.
    MR_CLASS(ListedInts, System::Object)
    Ref<System::Array<int32_t>> values;
};
MR_DESCRIBE(ListedInts, "TestScripts.dll", "FormScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(values);
    MR_CTOR();
}
class ListedBuffer : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ListedBuffer, OrvixEngine::MonoBehaviour)
    Ref<ListedInts> buffer;
};
MR_DESCRIBE(ListedBuffer, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(buffer);
    MR_CTOR();
}

// Wrapped values beside an older layout of them: a rect offset that lacked its top margin.
class OldMargins : public System::Object
{
    // The names are those of the stored children of RectOffset, with m_Top left out. A converting
    // read can then match three of the four margins and finds no data for the fourth.
    MR_CLASS(OldMargins, System::Object)
    int32_t m_Left, m_Right, m_Bottom;
};
MR_DESCRIBE(OldMargins, "TestScripts.dll", "FormScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Left);
    MR_FIELD(m_Right);
    MR_FIELD(m_Bottom);
    MR_CTOR();
}
class OldWrapped : public OrvixEngine::MonoBehaviour
{
    // It has no curve field, so data written from it also serves as the case where a whole wrapper
    // is missing for Wrapped.
    MR_CLASS(OldWrapped, OrvixEngine::MonoBehaviour)
    Ref<OldMargins> offset;
};
MR_DESCRIBE(OldWrapped, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(offset);
    MR_CTOR();
}
class Wrapped : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Wrapped, OrvixEngine::MonoBehaviour)
    Ref<OrvixEngine::RectOffset> offset;
    Ref<OrvixEngine::AnimationCurve> curve;
};
MR_DESCRIBE(Wrapped, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(offset);
    MR_FIELD(curve);
    MR_CTOR();
}

// Numbers read by name: the last two were stored as the other one's type.
class Numbers : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Numbers, OrvixEngine::MonoBehaviour)
    int32_t i;
    // Eight bytes wide, and stored directly after a 4-byte int in the test, so it starts at offset
    // 4 of the stream with no padding before it.
    double d;
    Ref<System::Array<int32_t>> ints;
    // The tree in the test describes this one as an int and the next one as a float, the reverse
    // of the declarations here.
    float fromInt;
    int32_t fromFloat;
};
MR_DESCRIBE(Numbers, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(i);
    MR_FIELD(d);
    MR_FIELD(ints);
    MR_FIELD(fromInt);
    MR_FIELD(fromFloat);
    MR_CTOR();
}
} // namespace FormScripts

namespace
{
using mr::Ref;

// Each node as "level name:type size flags vN", depth first; flags in hexadecimal.
std::vector<std::string> FormNodes(const TypeTree& tree)
{
    // The nodes are visited by index, and the expected lists rely on that order being parent
    // before children. The level at the start of each line is what shows the nesting.
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
    {
        const TypeTreeIterator n(&tree, i);
        // Longer lines would be cut off by snprintf and not overflow the array; the names and
        // types in these tests are far shorter.
        char line[256];
        snprintf(line, sizeof(line), "%d %s:%s %d %x v%d", static_cast<int>(n.GetNode().m_Level), n.Name(), n.Type(),
            static_cast<int>(n.ByteSize()), static_cast<unsigned>(n.MetaFlags()), static_cast<int>(n.Version()));
        lines.push_back(line);
    }
    return lines;
}

// The nodes below a curve or a gradient are the native value's own transfer; only their own node is the
// row's.
std::vector<std::string> RowNodes(const TypeTree& tree)
{
    std::vector<std::string> lines;
    // All nodes are formatted first and filtered afterwards, so index i means the same node in the
    // tree and in this list.
    const std::vector<std::string> all = FormNodes(tree);
    // Level of the curve or gradient whose children are being dropped, or -1 when nothing is being
    // dropped.
    int32_t skipBelow = -1;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
    {
        const TypeTreeIterator n(&tree, i);
        const int32_t level = n.GetNode().m_Level;
        if (skipBelow >= 0 && level > skipBelow)
            continue;
        // Reached by nodes that are kept, so it both starts and ends a skip. The curve at level 1
        // sets 1, and its nodes at level 2 and deeper are passed over; the gradient, again level
        // 1, sets 1 anew; the rect offset then resets it to -1, and its four margins are listed.
        skipBelow = (std::string(n.Type()) == "AnimationCurve" || std::string(n.Type()) == "Gradient") ? level : -1;
        lines.push_back(all[i]);
    }
    return lines;
}

TEST(BuiltinFieldForms, EveryRowIsDescribedWithItsStoredForm)
{
    Ref<FormScripts::EveryRow> every = mr::New<FormScripts::EveryRow>();
    TypeTree tree(kMemTempAlloc);
    // Nothing is assigned to the string, curve, gradient or offset of the new object, yet the list
    // below expects nodes for each of them: the description covers the declared fields whatever
    // the test has put in them.
    DescribeFields(tree, every.Get(), FormScripts::EveryRow::StaticClass());
    // Children show the flags of the nodes above them as well as their own.
    const std::vector<std::string> expected = {
        "0 Base:MonoBehaviour -1 8000 v1",
        "1 i:int 4 0 v1",
        "1 b:UInt8 1 4100 v1",
        "1 f:float 4 0 v1",
        "1 s:string -1 8000 v1",
        "2 Array:Array -1 4001 v1",
        "3 size:int 4 1 v1",
        "3 data:char 1 1 v1",
        "1 v3:Vector3f 12 200000 v1",
        "2 x:float 4 200000 v1",
        "2 y:float 4 200000 v1",
        "2 z:float 4 200000 v1",
        "1 v3i:int3_storage 12 200000 v1",
        "2 x:int 4 200000 v1",
        "2 y:int 4 200000 v1",
        "2 z:int 4 200000 v1",
        "1 v2:Vector2f 8 200000 v1",
        "2 x:float 4 200000 v1",
        "2 y:float 4 200000 v1",
        "1 v2i:int2_storage 8 200000 v1",
        "2 x:int 4 200000 v1",
        "2 y:int 4 200000 v1",
        "1 q:Quaternionf 16 200000 v1",
        "2 x:float 4 200000 v1",
        "2 y:float 4 200000 v1",
        "2 z:float 4 200000 v1",
        "2 w:float 4 200000 v1",
        "1 c:ColorRGBA 16 200000 v1",
        "2 r:float 4 200001 v1",
        "2 g:float 4 200001 v1",
        "2 b:float 4 200001 v1",
        "2 a:float 4 200001 v1",
        "1 bo:AABB 24 0 v1",
        "2 m_Center:Vector3f 12 200000 v1",
        "3 x:float 4 200000 v1",
        "3 y:float 4 200000 v1",
        "3 z:float 4 200000 v1",
        "2 m_Extent:Vector3f 12 200000 v1",
        "3 x:float 4 200000 v1",
        "3 y:float 4 200000 v1",
        "3 z:float 4 200000 v1",
        "1 boi:BoundsInt 24 0 v1",
        "2 m_Position:int3_storage 12 200000 v1",
        "3 x:int 4 200000 v1",
        "3 y:int 4 200000 v1",
        "3 z:int 4 200000 v1",
        "2 m_Size:int3_storage 12 200000 v1",
        "3 x:int 4 200000 v1",
        "3 y:int 4 200000 v1",
        "3 z:int 4 200000 v1",
        "1 by:UInt8 1 4000 v1",
        "1 sh:SInt16 2 4000 v1",
        "1 lo:SInt64 8 0 v1",
        "1 ch:UInt16 2 2004000 v1",
        "1 v4:Vector4f 16 200000 v1",
        "2 x:float 4 200000 v1",
        "2 y:float 4 200000 v1",
        "2 z:float 4 200000 v1",
        "2 w:float 4 200000 v1",
        "1 r:Rectf 16 0 v2",
        "2 x:float 4 0 v1",
        "2 y:float 4 0 v1",
        "2 width:float 4 0 v1",
        "2 height:float 4 0 v1",
        "1 ri:RectInt 16 0 v1",
        "2 x:int 4 0 v1",
        "2 y:int 4 0 v1",
        "2 width:int 4 0 v1",
        "2 height:int 4 0 v1",
        "1 m:Matrix4x4f 64 0 v1",
        "2 e00:float 4 0 v1",
        "2 e01:float 4 0 v1",
        "2 e02:float 4 0 v1",
        "2 e03:float 4 0 v1",
        "2 e10:float 4 0 v1",
        "2 e11:float 4 0 v1",
        "2 e12:float 4 0 v1",
        "2 e13:float 4 0 v1",
        "2 e20:float 4 0 v1",
        "2 e21:float 4 0 v1",
        "2 e22:float 4 0 v1",
        "2 e23:float 4 0 v1",
        "2 e30:float 4 0 v1",
        "2 e31:float 4 0 v1",
        "2 e32:float 4 0 v1",
        "2 e33:float 4 0 v1",
        "1 c32:ColorRGBA 4 0 v2",
        "2 rgba:unsigned int 4 1 v1",
        "1 lm:BitField 4 0 v2",
        "2 m_Bits:unsigned int 4 400001 v1",
        "1 pn:string 4 8000 v1",
        "2 id:int 4 4000 v1",
        "1 curve:AnimationCurve -1 8000 v2",
        "1 grad:Gradient 166 8000 v2",
        "1 ro:RectOffset 16 0 v1",
        "2 m_Left:int 4 0 v1",
        "2 m_Right:int 4 0 v1",
        "2 m_Top:int 4 0 v1",
        "2 m_Bottom:int 4 0 v1",
        "1 sb:SInt8 1 4000 v1",
        "1 us:UInt16 2 4000 v1",
        "1 ui:unsigned int 4 0 v1",
        "1 ul:UInt64 8 0 v1",
        "1 d:double 8 0 v1",
        "1 ik:int 4 0 v1",
        "1 bk:UInt8 1 4000 v1",
    };
    // Whole lists are compared, so a missing, extra or reordered node fails as well as a wrong
    // size, flag or version. A change to one row's stored form has to be made in its line and in
    // those of its children.
    EXPECT_EQ(RowNodes(tree), expected);
}

// Every array is aligned after its "Array"; arrays of 1- and 2-byte elements after the "vector" node too.
TEST(BuiltinFieldForms, ArraysAlignAfterTheirArrayAndSmallElementsAfterTheVector)
{
    Ref<FormScripts::EveryArray> arrays = mr::New<FormScripts::EveryArray>();
    TypeTree tree(kMemTempAlloc);
    DescribeFields(tree, arrays.Get(), FormScripts::EveryArray::StaticClass());
    std::vector<std::string> shapes;
    for (TypeTreeIterator field = tree.Root().FirstChild(); field; field = field.Next())
    {
        // Each field is taken to have the shape vector, then Array, then the children size and
        // data. The second child of Array is therefore the element, whose type and version go into
        // the line.
        const TypeTreeIterator array = field.FirstChild();
        const TypeTreeIterator data = array.FirstChild().Next();
        // Looks at the align flag of the one node passed in, so the vector and its Array are
        // reported separately.
        const auto aligned = [](const TypeTreeIterator& n) { return (n.MetaFlags() & kAlignBytesFlag) ? " aligned" : ""; };
        shapes.push_back(std::string(field.Name()) + ":" + field.Type() + aligned(field) + " / " + array.Name() + aligned(array) + " / " +
                         data.Type() + " v" + std::to_string(data.Version()));
    }
    // The element's width decides the first column: 1 and 2 bytes give an aligned vector, 4 and 8
    // bytes do not, and neither do strings and rect offsets. The last column also shows that an
    // element keeps its own version, as with v2 for the colours.
    EXPECT_EQ(shapes,
        (std::vector<std::string>{
            "flags:vector aligned / Array aligned / UInt8 v1",
            "bytes:vector aligned / Array aligned / SInt8 v1",
            "chars:vector aligned / Array aligned / UInt16 v1",
            "words:vector aligned / Array aligned / UInt16 v1",
            "floats:vector / Array aligned / float v1",
            "longs:vector / Array aligned / SInt64 v1",
            "names:vector / Array aligned / string v1",
            "colours:vector / Array aligned / ColorRGBA v2",
            "texts:vector / Array aligned / string v1",
            "offsets:vector / Array aligned / RectOffset v1",
        }));
}

// The matrix is stored row by row while it lies column by column; a colour32 is one 32-bit word; the
// 1- and 2-byte values pad.
TEST(BuiltinFieldForms, StreamKindsStoreTheMatrixByRowsAndPadSmallValues)
{
    Ref<FormScripts::Packed> packed = mr::New<FormScripts::Packed>();
    // Walks the sixteen floats from the first member on, giving each its own index as value. The
    // element at a row and column then holds row + 4 * column, so row 0, column 1 holds 4.
    float* memory = &packed->m.m00;
    for (int32_t i = 0; i < 16; ++i)
        memory[i] = static_cast<float>(i);
    packed->c32 = OrvixEngine::Color32 {1, 2, 3, 4};
    // In two's complement -2 is the byte 0xFE, which the expected stream holds before its padding.
    packed->sb = -2;
    packed->ch = u'\u00e9';
    packed->pn = OrvixEngine::PropertyName {77};
    packed->lm = OrvixEngine::LayerMask {0x30};
    // The expected bytes are built by hand and not by the writer, so an error made equally in
    // writing and reading still shows.
    StreamBytes x;
    // The outer loop over rows gives the stored order 0, 4, 8, 12, then 1, 5, 9, 13 and so on,
    // where memory simply counts 0, 1, 2, 3.
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
            x.f32(static_cast<float>(row + 4 * column));
    x.u8(1).u8(2).u8(3).u8(4);
    x.u8(0xFE).pad();
    // The character U+00E9 takes two bytes with the low one first, E9 then 00, and is padded like
    // the single byte before it.
    x.u8(0xE9).u8(0).pad();
    x.i32(77).i32(0x30);
    const std::vector<uint8_t> bytes = WriteFields(packed.Get(), FormScripts::Packed::StaticClass());
    EXPECT_EQ(bytes, x.b);

    Ref<FormScripts::Packed> back = mr::New<FormScripts::Packed>();
    // The returned count has to equal the full size: a read that skipped the padding wrongly would
    // end early or late even if some values came out right.
    EXPECT_EQ(ReadFields(back.Get(), FormScripts::Packed::StaticClass(), bytes), bytes.size());
    // Comparing raw memory proves that reading undoes the change of order; a matrix left in row
    // order would have 4 where memory holds 1.
    EXPECT_EQ(memcmp(&back->m, &packed->m, sizeof(OrvixEngine::Matrix4x4)), 0);
    EXPECT_EQ(back->m.Element(0, 1), 4.0f);
    EXPECT_EQ(back->c32.a, 4);
    EXPECT_EQ(back->sb, -2);
    EXPECT_EQ(back->ch, u'\u00e9');
    EXPECT_EQ(back->pn.id, 77);
    EXPECT_EQ(back->lm.m_Mask, 0x30);
}

// A fixed buffer is described as a vector of its element type marked as a buffer, and takes as many values
// as it holds from the data; the rest of it keeps its values.
TEST(BuiltinFieldForms, AFixedBufferTakesWhatFitsAndKeepsTheRest)
{
    {
        Ref<FormScripts::Buffered> described = mr::New<FormScripts::Buffered>();
        TypeTree tree(kMemTempAlloc);
        DescribeFields(tree, described.Get(), FormScripts::Buffered::StaticClass());
        const std::vector<std::string> nodes = FormNodes(tree);
        // The first node, Base, is left out of the comparison. The bit 8000000 first shows on
        // values and is then seen on its Array, size and data as well, while the IntBuffer node
        // above does not have it.
        EXPECT_EQ(std::vector<std::string>(nodes.begin() + 1, nodes.end()),
            (std::vector<std::string>{"1 buffer:IntBuffer -1 8000 v1", "2 values:vector -1 8008000 v1", "3 Array:Array -1 8004000 v1",
                "4 size:int 4 8000000 v1", "4 data:int 4 8000000 v1"}));
    }

    struct Case
    {
        std::vector<int32_t> stored;
        // The four ints expected after the read, given that the buffer held 9 in each place
        // beforehand.
        std::vector<int32_t> after;
    };
    // More than fits, fewer than fit, and none. With six stored values the buffer takes 1 to 4 and
    // drops 5 and 6; with two, the third and fourth places stay 9; with none, all four stay 9.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
        {{1, 2}, {1, 2, 9, 9}},
        {{}, {9, 9, 9, 9}},
    };
    for (const Case& c : cases)
    {
        // Written as a script whose buffer was a managed array of another length.
        Ref<FormScripts::ListedBuffer> source = mr::New<FormScripts::ListedBuffer>();
        source->buffer = mr::New<FormScripts::ListedInts>();
        // For the empty case this is an array of length 0 and not a null reference, so the stored
        // count comes from a real array.
        source->buffer->values = mr::NewArray<int32_t>(static_cast<int32_t>(c.stored.size()));
        for (size_t i = 0; i < c.stored.size(); ++i)
            (*source->buffer->values)[static_cast<int32_t>(i)] = c.stored[i];
        const std::vector<uint8_t> bytes = WriteFields(source.Get(), FormScripts::ListedBuffer::StaticClass());
        // Describes the layout of the source script, which the converting read needs to find its
        // way in the bytes. The plain stream read does without it and relies on both scripts
        // storing the same shape.
        TypeTree tree(kMemTempAlloc);
        DescribeFields(tree, source.Get(), FormScripts::ListedBuffer::StaticClass());

        for (const bool converting : {false, true})
        {
            // A fresh object for each way of reading, so values left by the stream read cannot
            // make the converting read pass.
            Ref<FormScripts::Buffered> read = mr::New<FormScripts::Buffered>();
            // 9 occurs in none of the stored lists, so a place that still holds it was not
            // written.
            read->buffer.values = FormScripts::FourInts {9, {9, 9, 9}};
            if (converting)
                ConvertFields(read.Get(), FormScripts::Buffered::StaticClass(), tree, bytes);
            else
                EXPECT_EQ(ReadFields(read.Get(), FormScripts::Buffered::StaticClass(), bytes), bytes.size()) << c.stored.size();
            // Steps from the first element into the ints behind it, which lie directly after it in
            // FourInts. The stream read above must also have used all its bytes: values that do
            // not fit are still consumed, or later fields would start in the wrong place.
            const int32_t* values = &read->buffer.values.FixedElementField;
            EXPECT_EQ(std::vector<int32_t>(values, values + 4), c.after) << c.stored.size() << (converting ? " converting" : " stream");
        }
    }
}

// A wrapped value read by name is the stored data over a new value's defaults, never over what the
// wrapper held; a field the data leaves out keeps its wrapper, or its null.
TEST(BuiltinFieldForms, AConvertingReadReplacesTheWholeWrappedValue)
{
    Ref<FormScripts::OldWrapped> old = mr::New<FormScripts::OldWrapped>();
    old->offset = mr::New<FormScripts::OldMargins>();
    old->offset->m_Left = 1;
    old->offset->m_Right = 2;
    old->offset->m_Bottom = 4;
    Ref<FormScripts::Wrapped> now = mr::New<FormScripts::Wrapped>();
    now->offset = mr::New<OrvixEngine::RectOffset>();
    OrvixEngine::RectOffset* held = now->offset.Get();
    // The wrapper holds a pointer to its native value at this offset. Seen as ints, that value is
    // left, right, top, bottom, so index 2 is the margin the old layout lacks.
    int32_t* margins = *reinterpret_cast<int32_t**>(reinterpret_cast<char*>(held) + kScriptingCachedPtrOffset);
    // A value that must disappear: if the read merely wrote the three stored margins over the
    // existing ones, this 9 would survive and the result would be 1, 2, 9, 4.
    margins[2] = 9;
    ConvertStoredFields(old.Get(), FormScripts::OldWrapped::StaticClass(), now.Get(), FormScripts::Wrapped::StaticClass());
    ASSERT_EQ(now->offset.Get(), held) << "the wrapper there keeps its object";
    // Read through the pointer fetched before the conversion, so the new margins must have been
    // put into the same native value. The top margin is 0, the default, and the others are the
    // stored 1, 2 and 4.
    EXPECT_EQ(std::vector<int32_t>(margins, margins + 4), (std::vector<int32_t>{1, 2, 0, 4}));
    EXPECT_FALSE(now->curve) << "a null wrapper the data leaves out stays null";

    Ref<FormScripts::Wrapped> filled = mr::New<FormScripts::Wrapped>();
    // Source and target are the same class here, so the data describes both fields. The source's
    // curve is still null, but it is stored as a value all the same, which is why the target
    // receives a wrapper for it.
    ConvertStoredFields(now.Get(), FormScripts::Wrapped::StaticClass(), filled.Get(), FormScripts::Wrapped::StaticClass());
    ASSERT_TRUE(filled->offset && filled->curve) << "a null field the data holds gets a new wrapper";
    const int32_t* copied = *reinterpret_cast<int32_t**>(reinterpret_cast<char*>(filled->offset.Get()) + kScriptingCachedPtrOffset);
    // Index 3 is the bottom margin, carried from the old layout through the first conversion into
    // this second object.
    EXPECT_EQ(copied[3], 4);
}
// Data stored in the other byte order has every number swapped, an array's elements one by one; a number
// stored under another type converts only where a conversion between the two types exists.
TEST(BuiltinFieldForms, AConvertingReadSwapsStoredNumbersAndConvertsOnlyWhatHasAConversion)
{
    TypeTree tree(kMemTempAlloc);
    {
        // The tree is made by hand because no script class here declares this mix of types. The
        // names equal the fields of Numbers, and the C++ type of each variable passed gives the
        // stored type.
        TypeTreeBuilder builder(tree, 0);
        builder.PushField("Base", "MonoBehaviour", nullptr, 0);
        // Placeholders for their types: the stream the test reads is written separately below, and
        // its values do not come from these variables.
        int32_t i = 0, fromInt = 0;
        double d = 0;
        float fromFloat = 0;
        dynamic_array<int32_t> ints(kMemTempAlloc);
        builder.Transfer(i, "i");
        builder.Transfer(d, "d");
        builder.Transfer(ints, "ints");
        builder.Transfer(fromInt, "fromInt");
        builder.Transfer(fromFloat, "fromFloat");
        // Closes the Base node opened by the push above, after its five fields.
        builder.PopField();
    }
    const double stored = -1234.5678;
    int64_t storedBits = 0;
    // The double is taken as its 64 bits so that the stream helper can write all eight bytes in
    // either order as one number.
    memcpy(&storedBits, &stored, sizeof(stored));
    for (const bool big : {false, true})
    {
        StreamBytes x;
        x.big = big;
        // The order has to follow the tree exactly: i, d, the count 3 with its elements 10, 20,
        // 30, then 7 as an int and 2.5 as a float, 36 bytes in all. The four bytes of 0x01020304
        // differ, so a missed swap would read as 0x04030201.
        x.i32(0x01020304).i64(storedBits).i32(3).i32(10).i32(20).i32(30).i32(7).f32(2.5f);
        Ref<FormScripts::Numbers> n = mr::New<FormScripts::Numbers>();
        // The length equals the stored count of 3, which is the condition for the array object to
        // be kept and filled in place.
        n->ints = mr::NewArray<int32_t>(3);
        System::Array<int32_t>* held = n->ints.Get();
        // Both starting values differ from what is stored, so a 7 proves the conversion took place
        // and a remaining 99 proves the field was left alone.
        n->fromInt = -1.0f;
        n->fromFloat = 99;
        ConvertFields(n.Get(), FormScripts::Numbers::StaticClass(), tree, x.b, big ? kSwapEndianess : kNoTransferInstructionFlags);
        const char* order = big ? "swapped" : "as stored";
        EXPECT_EQ(n->i, 0x01020304) << order;
        EXPECT_EQ(n->d, stored) << order;
        ASSERT_EQ(n->ints.Get(), held) << order << ": an array of the stored length is kept";
        EXPECT_EQ((std::vector<int32_t>{(*held)[0], (*held)[1], (*held)[2]}), (std::vector<int32_t>{10, 20, 30})) << order;
        EXPECT_EQ(n->fromInt, 7.0f) << order << ": an int converts to a float";
        EXPECT_EQ(n->fromFloat, 99) << order << ": a float has no conversion to an int";
    }
}
} // namespace

namespace FormScripts
{
class StructArrays : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(StructArrays, OrvixEngine::MonoBehaviour)
    Ref<System::Array<OrvixEngine::Vector3>> points;
    Ref<System::Array<OrvixEngine::Bounds>> boxes;
    Ref<System::Array<OrvixEngine::Matrix4x4>> matrices;
    // A plain int behind the three arrays: it comes out right only if the reads before it used
    // exactly their own bytes.
    int32_t after;
};
MR_DESCRIBE(StructArrays, "TestScripts.dll", "FormScripts")
{
    MR_FIELD(points);
    MR_FIELD(boxes);
    MR_FIELD(matrices);
    MR_FIELD(after);
    MR_CTOR();
}
} // namespace FormScripts

namespace
{
// Arrays of engine structs read from data in either byte order: every leaf in its place, the matrices
// turned from rows into columns, and the stream left just after them.
TEST(BuiltinFieldForms, StructArraysReadEveryLeafInBothByteOrders)
{
    using FormScripts::StructArrays;
    for (const bool big : {false, true})
    {
        StreamBytes x;
        x.big = big;
        // Two points from the floats 0 to 5: the first is 0, 1, 2 and the second 3, 4, 5, which is
        // why the y of the first must be 1 and the z of the second 5.
        x.i32(2);
        for (int32_t i = 0; i < 6; ++i)
            x.f32(static_cast<float>(i));
        // One box whose center is 10, 11, 12 and whose extents are 13, 14, 15.
        x.i32(1);
        for (int32_t i = 0; i < 6; ++i)
            x.f32(static_cast<float>(10 + i));
        // Each value spells its position, ten times the row plus the column, so 32 belongs to row
        // 3, column 2. A matrix left untransposed would swap m01 and m10, giving 10 and 1.
        x.i32(1);
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t column = 0; column < 4; ++column)
                x.f32(static_cast<float>(10 * row + column));
        x.i32(99);
        Ref<StructArrays> f = mr::New<StructArrays>();
        MemoryCacheReader cache(x.b.data(), x.b.size());
        uint64_t used = 0;
        // The two byte orders use different reader classes, and the transfer kind in the key must
        // name the one that is passed, since the reader is handed over as a bare pointer.
        if (big)
        {
            BinaryStreamReaderSwapped reader(0);
            reader.SetCachedReader(cache, 0, x.b.size());
            TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamReadSwapped, false), &reader, f.Get(), StructArrays::StaticClass(), nullptr);
            used = reader.EndReading();
        }
        else
        {
            BinaryStreamReader reader(0);
            reader.SetCachedReader(cache, 0, x.b.size());
            TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamRead, false), &reader, f.Get(), StructArrays::StaticClass(), nullptr);
            used = reader.EndReading();
        }
        // The stream is 128 bytes: three counts and the last int make 16, the points and the box
        // 24 each, the matrix 64.
        EXPECT_EQ(used, x.b.size()) << big;
        // The new object was given no arrays, so the read must have created them; the checks below
        // dereference them, hence the assertion.
        ASSERT_TRUE(f->points && f->boxes && f->matrices) << big;
        ASSERT_EQ(f->points->GetLength(), 2);
        EXPECT_EQ((*f->points)[0].y, 1.0f) << big;
        EXPECT_EQ((*f->points)[1].z, 5.0f) << big;
        ASSERT_EQ(f->boxes->GetLength(), 1);
        EXPECT_EQ((*f->boxes)[0].m_Center.z, 12.0f) << big;
        EXPECT_EQ((*f->boxes)[0].m_Extents.x, 13.0f) << big;
        ASSERT_EQ(f->matrices->GetLength(), 1);
        const OrvixEngine::Matrix4x4& m = (*f->matrices)[0];
        EXPECT_EQ(m.m01, 1.0f) << big;  // row 0, column 1
        EXPECT_EQ(m.m10, 10.0f) << big; // row 1, column 0
        EXPECT_EQ(m.m32, 32.0f) << big;
        EXPECT_EQ(f->after, 99) << big;
    }
}
} // namespace
