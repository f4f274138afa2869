/*
 * Tests the splash as its two threads use it: the main thread runs the loop in RunSplash while a
 * logic thread calls operations and writes settings. OnMain lets the logic thread read widgets,
 * the observer records the events and the threads they came from, and ArmSafetyClose stops a loop
 * that does not end. The threaded tests start the logic thread, run the loop, join the thread and
 * then check the result. The loop has to come before the join, because operations wait for the
 * main thread.
 */
#include "SplashTestSupport.h"

#include "Vek/CrashHandler/CrashReporter.h"
#include "splash/RoundedView.h"
#include "splash/ViewController.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Korvel {
namespace Test {
namespace {

using namespace std::chrono_literals;
constexpr auto kTimeout = 30s;

class QtSplashTest : public SplashTest {
protected:
    // Reads a value on the main thread from another thread. The reading call
    // and its result cross through a std::mutex and a promise rather than
    // through Qt's event queue alone, whose hand-off (a futex inside Qt)
    // ThreadSanitizer cannot see.
    template <typename F>
    auto OnMain(F read) -> decltype(read())
    {
        using Value = decltype(read());
        struct Call {
            std::mutex lock;
            std::function<Value()> read;
            std::promise<Value> done;
        };
        // The posted call owns the state: it may still be inside set_value
        // when this thread has its value and returns.
        auto call = std::make_shared<Call>();
        {
            std::lock_guard<std::mutex> guard(call->lock);
            call->read = std::move(read);
        }
        // Taken before the call is posted, because from then on the main thread may use the
        // promise at the same time.
        auto value = call->done.get_future();
        QMetaObject::invokeMethod(
            &Window(),
            [call] {
                std::function<Value()> take;
                {
                    std::lock_guard<std::mutex> guard(call->lock);
                    // Moved out under the lock but called after its release, so the lock is not
                    // held while the widgets are read.
                    take = std::move(call->read);
                }
                call->done.set_value(take());
            },
            Qt::QueuedConnection);
        // Blocks until the main thread has run the queued call. It must not be used on the main
        // thread, which would then wait for itself.
        return value.get();
    }

    // Ends the loop on its own if a test gets stuck, so that it fails
    // instead of hanging.
    void ArmSafetyClose()
    {
        // The window is the context object, so the callback no longer runs once the window is
        // gone. The 30 s limit is passed as 30000 ms.
        QTimer::singleShot(std::chrono::milliseconds(kTimeout).count(), &Window(), [this] {
            ADD_FAILURE() << "the loop was still running after the time limit";
            Window().Close();
        });
    }
};

TEST_F(QtSplashTest, CreationTitlesTheWindowAndWritesLocaleAndInstallFolder)
{
    EXPECT_EQ(Window().windowTitle(), Text(TranslaterText::Welcome));
    // Locale and InstallFolder are written while the start page is built, so they are there before
    // the first operation.
    EXPECT_EQ(Settings::CurrentLocale(), Translater::GetDefaultLocale());
    EXPECT_EQ(StrictSetting<boost::filesystem::path>(Settings::InstallFolder),
              boost::filesystem::path(Util::GetApplicationsFolder()));
    EXPECT_EQ(Window().size(), QSize(640, 480));
    // Equal limits mean that the user cannot resize the window.
    EXPECT_EQ(Window().minimumSize(), Window().maximumSize());
    EXPECT_FALSE(Window().windowIcon().isNull());
}

TEST_F(QtSplashTest, OperationsFromTheLogicThreadReachTheWindowInOrderBeforeTheyReturn)
{
    ArmSafetyClose();
    std::vector<QString> seen;
    std::thread::id logicId;
    std::thread logic([&] {
        logicId = std::this_thread::get_id();
        // The operation returns only after the main thread has carried it out, so the read on the
        // next line already sees 42.
        splash->UpdateProgress(42);
        seen.push_back(OnMain([&] { return Find<QLabel>("downloadProgress")->text(); }));
        splash->UpdateInstallerInfo();
        // The bool becomes the text 1 or 0, so that all four findings fit into one list.
        seen.push_back(OnMain([&] { return QString::number(Find<QWidget>("installButton")->isVisible()); }));
        splash->SetPage(ISplash::Progress);
        splash->SetProgressImage(ISplash::Progress, MakePng(Qt::darkCyan).toStdString());
        seen.push_back(OnMain([&] { return QString::number(!Find<RoundedView>("pageImage")->Pixmap().isNull()); }));
        splash->SetPage(ISplash::Wait);
        seen.push_back(OnMain([&] { return Find<QLabel>("installationProgress")->text(); }));
        // Has to be the last step, because OnMain gets no answer without a running loop.
        splash->Close();
    });
    splash->RunSplash();
    logic.join();
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("42 %"), QStringLiteral("1"), QStringLiteral("1"),
                                          Text(TranslaterText::CopyingFiles)}));
    // Close raises the exit event on the thread that closes.
    ASSERT_EQ(observer.Events(), std::vector<std::string>{"Exit"});
    EXPECT_EQ(observer.Threads().front(), logicId);
}

