#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Number formatting and character classes of the engine assume the C locale.
    setlocale(LC_ALL, "C");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
