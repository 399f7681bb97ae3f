// Test main: every test runs inside an entered runtime, as the Python module
// runs engine operations, so file reads go through the blocking pool.
#include <gtest/gtest.h>

#include "runtime/runtime.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto rt = quenda::runtime::Runtime::create(quenda::runtime::Runtime::default_settings());
    if (!rt) {
        fprintf(stderr, "cannot create runtime: %s\n", rt.error().c_str());
        return 2;
    }
    quenda::runtime::EnterGuard guard(**rt);
    return RUN_ALL_TESTS();
}