TEST_F(QtSplashTest, AfterTheLoopHasEndedOperationsReturnAtOnceAndLeaveTheWindowAlone)
{
    // Sets 5 while the loop still runs, so that the later 60 and 70 would be noticed if they got
    // through.
    RunLoop([&] { splash->UpdateProgress(5); });
    // Drops the events of the loop itself, which leaves those of the two later Close calls.
    observer.Clear();
    auto late = std::async(std::launch::async, [&] {
        splash->SetPage(ISplash::Progress);
        splash->SetProgressImage(ISplash::Progress, MakePng(Qt::red).toStdString());
        splash->UpdateProgress(60);
        splash->UpdateInstallerInfo();
        splash->SetCloseButtonState(ISplash::Disabled);
        splash->ShowNoConnectionError();
        splash->ShowRetryDialog("Product", IProcessExecutorObserver::InstallerError);
        splash->ShowNotEnoughDiskSpaceDialog("/opt", 5000000000ULL, 1000000000ULL);
        splash->ShowInstallerAlreadyRunningDialog("Korvel Zentaro");
        splash->Close();
    });
    // The main thread runs no events here, so an operation that still waited for it would run into
    // the time limit.
    ASSERT_EQ(late.wait_for(kTimeout), std::future_status::ready);
    // Also on the main thread itself.
    splash->UpdateProgress(70);
    splash->Close();
    // Gives anything that was queued by mistake the chance to run before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(Find<QLabel>("downloadProgress")->text(), QStringLiteral("5 %"));
    EXPECT_TRUE(Find<RoundedView>("pageImage")->Pixmap().isNull());
    EXPECT_FALSE(Find<QWidget>("installButton")->isVisible());
    EXPECT_TRUE(Window().windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(Window().findChildren<SplashAlert*>().size() == 2u); // only the two reusable sheets, hidden
    EXPECT_EQ(VisibleAlert("retryDialog"), nullptr);
    // Close still raises Exit after the loop has ended, once for the other thread and once for the
    // main thread.
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"Exit", "Exit"}));
}

TEST_F(QtSplashTest, CloseOnTheMainThreadRaisesExitAndEndsTheLoop)
{
    // A timer of 0 ms fires once the loop runs, so Close is called from inside the loop.
    QTimer::singleShot(0, &Window(), [&] { splash->Close(); });
    splash->RunSplash();
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"Exit"});
    EXPECT_EQ(observer.Threads().front(), std::this_thread::get_id());
}

TEST_F(QtSplashTest, AnExceptionFromAnEventHandlerEndsTheLoopInOrder)
{
    ArmSafetyClose();
    // The exception leaves a timer callback inside the loop, and RunSplash still has to return
    // normally and raise Exit once.
    QTimer::singleShot(0, &Window(), [] { throw std::runtime_error("handler failed"); });
    splash->RunSplash();
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"Exit"});
    // The reporter is one object for the whole process and may hold exceptions from earlier tests,
    // so the last one is checked.
    EXPECT_EQ(CrashHandler::CrashReporter::Instance().Exceptions().back(), "std::runtime_error: handler failed");
    // The loop has ended: operations no longer reach the window.
    splash->UpdateProgress(33);
    // 0 % is the text before any progress report, so the 33 was dropped.
    EXPECT_EQ(Find<QLabel>("downloadProgress")->text(), QStringLiteral("0 %"));
}

TEST_F(QtSplashTest, CloseEndsTheLoopWhenTheExitHandlerThrows)
{
    ArmSafetyClose();
    // Exit is raised on the thread that calls Close, so this is thrown on the logic thread and not
    // inside the loop.
    observer.afterExit = [] { throw std::runtime_error("exit handler failed"); };
    std::atomic<bool> closeThrew{false};
    std::thread logic([&] {
        // An exception that left the thread function would end the whole test process, so it is
        // caught here and checked after the join.
        try {
            splash->Close();
        } catch (...) {
            closeThrew = true;
        }
    });
    splash->RunSplash();
    logic.join();
    EXPECT_FALSE(closeThrew);
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"Exit"});
    EXPECT_TRUE(Window().IsClosed());
}

