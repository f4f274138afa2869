#include "splash/QtSplash.h"

#include "Vek/CrashHandler/CrashHandler.h"
#include "splash/MainThreadDispatcher.h"
#include "splash/SplashApplication.h"
#include "splash/SplashImpl.h"
#include "splash/ViewController.h"
#include "utils/Settings.h"

#include <glog/logging.h>

#include <QApplication>
#include <QStringDecoder>

#include <atomic>
#include <exception>

namespace Korvel {

namespace {

// Texts cross into the window as UTF-8; a text that is not is handed on empty.
std::string Utf8OrEmpty(const std::string& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return decoder.hasError() ? std::string() : text;
}

} // namespace

class QtSplash::Impl : public virtual ISettingsObserver {
public:
    explicit Impl(ISplashEventObserver& observer);
    ~Impl() override;

    void OnSettingsChanged(Settings::ID id, const std::any& value) override;

    // Stores on the calling thread, then runs the update on the main thread
    // and waits; does neither once the loop has ended.
    void Hand(const std::function<void()>& store, std::function<void()> update);
    void Run();
    void OnLoopFailure(const char* typeName, const std::string& what);

    MainThreadDispatcher dispatcher;
    std::unique_ptr<SplashImpl> window;
    ISplashEventObserver* observer;
    std::atomic<bool> failed{false};
};

QtSplash::Impl::Impl(ISplashEventObserver& observer) : observer(&observer)
{
    Settings::RegisterObserver(this);
    window = std::make_unique<SplashImpl>(this->observer);
    window->setWindowTitle(QStringLiteral("Installer"));
    window->CenterOnScreen();
    // Building the start page writes the Locale setting, which retitles the
    // window before it is ever shown; the pages are not in place yet then.
    auto* content = new ViewController(window.get());
    window->SetViewController(content);
}

QtSplash::Impl::~Impl()
{
    Settings::UnregisterObserver(this);
    dispatcher.End();
}

void QtSplash::Impl::OnSettingsChanged(Settings::ID id, const std::any& /*value*/)
{
    // The store notifies while it holds its dispatch lock. Waiting here for
    // the main thread could deadlock against a setting that the main thread
    // writes meanwhile (the user's language choice), so a writer on another
    // thread only queues the update.
    switch (id) {
    case Settings::Locale:
        dispatcher.RunOrPost([this] { window->UpdateLocale(); });
        break;
    case Settings::ProductVersion:
    case Settings::ProductDisplayName:
        dispatcher.RunOrPost([this] { window->UpdateInstallerInfo(); });
        break;
    default:
        break;
    }
}

void QtSplash::Impl::Hand(const std::function<void()>& store, std::function<void()> update)
{
    if (dispatcher.HasEnded()) {
        return;
    }
    if (store) {
        store();
    }
    dispatcher.RunAndWait(std::move(update));
}

void QtSplash::Impl::Run()
{
    window->ShowWindow();
    auto* application = qobject_cast<SplashApplication*>(QCoreApplication::instance());
    if (application != nullptr) {
        application->SetFailureHandler(
            [this](const char* typeName, const std::string& what) { OnLoopFailure(typeName, what); });
    }
    try {
        if (!window->IsClosed()) {
            QApplication::exec();
        }
    } catch (const std::exception& e) {
        OnLoopFailure(Core::ExceptionTypeName(e).c_str(), e.what());
    } catch (...) {
        OnLoopFailure(nullptr, std::string());
    }
    if (application != nullptr) {
        application->SetFailureHandler({});
    }
    // From now on every operation returns at once; waiters are released.
    dispatcher.End();
}

void QtSplash::Impl::OnLoopFailure(const char* typeName, const std::string& what)
{
    if (typeName != nullptr) {
        LOG(ERROR) << "Window event loop failed: " << typeName << ": " << what;
        Core::TrackException(typeName, what);
    } else {
        LOG(ERROR) << "Window event loop failed with an unknown exception";
    }
    if (failed.exchange(true)) {
        return;
    }
    try {
        observer->OnExitButtonPressed();
    } catch (const std::exception& e) {
        LOG(ERROR) << "Exit handler failed: " << e.what();
    } catch (...) {
        LOG(ERROR) << "Exit handler failed";
    }
    window->Close();
}

QtSplash::QtSplash(ISplashEventObserver& observer) : m_impl(std::make_unique<Impl>(observer)) {}

QtSplash::~QtSplash() = default;

void QtSplash::RunSplash()
{
    m_impl->Run();
}

void QtSplash::SetPage(Page page)
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand([=] { window->SetPage(page); }, [=] { window->UpdatePage(); });
}

void QtSplash::UpdateProgress(int percent)
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand([=] { window->SetDownloadProgress(percent); }, [=] { window->UpdateProgress(); });
}

void QtSplash::UpdateInstallerInfo()
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand(nullptr, [=] { window->UpdateInstallerInfo(); });
}

void QtSplash::Close()
{
    // The window closes whatever the exit handler does: a handler that throws
    // must not leave the window up with nobody left to close it.
    try {
        m_impl->observer->OnExitButtonPressed();
    } catch (const std::exception& e) {
        LOG(ERROR) << "Exit handler failed while closing the window: " << e.what();
    } catch (...) {
        LOG(ERROR) << "Exit handler failed while closing the window";
    }
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand(nullptr, [=] { window->Close(); });
}

void QtSplash::SetMainImage(std::string bytes)
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand([&] { window->SetImage(Start, std::move(bytes)); }, [=] { window->UpdateMainImage(); });
}

void QtSplash::SetProgressImage(Page page, std::string bytes)
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand([&] { window->SetImage(page, std::move(bytes)); }, [=] { window->UpdateInstallImage(); });
}

void QtSplash::SetCloseButtonState(ButtonState state)
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand([=] { window->SetCloseButtonState(state); }, [=] { window->UpdateCloseButtonState(); });
}

void QtSplash::ShowNoConnectionError()
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand(nullptr, [=] { window->ShowNoConnectionError(); });
}

void QtSplash::ShowRetryDialog(const std::string& product, IProcessExecutorObserver::ProcessState /*state*/)
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand([&] { window->SetProduct(Utf8OrEmpty(product)); }, [=] { window->ShowRetryDialog(); });
}

void QtSplash::ShowPlatformRequiredDialog(const std::string& /*text*/) {}

void QtSplash::ShowInstallerAlreadyRunningDialog(const std::string& text)
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand(nullptr,
                 [window, productName = Utf8OrEmpty(text)] { window->ShowInstallerAlreadyRunningDialog(productName); });
}

void QtSplash::ShowNotEnoughDiskSpaceDialog(const std::string& path, unsigned long long required,
                                            unsigned long long available)
{
    SplashImpl* window = m_impl->window.get();
    m_impl->Hand(
        [&] {
            window->SetDisk(Utf8OrEmpty(path), static_cast<std::int64_t>(required),
                            static_cast<std::int64_t>(available));
        },
        [=] { window->ShowNotEnoughDiskSpaceDialog(); });
}

void QtSplash::ShowProgramIsRunningDialog(const std::string& /*text*/) {}

} // namespace Korvel
