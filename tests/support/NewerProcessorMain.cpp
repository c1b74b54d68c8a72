#include <gtest/gtest.h>

namespace
{
// Tests built for x86-64-v3 are skipped, not crashed, on a processor that
// cannot run them.
struct NeedsX86_64_v3 : testing::Environment
{
    void SetUp() override
    {
        if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("bmi2")))
            GTEST_SKIP() << "this processor has no AVX2, FMA or BMI2";
    }
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new NeedsX86_64_v3);
    return RUN_ALL_TESTS();
}
