/*
 * Holds what the splash tests share: an observer that records events, drawing and screenshot
 * helpers, palettes, and a fixture that builds a fresh splash window for each test. SetUp makes
 * the application before it touches palette or window, and clears the settings before it creates
 * the splash. The other helpers look the live window up among Qt's top-level widgets, so they work
 * only between SetUp and TearDown. The application outlives the single tests, which is why the
 * palette is put back on both sides.
 */
#include "SplashTestSupport.h"

#include "splash/SplashApplication.h"
#include "support/BuildTree.h"
#include "support/RuntimeFolder.h"
#include "utils/Settings.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <optional>

namespace Korvel {
namespace Test {
namespace {

// The window's application lives as long as the test process. Without
// XDG_RUNTIME_DIR Qt makes /tmp/runtime-<user>, which would outlive the
// tests: they give it a runtime folder of their own.
class RuntimeFolderForTheTests : public ::testing::Environment {
public:
    // Runs before the first test, thus before a fixture creates the application; the folder goes
    // when the last test is done.
    void SetUp() override { m_folder.emplace(); }
    void TearDown() override { m_folder.reset(); }

private:
    std::optional<RuntimeFolder> m_folder;
};

// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it, so it must not be deleted here.
const ::testing::Environment* const g_runtimeFolder = ::testing::AddGlobalTestEnvironment(new RuntimeFolderForTheTests);

} // namespace

std::vector<std::string> RecordingObserver::Events() const
{
    // The copy is made under the lock, so the caller can look at it while another thread goes on
    // recording.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
}

std::vector<std::thread::id> RecordingObserver::Threads() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_threads;
}

void RecordingObserver::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.clear();
    m_threads.clear();
}

void RecordingObserver::Record(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Both lists grow under one lock, so the entry at an index in one belongs to the same index in
    // the other.
    m_events.push_back(event);
    m_threads.push_back(std::this_thread::get_id());
}

QString Text(TranslaterText id)
{
    return QString::fromStdString(Translater::GetText(id));
}

QByteArray MakePng(const QColor& color, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, color.lighter(150));
    gradient.setColorAt(1, color.darker(160));
    // A new QImage holds undefined pixels. The gradient covers the whole picture and so must come
    // before the half-transparent circles, which blend with what is there.
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 70));
    painter.drawEllipse(QPointF(size.width() * 0.78, size.height() * 0.3), size.height() * 0.45, size.height() * 0.45);
    painter.setBrush(QColor(255, 255, 255, 40));
    painter.drawEllipse(QPointF(size.width() * 0.18, size.height() * 0.85), size.height() * 0.35, size.height() * 0.35);
    // Ends the painting before the image is read for saving.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage SaveScreenshot(QWidget& window, const std::string& name)
{
    const QString folder = QString::fromLocal8Bit((BinaryDir() / "test-output" / "screenshots").c_str());
    QDir().mkpath(folder);
    const QString file = folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
    EXPECT_TRUE(window.grab().save(file)) << name;

    // The file is read back, so the checks and the returned picture reflect what was really
    // written. One fixed format keeps pictures comparable with each other.
    const QImage written = QImage(file).convertToFormat(QImage::Format_ARGB32);
    // A grab is in device pixels: a window of 600 by 400 at a ratio of 2 gives 1200 by 800.
    EXPECT_EQ(written.size(), window.size() * window.devicePixelRatio()) << name;
    bool drawn = false;
    for (int y = 0; y < written.height() && !drawn; ++y) {
        for (int x = 0; x < written.width() && !drawn; ++x) {
            // One pixel that differs from the top left corner is enough, and both loops then stop.
            drawn = written.pixel(x, y) != written.pixel(0, 0);
        }
    }
    EXPECT_TRUE(drawn) << name << " is one flat colour";
    return written;
}

void UseLightPalette()
{
    QApplication::setPalette(QApplication::style()->standardPalette());
    // The widgets take the new palette from the event queue.
    QCoreApplication::processEvents();
}

void UseDarkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2E));
    dark.setColor(QPalette::WindowText, QColor(0xEC, 0xEC, 0xEC));
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x36));
    dark.setColor(QPalette::Text, QColor(0xEC, 0xEC, 0xEC));
    dark.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
    dark.setColor(QPalette::ButtonText, QColor(0xEC, 0xEC, 0xEC));
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2F, 0x80, 0xED));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x5A, 0xA9, 0xFF));
    dark.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4F));
    dark.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x46));
    dark.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x5A));
    dark.setColor(QPalette::Dark, QColor(0x1A, 0x1A, 0x1C));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3E));
    dark.setColor(QPalette::ToolTipText, QColor(0xEC, 0xEC, 0xEC));
    dark.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    // The calls above set a colour for every state, so these three must follow them or they would
    // be overwritten.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
}

void SplashTest::SetUp()
{
    SplashApplication::EnsureCreated();
    UseLightPalette();
    // A test starts as the installer does: no language chosen, no version.
    Settings::Unset(Settings::Locale);
    Settings::Unset(Settings::ProductVersion);
    splash = CreateSplash(observer);
    Window().ShowWindow();
    // Input sent through the native window needs it on screen. A failure here keeps the test body
    // from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
}

void SplashTest::TearDown()
{
    // The window has to be gone before the next test, because Window takes the first splash window
    // that it finds.
    splash.reset();
    UseLightPalette();
}

SplashImpl& SplashTest::Window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<SplashImpl*>(widget)) {
            return *window;
        }
    }
    throw std::logic_error("no splash window");
}

std::vector<SplashAlert*> SplashTest::VisibleAlerts(const char* name)
{
    std::vector<SplashAlert*> alerts;
    // Finds hidden sheets too, since an answered one may be kept for its next showing; hence the
    // visibility test. Qt keeps sibling widgets in stacking order, so the topmost comes last.
    for (SplashAlert* alert : Window().findChildren<SplashAlert*>(QString::fromLatin1(name))) {
        if (alert->isVisible()) {
            alerts.push_back(alert);
        }
    }
    return alerts;
}

SplashAlert* SplashTest::VisibleAlert(const char* name)
{
    const std::vector<SplashAlert*> alerts = VisibleAlerts(name);
    return alerts.empty() ? nullptr : alerts.back();
}

QString SplashTest::ButtonTitle(SplashAlert* alert, int answer)
{
    auto* button = alert->findChild<QPushButton*>(QStringLiteral("alertButton%1").arg(answer));
    // A missing button gives an empty title instead of a crash, so the comparison in the test
    // fails.
    return button != nullptr ? button->text() : QString();
}

void SplashTest::Answer(SplashAlert* alert, int answer)
{
    ASSERT_NE(alert, nullptr);
    auto* button = alert->findChild<QPushButton*>(QStringLiteral("alertButton%1").arg(answer));
    ASSERT_NE(button, nullptr) << answer;
    // Sent straight to the button, so it arrives even if another sheet lies on top.
    QTest::mouseClick(button, Qt::LeftButton);
}

void SplashTest::PickLanguage(const std::string& locale)
{
    auto* box = Find<QComboBox>("localeSelector");
    ASSERT_NE(box, nullptr);
    const int target = box->findData(QString::fromStdString(locale));
    ASSERT_GE(target, 0) << locale;
    box->setFocus();
    // Moves one entry at a time as a user would: from index 0 to 2 takes two Down keys. Languages
    // in between are selected on the way. A key that has no effect ends the loop with a failure,
    // where it would otherwise run for ever.
    while (box->currentIndex() != target) {
        const int before = box->currentIndex();
        QTest::keyClick(box, before < target ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_NE(box->currentIndex(), before) << "the language box did not move";
    }
}

void SplashTest::Click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void SplashTest::RunLoop(const std::function<void()>& body)
{
    // The timer fires only once the event loop runs, so body is executed inside RunSplash, and
    // Close then lets that call return. Capturing by reference works because RunSplash keeps this
    // function, and with it body, alive until then.
    QTimer::singleShot(0, [&] {
        body();
        splash->Close();
    });
    splash->RunSplash();
}

} // namespace Test
} // namespace Korvel
