// Module messages printed on the audio thread while the graph runs live:
// they travel through the console queue, intact or cut to a record, without
// an allocation on the printing side, and are printed by another thread.
#include "engine/messages.h"
#include "engine/realtime_section.h"
#include "tools/live/console_queue.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace norvane;
using norvane::live::ConsoleQueue;
using norvane::live::ConsoleRecord;

namespace {

// Prints `count` messages through the host's print function on a thread of
// its own, inside a real-time section as a calculation function would.
void print_on_audio_thread(const std::vector<std::string> &texts) {
    // Passing the text through "%s" keeps a percent sign in a message from being read as a format
    // of its own.
    std::thread audio([&texts] {
        RealtimeSection section;
        for (const std::string &text : texts) host_print_message("%s", text.c_str());
    });
    // Joining before the return keeps `texts`, captured by reference, alive for as long as the
    // thread reads it, and means that what was printed is already queued or dropped when the
    // caller looks.
    audio.join();
}

// Drains the queue into a memory stream and returns what was written, so a test can compare the
// console's output as a string.
std::string drained_text(ConsoleQueue &queue) {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    queue.drain(out);
    // The stream sets `text` and `size` on a flush or close, so both are read after this call.
    std::fclose(out);
    // The buffer of open_memstream comes from malloc and belongs to the caller: it has to go back
    // through free, not delete.
    const std::unique_ptr<char, decltype(&std::free)> owned(text, std::free);
    return std::string(text, size);
}

TEST(LiveConsole, MessagesFromTheAudioThreadArriveInOrderWithoutAllocating) {
    // Exactly as long as a record's text can be, so it has to arrive uncut; one character more
    // would not fit.
    const std::string longest(ConsoleRecord::text_bytes, 'x');
    // 10 + 700 + 1 = 711 characters. The cut keeps the first text_bytes - 4 and ends in "...\n",
    // which fills the record exactly and still closes the line.
    const std::string too_long = "DWT_Ctor: " + std::string(700, 'y') + "\n";
    const struct {
        std::string printed;
        std::string arrives;
    } cases[] = {
        {"DWT_Ctor: hopsize (307) not an exact multiple of Norvane's block size (64) - automatically corrected.\n",
         "DWT_Ctor: hopsize (307) not an exact multiple of Norvane's block size (64) - automatically corrected.\n"},
        {"", ""},
        {longest, longest},
        {too_long, too_long.substr(0, ConsoleRecord::text_bytes - 4) + "...\n"},
    };
    auto queue = std::make_unique<ConsoleQueue>();
    std::vector<std::string> printed;
    // The strings are built here, ahead of the real-time section, so that inside it the printing
    // thread just passes pointers to finished text.
    for (const auto &c : cases) printed.push_back(c.printed);
    {
        const live::ConsoleRedirect redirect(*queue);
        // The counter runs on across tests, so the check compares it with its value before the
        // printing rather than with zero.
        const std::size_t before = test::realtime_allocations();
        print_on_audio_thread(printed);
        EXPECT_EQ(test::realtime_allocations(), before);
    }
    // The redirect has ended by now, but the queue outlives it and still holds the messages in the
    // order they were printed.
    for (const auto &c : cases) {
        std::string text;
        ASSERT_TRUE(queue->pop(text));
        EXPECT_EQ(text, c.arrives);
    }
    std::string none;
    // Four pops for four prints, the empty message included: it takes a record of its own instead
    // of vanishing.
    EXPECT_FALSE(queue->pop(none));
    EXPECT_EQ(queue->dropped(), 0u);
}

TEST(LiveConsole, AFullQueueDropsAndCountsInsteadOfBlocking) {
    auto queue = std::make_unique<ConsoleQueue>();
    std::vector<std::string> printed;
    // Nothing drains the queue while these are printed, so messages 0 to capacity - 1 fill it and
    // the last five find no room.
    for (std::size_t i = 0; i < ConsoleQueue::capacity + 5; ++i)
        printed.push_back("message " + std::to_string(i) + "\n");
    {
        const live::ConsoleRedirect redirect(*queue);
        print_on_audio_thread(printed);
    }
    EXPECT_EQ(queue->dropped(), 5u);
    const std::string text = drained_text(*queue);
    // The newline in the searched text ends the number, so that "message 1" could not match inside
    // "message 10".
    EXPECT_EQ(text.find("message 0\n"), 0u);
    EXPECT_NE(text.find("message " + std::to_string(ConsoleQueue::capacity - 1) + "\n"), std::string::npos);
    // The message numbered `capacity` is the first without room: a full queue keeps the oldest
    // messages and loses the newest.
    EXPECT_EQ(text.find("message " + std::to_string(ConsoleQueue::capacity) + "\n"), std::string::npos);
    EXPECT_NE(text.find("(5 module messages dropped"), std::string::npos) << text;
    // The drop is reported once.
    EXPECT_EQ(drained_text(*queue), "");
}

TEST(LiveConsole, MessagesOfSeveralThreadsAtOnceAllArriveEachThreadsInOrder) {
    // The workers that run parts of a graph print beside the audio thread.
    constexpr int threads = 4, each = 30; // 120 messages: all fit in the queue
    // With room for all 120 even if nothing is popped meanwhile, a missing message can't be put
    // down to a full queue.
    static_assert(threads * each <= static_cast<int>(ConsoleQueue::capacity));
    auto queue = std::make_unique<ConsoleQueue>();
    {
        const live::ConsoleRedirect redirect(*queue);
        std::vector<std::thread> printers;
        for (int t = 0; t < threads; ++t)
            printers.emplace_back([t] {
                RealtimeSection section;
                for (int i = 0; i < each; ++i) host_print_message("thread %d message %d\n", t, i);
            });
        for (std::thread &p : printers) p.join();
    }
    // The number expected next from each thread. Order between threads is left open, since their
    // prints may interleave in any way.
    std::vector<int> next(threads, 0);
    std::string text;
    int arrived = 0;
    while (queue->pop(text)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d message %d", &t, &i), 2) << text;
        // Checked before `t` is used as an index into `next`.
        ASSERT_TRUE(t >= 0 && t < threads) << text;
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << "thread " << t << "'s messages out of order";
        ++arrived;
    }
    // Together with the order check this shows that all 30 messages of each thread came through,
    // without loss or duplicate.
    EXPECT_EQ(arrived, threads * each);
    EXPECT_EQ(queue->dropped(), 0u);
}

TEST(LiveConsole, TheRedirectRestoresTheSinkItReplaced) {
    auto queue = std::make_unique<ConsoleQueue>();
    // Made before the redirect, so that this capture is the sink the redirect replaces and has to
    // put back when its scope ends.
    MessageCapture capture;
    {
        const live::ConsoleRedirect redirect(*queue);
        host_print_message("queued %i\n", 1);
    }
    host_print_message("captured %i\n", 2);
    EXPECT_EQ(capture.text(), "captured 2\n");
    EXPECT_EQ(drained_text(*queue), "queued 1\n");
}

} // namespace
