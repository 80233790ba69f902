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

TEST(Batch, TheJobsRunningAtOnceStayWithinTheMemoryBoundTogether) {
    // Four places and a bound of 100 bytes. Each job leaves a mark while it
    // runs and looks, for a moment, at the marks of the others: the look
    // gives jobs that would overlap the chance to, and a batch that keeps
    // its bound passes however long each job takes. A job that needs more
    // than the bound alone still runs, for its own check to refuse it.
    const struct {
        std::vector<std::uint64_t> needs;
        std::size_t most; // jobs running at once
    } cases[] = {
        {{60, 60, 60, 60}, 1},
        {{40, 40, 40, 40, 40}, 2},
        {{30, 70, 30, 70}, 2},
        {{200, 50, 200}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.needs.front());
        ScratchDir dir;
        BatchOptions options;
        options.jobs = 4;
        options.memory = 100;
        options.job_memory = [&](std::size_t index) { return c.needs.at(index); };
        const std::vector<BatchFailure> failures = run_batch(c.needs.size(), options, [&](std::size_t index) {
            const std::filesystem::path mark = dir / ("running." + std::to_string(index));
            write_text(mark, "");
            for (int look = 0; look < 50; ++look) {
                const std::size_t running = dir.files().size();
                if (running > c.most) throw std::runtime_error(std::to_string(running) + " jobs at once");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::filesystem::remove(mark);
        });
        for (const BatchFailure &failure : failures) ADD_FAILURE() << failure.index << ": " << failure.message;
    }
}

} // namespace
} // namespace norvane::test
