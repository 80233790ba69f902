// Batches of jobs in processes of their own: a job that only waits for the
// disk gives its place to the next file, and what it does after that still
// counts.
#include "support/cli_support.h"

#include "tools/render/batch.h"
#include "tools/render/job_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace norvane::test {
namespace {

// Waits (up to a generous bound, so that a fault fails rather than hangs)
// for another job to leave a file behind.
bool appears(const std::string &path) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(Batch, AJobWaitingForTheDiskLetsTheNextOneStart) {
    ScratchDir dir;
    BatchOptions options;
    options.jobs = 1;
    // With one place, the second job can start while the first still runs
    // only if the first has given its place up.
    const std::vector<BatchFailure> failures = run_batch(2, options, [&](std::size_t index) {
        if (index == 1) {
            write_text(dir / "second started", "");
            return;
        }
        release_job_slot();
        release_job_slot(); // a second call changes nothing
        if (!appears(dir / "second started")) throw std::runtime_error("the second job never started");
    });
    EXPECT_TRUE(failures.empty()) << failures.front().message;
}

TEST(Batch, AJobThatFailsAfterGivingItsPlaceUpIsStillAFailure) {
    BatchOptions options;
    options.jobs = 2;
    const std::vector<BatchFailure> failures = run_batch(5, options, [&](std::size_t index) {
        release_job_slot();
        if (index == 1 || index == 3) throw std::runtime_error("cannot finish writing job " + std::to_string(index));
    });
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].index, 1u);
    EXPECT_EQ(failures[0].message, "cannot finish writing job 1");
    EXPECT_EQ(failures[1].index, 3u);
}

} // namespace
} // namespace norvane::test
