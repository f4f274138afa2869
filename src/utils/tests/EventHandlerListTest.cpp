/*
 * Drives a list of observer pointers through passes and checks who is called, in what order and on
 * which thread. Notify starts a pass, the observers append to one log that the fixture shares
 * between them, and the tests compare this log with the expected sequence. A hook runs inside the
 * pass, so a test can change the list, throw or block in the middle of it. Lock checks need a
 * second thread, because a pass started from within a pass on the same thread does not wait.
 */
#include "utils/EventHandlerList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class IObserver {
public:
    virtual ~IObserver() = default;
    virtual void OnEvent(int value) = 0;
};

// Records its calls in a shared log as "<name>:<value>" and runs an optional hook.
class RecordingObserver : public IObserver {
public:
    RecordingObserver(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void OnEvent(int value) override
    {
        // Logged before the hook runs, so whatever a nested pass logs comes after this observer's
        // own entry.
        m_log.push_back(m_name + ":" + std::to_string(value));
        if (hook) {
            hook(value);
        }
    }
    std::function<void(int)> hook;

private:
    std::string m_name;
    // A reference, so the log must outlive the observer.
    std::vector<std::string>& m_log;
};

using List = Korvel::Core::EventHandlerList<IObserver, Korvel::Core::SyncExecutePolicy>;

void Notify(List& list, int value)
{
    list.PerformForEachEventHandler([value](IObserver* observer) { observer->OnEvent(value); });
}

class EventHandlerListTest : public ::testing::Test {
protected:
    List list;
    // Declared before the observers, because their initialisers bind a reference to it and members
    // are built in this order.
    std::vector<std::string> log;
    RecordingObserver a{"a", log};
    RecordingObserver b{"b", log};
    RecordingObserver c{"c", log};
};

TEST_F(EventHandlerListTest, CallsObserversInRegistrationOrder)
{
    list.RegisterEventHandler(&b);
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&c);
    Notify(list, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"b:1", "a:1", "c:1"}));
}

TEST_F(EventHandlerListTest, RegisteringTwiceKeepsOneEntry)
{
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    // The second registration neither adds a call nor moves a behind b.
    list.RegisterEventHandler(&a);
    Notify(list, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1"}));
}

TEST_F(EventHandlerListTest, NullAndUnknownObserversChangeNothing)
{
    list.RegisterEventHandler(nullptr);
    list.RegisterEventHandler(&a);
    list.UnregisterEventHandler(nullptr);
    list.UnregisterEventHandler(&b);
    Notify(list, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
}

TEST_F(EventHandlerListTest, UnregisterKeepsOthersInOrder)
{
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    list.RegisterEventHandler(&c);
    list.UnregisterEventHandler(&b);
    Notify(list, 1);
    // b comes back at the end and not at its old place.
    list.RegisterEventHandler(&b);
    Notify(list, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "c:1", "a:2", "c:2", "b:2"}));
}

TEST_F(EventHandlerListTest, PassWorksOnCopyWhenObserverUnregistersAnother)
{
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    // Removes b while the first pass runs. That pass still reaches b with 1, and the second pass
    // does not.
    a.hook = [this](int) { list.UnregisterEventHandler(&b); };
    Notify(list, 1);
    Notify(list, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "a:2"}));
}

TEST_F(EventHandlerListTest, NestedPassFromObserverRunsAtOnce)
{
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    a.hook = [this](int value) {
        // Without this condition the hook would start passes without end. The inner pass serves a
        // and b before the outer one gets to b, so b:2 stands before b:1.
        if (value == 1) {
            Notify(list, 2);
        }
    };
    Notify(list, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2", "b:2", "b:1"}));
}

TEST_F(EventHandlerListTest, ExceptionStopsPassAndReleasesDispatchLock)
{
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    a.hook = [](int value) {
        if (value == 1) {
            throw std::runtime_error("observer failed");
        }
    };
    EXPECT_THROW(Notify(list, 1), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));

    // A pass on another thread would wait forever if the lock were still held.
    auto other = std::async(std::launch::async, [this] { Notify(list, 2); });
    ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
    // Rethrows here whatever the pass on the other thread threw.
    other.get();
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2", "b:2"}));
}

TEST_F(EventHandlerListTest, PassesOfDifferentThreadsDoNotInterleave)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool firstEntered = false;
    bool releaseFirst = false;
    std::vector<std::string> order;

    RecordingObserver slow("slow", log);
    // Holds the first pass inside the observer until releaseFirst is set. The wait gives the mutex
    // up, so a second pass that broke in could record enter:2 before leave:1.
    slow.hook = [&](int value) {
        std::unique_lock<std::mutex> lock(mutex);
        order.push_back("enter:" + std::to_string(value));
        if (value == 1) {
            firstEntered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return releaseFirst; });
        }
        order.push_back("leave:" + std::to_string(value));
    };
    List threadedList;
    threadedList.RegisterEventHandler(&slow);
    auto notify = [&threadedList](int value) {
        threadedList.PerformForEachEventHandler([value](IObserver* observer) { observer->OnEvent(value); });
    };

    auto first = std::async(std::launch::async, notify, 1);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The second pass may start only once the first is known to be inside; otherwise the
        // scheduler would decide which comes first.
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return firstEntered; }));
    }
    auto second = std::async(std::launch::async, notify, 2);
    // Give the second pass a chance to break in; it must wait for the first.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the hook cannot miss the change between testing the flag and
        // going to sleep.
        releaseFirst = true;
    }
    changed.notify_all();
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"enter:1", "leave:1", "enter:2", "leave:2"}));
}

TEST(EventPublisherTest, ListIsUsableThroughPublisherInterface)
{
    List list;
    std::vector<std::string> log;
    RecordingObserver a("a", log);
    // Registration goes through the base reference and the pass through the list; both must see
    // the same entries.
    Korvel::Core::EventPublisher<IObserver>& publisher = list;
    publisher.RegisterEventHandler(&a);
    Notify(list, 1);
    publisher.UnregisterEventHandler(&a);
    Notify(list, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
}

} // namespace
