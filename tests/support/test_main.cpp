#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    // Mirror the program: number text must not depend on the C locale.
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
