/*
 * Checks how MainThreadDispatcher hands updates to the main thread: RunAndWait holds its caller
 * until the update has run, RunOrPost queues the update of another thread, and End makes both
 * return without running it. The test body itself is the main thread, so an update from a worker
 * runs only while the body processes events. A worker inside RunAndWait must therefore not be
 * joined before ProcessUntil or End has released it, or both threads would wait for each other.
 */
#include "splash/MainThreadDispatcher.h"
#include "splash/SplashApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Korvel {
namespace {

using namespace std::chrono_literals;

// Generous: only reached when something is broken.
constexpr auto kTimeout = 30s;
// The same 30 seconds as a plain int, because qWaitFor takes milliseconds.
constexpr int kTimeoutMs = 30000;

class MainThreadDispatcherTest : public ::testing::Test {
protected:
    // Qt delivers queued events through the application object, so it has to exist before a
    // dispatcher is used.
    void SetUp() override { SplashApplication::EnsureCreated(); }

    // Lets the main thread run queued updates until the condition holds.
    static bool ProcessUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kTimeoutMs); }
};

TEST_F(MainThreadDispatcherTest, RunsAtOnceOnTheMainThread)
{
    MainThreadDispatcher dispatcher;
    bool ran = false;
    // Waiting for its own event queue would block the main thread for good, so the update has to
    // run inside the call.
    dispatcher.RunAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
    bool posted = false;
    dispatcher.RunOrPost([&] { posted = true; });
    EXPECT_TRUE(posted);
}

TEST_F(MainThreadDispatcherTest, CallerOnAnotherThreadWaitsUntilTheUpdateHasRunOnTheMainThread)
{
    MainThreadDispatcher dispatcher;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> returned{false};
    // Starts as true, so the test also fails if the update never writes it.
    std::atomic<bool> returnedWhileRunning{true};
    std::thread::id ranOn;
    std::thread caller([&] {
        dispatcher.RunAndWait([&] {
            ranOn = std::this_thread::get_id();
            // Read while the update runs: true would mean that the caller had gone on without
            // waiting.
            returnedWhileRunning = returned.load();
        });
        returned = true;
    });
    ASSERT_TRUE(ProcessUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_FALSE(returnedWhileRunning);
}

TEST_F(MainThreadDispatcherTest, UpdatesOfOneThreadRunInCallOrder)
{
    MainThreadDispatcher dispatcher;
    std::vector<int> order;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; i < 20; ++i) {
            if (i % 2 == 0) {
                // Even numbers wait and odd ones may be posted, so a waiting update must not
                // overtake a posted one: 2 has to come after 1.
                dispatcher.RunAndWait([&order, i] { order.push_back(i); });
            } else {
                dispatcher.RunOrPost([&order, i] { order.push_back(i); });
            }
        }
        // The last number, 19, is posted without waiting. This empty update runs after it, so done
        // means that all twenty are in the list.
        dispatcher.RunAndWait([] {});
        done = true;
    });
    ASSERT_TRUE(ProcessUntil([&] { return done.load(); }));
    caller.join();
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
}

TEST_F(MainThreadDispatcherTest, PostFromAnotherThreadReturnsWithoutTheMainThread)
{
    MainThreadDispatcher dispatcher;
    std::atomic<bool> ran{false};
    // The main thread runs no events while the other thread posts.
    std::async(std::launch::async, [&] { dispatcher.RunOrPost([&] { ran = true; }); }).get();
    // Had RunOrPost waited, get() would never have returned. The update stays queued until
    // ProcessUntil runs events.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(ProcessUntil([&] { return ran.load(); }));
}

TEST_F(MainThreadDispatcherTest, EndReleasesAWaitingCallerWithoutRunningItsUpdate)
{
    auto dispatcher = std::make_unique<MainThreadDispatcher>();
    std::atomic<bool> firstRunning{false};
    std::atomic<bool> secondCalled{false};
    std::atomic<bool> secondRan{false};
    std::atomic<bool> secondReturned{false};
    // Shows that the dispatcher works before it is ended, so the missing second update is due to
    // End.
    std::thread first([&] { dispatcher->RunAndWait([&] { firstRunning = true; }); });
    ASSERT_TRUE(ProcessUntil([&] { return firstRunning.load(); }));
    first.join();
    std::thread second([&] {
        secondCalled = true;
        dispatcher->RunAndWait([&] { secondRan = true; });
        secondReturned = true;
    });
    // Whether the second call is already waiting or arrives after the end,
    // it returns without its update.
    while (!secondCalled) {
        std::this_thread::yield();
    }
    // The main thread has run no events since the second thread started, so the second update
    // cannot have run yet.
    dispatcher->End();
    second.join();
    EXPECT_TRUE(secondReturned);
    // Runs what is still queued, so that an update left behind would show up in the check below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(secondRan);
}

TEST_F(MainThreadDispatcherTest, AfterTheEndEveryCallReturnsAtOnceWithoutRunning)
{
    MainThreadDispatcher dispatcher;
    dispatcher.End();
    EXPECT_TRUE(dispatcher.HasEnded());
    bool ranHere = false;
    dispatcher.RunAndWait([&] { ranHere = true; });
    dispatcher.RunOrPost([&] { ranHere = true; });
    EXPECT_FALSE(ranHere);
    auto other = std::async(std::launch::async, [&] {
        dispatcher.RunAndWait([&] { ranHere = true; });
        dispatcher.RunOrPost([&] { ranHere = true; });
    });
    // No events run during this wait, so the calls have to return on their own.
    ASSERT_EQ(other.wait_for(kTimeout), std::future_status::ready);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranHere);
}

TEST_F(MainThreadDispatcherTest, AnUpdateThatThrowsStillReleasesItsCaller)
{
    MainThreadDispatcher dispatcher;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        // Thrown on the main thread. It must not come out of RunAndWait in the worker, where
        // nothing would catch it.
        dispatcher.RunAndWait([] { throw std::runtime_error("update failed"); });
        returned = true;
    });
    // The application object catches what leaves the event handler.
    ASSERT_TRUE(ProcessUntil([&] { return returned.load(); }));
    caller.join();
}

} // namespace
} // namespace Korvel