TEST_F(QtSplashTest, LocaleWrittenOnTheMainThreadRetitlesTheWindowBeforeSetReturns)
{
    Settings::Set(Settings::Locale, std::string("de-DE"));
    // No loop runs in this test and no events are processed, so the title must have changed inside
    // Set.
    EXPECT_EQ(Window().windowTitle(),
              QString::fromStdString(Translater::GetLocalizedText(TranslaterText::Welcome, "de-DE")));
    const QString title = Window().windowTitle();
    // A setting that the title does not depend on must leave it as it is.
    Settings::Set(Settings::Huid, std::string("some-id"));
    EXPECT_EQ(Window().windowTitle(), title);
}

TEST_F(QtSplashTest, ProductVersionFromTheLogicThreadRefreshesTheStartPage)
{
    ArmSafetyClose();
    std::thread logic([&] {
        Settings::Set(Settings::ProductVersion, std::string("2.5.1"));
        // The refresh was queued before this call, so it has run by now.
        splash->UpdateProgress(1);
        splash->Close();
    });
    splash->RunSplash();
    logic.join();
    // This test never calls UpdateInstallerInfo, so writing the version must by itself have
    // brought up the controls.
    EXPECT_TRUE(Find<QWidget>("installButton")->isVisible());
    EXPECT_EQ(Find<QLabel>("installerVersion")->text(),
              Text(TranslaterText::Version).replace(QStringLiteral("__PRODUCT_VERSION__"), QStringLiteral("2.5.1")));
}

// A settings observer that holds the store's notification pass open on the
// logic thread until the main thread is about to write a setting itself.
class PassHolder : public Settings::ISettingsObserver {
public:
    void OnSettingsChanged(Settings::ID id, const std::any&) override
    {
        // Other settings pass through without waiting. The main thread's own Locale write has to,
        // since it would otherwise wait here for nothing.
        if (id != Settings::ProductVersion) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        inPass = true;
        changed.notify_all();
        // The wait gives up the mutex, which lets the main thread see inPass and set mainWriting.
        // The result is false if the time ran out first.
        released = changed.wait_for(lock, kTimeout, [&] { return mainWriting; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    // The mutex guards these flags while both threads run; the test reads released only after the
    // join.
    bool inPass = false;
    bool mainWriting = false;
    bool released = false;
};

TEST_F(QtSplashTest, ASettingWrittenOnTheLogicThreadNeverWaitsForTheMainThread)
{
    // The logic thread writes ProductVersion while the user picks a language:
    // the store serialises the two notification passes, so the window must
    // not wait for the main thread inside the logic thread's pass.
    ArmSafetyClose();
    PassHolder holder;
    Settings::RegisterObserver(&holder);
    std::thread logic;
    QTimer::singleShot(0, &Window(), [&] {
        // Started from a callback of the loop, so the main thread is busy in that callback and
        // runs no queued events while the pass is open.
        logic = std::thread([&] {
            Settings::Set(Settings::ProductVersion, std::string("3.0"));
            splash->Close();
        });
        {
            std::unique_lock<std::mutex> lock(holder.mutex);
            // A failed ASSERT_TRUE leaves just this lambda. The Locale write is then skipped, and
            // the loop goes on until it is closed.
            ASSERT_TRUE(holder.changed.wait_for(lock, kTimeout, [&] { return holder.inPass; }));
            // The block gives the lock back before the Locale write below, because the holder
            // needs it to wake up and finish its pass.
            holder.mainWriting = true;
            holder.changed.notify_all();
        }
        // This write waits for the logic thread's pass to end. If the window waited for the main
        // thread inside that pass, each thread would wait for the other.
        Settings::Set(Settings::Locale, std::string("fr-FR"));
    });
    splash->RunSplash();
    logic.join();
    // The store was given a pointer to a local object, so it is withdrawn before the object goes
    // out of scope, and after the join, when the logic thread can no longer be inside it.
    Settings::UnregisterObserver(&holder);
    // True only if the main thread's signal ended the wait, and not the time limit.
    EXPECT_TRUE(holder.released);
    EXPECT_EQ(Window().windowTitle(),
              QString::fromStdString(Translater::GetLocalizedText(TranslaterText::Welcome, "fr-FR")));
}

TEST_F(QtSplashTest, PlatformAndProgramRunningDialogsDoNothing)
{
    splash->ShowPlatformRequiredDialog("64");
    splash->ShowProgramIsRunningDialog("Product");
    QCoreApplication::processEvents();
    // The reusable alert sheets exist even when nothing is shown, so the test checks that they are
    // hidden and not that there are none.
    for (SplashAlert* alert : Window().findChildren<SplashAlert*>()) {
        EXPECT_FALSE(alert->isVisible()) << alert->objectName().toStdString();
    }
    EXPECT_TRUE(observer.Events().empty());
}

} // namespace
} // namespace Test
} // namespace Korvel
