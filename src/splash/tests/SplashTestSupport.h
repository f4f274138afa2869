#pragma once

#include "splash/ISplash.h"
#include "splash/SplashAlert.h"
#include "splash/SplashImpl.h"
#include "utils/Translater.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvel {

namespace Test {

// Records every window event with the thread that raised it.
class RecordingObserver : public ISplashEventObserver {
public:
    void OnStartButtonPressed() override { Record("Start"); }
    void OnReadyButtonPressed() override { Record("Ready"); }
    void OnExitButtonPressed() override
    {
        Record("Exit");
        if (afterExit) {
            afterExit();
        }
    }
    void OnEulaOpenSucceeded() override { Record("EulaOpenSucceeded"); }
    void OnEulaOpenFailed() override { Record("EulaOpenFailed"); }
    void OnEulaShown() override { Record("EulaShown"); }
    void OnEulaHidden() override { Record("EulaHidden"); }
    void OnSkipPressed() override { Record("Skip"); }
    void OnRetryPressed() override { Record("Retry"); }
    void OnCancelPressed() override { Record("Cancel"); }
    void OnSelectInstallFolderPressed() override { Record("SelectInstallFolder"); }
    void OnConsentCheckboxStateChanged(bool checked) override { Record(checked ? "Consent(1)" : "Consent(0)"); }

    std::vector<std::string> Events() const;
    std::vector<std::thread::id> Threads() const;
    void Clear();

    // Runs after an exit event is recorded (set before the window's loop runs).
    std::function<void()> afterExit;

private:
    void Record(const std::string& event);

    mutable std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
};

// The window text of an id in the current language, as Qt text.
QString Text(TranslaterText id);
// A PNG of the given size: a colour gradient with a few shapes.
QByteArray MakePng(const QColor& color, const QSize& size = QSize(592, 336));
// Saves a picture of the window, with any sheet it shows, into
// <build>/test-output/screenshots/<name>.png for people to look at. Checks that
// the file reads back as a picture of the whole window showing more than one
// colour, and gives that picture.
QImage SaveScreenshot(QWidget& window, const std::string& name);
void UseLightPalette();
void UseDarkPalette();

// A fresh window on the main thread, shown, with the settings it reads reset.
class SplashTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SplashImpl& Window();
    template <typename T>
    T* Find(const char* name)
    {
        T* widget = Window().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The visible sheet of that name, or null.
    SplashAlert* VisibleAlert(const char* name);
    std::vector<SplashAlert*> VisibleAlerts(const char* name);
    // Presses the sheet's button of that answer code.
    void Answer(SplashAlert* alert, int answer);
    QString ButtonTitle(SplashAlert* alert, int answer);
    // Picks a language in the language box with the keyboard.
    void PickLanguage(const std::string& locale);
    void Click(QWidget* widget);
    // Runs the application loop until `body` has run and the window closes.
    void RunLoop(const std::function<void()>& body);

    RecordingObserver observer;
    std::unique_ptr<ISplash> splash;
};

} // namespace Test
} // namespace Korvel
