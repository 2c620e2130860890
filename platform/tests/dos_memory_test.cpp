// The heap and its limit.
#include "platform/tests/session_fixture.h"

#include "platform/dos/dos.h"

using namespace dos;
using toolkit_test::MakeSession;
using toolkit_test::QuietConfig;

namespace {

TEST(Heap, LimitGivesNullOrTheRunTimeError) {
    auto config = QuietConfig();
    config.memoryLimit = 100000;
    auto s = MakeSession(config);
    void* a = TryGetMem(60000);
    ASSERT_NE(a, nullptr);
    // With the first block still held, 60000 + 60000 passes the limit of 100000.
    EXPECT_EQ(TryGetMem(60000), nullptr);
    try {
        GetMem(60000);
        FAIL();
    } catch (const RunTimeError& e) {
        EXPECT_EQ(e.code, RtHeapOverflow);
    }
    FreeMem(a);
    // 90000 fits only if the free gave back the first 60000 and the two refused requests left
    // nothing charged.
    void* b = GetMem(90000);
    FreeMem(b);
}

} // namespace
