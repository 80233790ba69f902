// Test main: runs the suite, then fails the run if any calculation function
// made a system allocation (tests that prove the counter forgive theirs).
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
std::size_t forgiven = 0;
}

namespace norvane::test {
void forgive_realtime_allocations(std::size_t count) noexcept { forgiven += count; }
} // namespace norvane::test

namespace {

class RealtimeAllocationListener : public ::testing::EmptyTestEventListener {
    std::size_t before_ = 0;
    void OnTestStart(const ::testing::TestInfo &) override { before_ = norvane::test::realtime_allocations(); }
    void OnTestEnd(const ::testing::TestInfo &info) override {
        const std::size_t made = norvane::test::realtime_allocations() - before_;
        if (made > forgiven) {
            std::fprintf(stderr, "%s.%s: %zu system allocation(s) inside calculation functions\n",
                         info.test_suite_name(), info.name(), made);
            failed = true;
        }
        forgiven = 0;
    }

public:
    bool failed = false;
};

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto *listener = new RealtimeAllocationListener;
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    const int result = RUN_ALL_TESTS();
    return result != 0 || listener->failed ? 1 : 0;
}
