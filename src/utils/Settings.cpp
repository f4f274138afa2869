#include "utils/Settings.h"

#include "utils/EventHandlerList.h"
#include "utils/HardwareId.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#ifndef KORVEL_STATIC_CONTENT_HOST
#error "KORVEL_STATIC_CONTENT_HOST must name the static-content server"
#endif

namespace Korvel {

namespace {

const char kDefaultConfigPath[] = "/resources/webinstaller/release/kp/kp_mac_x64/resources/config.ini";

// How an option is given: a switch bare ("--debug"), a value option with
// its value after "=" in the same argument ("--log-path=/tmp/logs").
enum class Form {
    Switch,
    Value
};

struct Option {
    const char* name;
    Settings::ID id;
    Form form;
};

// Tried in this order; a name matches only byte for byte.
const Option kOptions[] = {
    {"--config-file", Settings::ConfigFile, Form::Value},
    {"--config-url", Settings::ConfigUrl, Form::Value},
    {"--debug", Settings::Debug, Form::Switch},
    {"--debug-info", Settings::DebugInfo, Form::Switch},
    {"--log-path", Settings::LogPath, Form::Value},
    {"--assume-content-length-unavailable", Settings::AssumeContentLengthUnavailable, Form::Value},
    {"--build-name", Settings::BuildName, Form::Value},
    {"--module-name", Settings::ModuleName, Form::Value},
    {"--distrib-name", Settings::DistribName, Form::Value},
};

class Impl : public Core::EventHandlerList<ISettingsObserver, Core::SyncExecutePolicy> {
public:
    std::any Get(Settings::ID id)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_values.find(id);
        return it != m_values.end() ? it->second : m_empty;
    }

    void Set(Settings::ID id, const std::any& value)
    {
        // Observers get the value as given, not what the map holds by the time they run.
        const std::any notified = value;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_values[id] = value;
            if (id == Settings::Locale) {
                // Throws std::bad_any_cast for a non-string locale: nobody is notified then.
                m_values[Settings::LocaleWide] = Util::ToWide(std::any_cast<const std::string&>(value));
            }
        }
        Notify(id, notified);
    }

    void Unset(Settings::ID id)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_values.erase(id);
        }
        Notify(id, m_empty);
    }

private:
    void Notify(Settings::ID id, const std::any& value)
    {
        PerformForEachEventHandler(
            [id, &value](ISettingsObserver* observer) { observer->OnSettingsChanged(id, value); });
    }

    std::map<Settings::ID, std::any> m_values;
    const std::any m_empty{};
    std::mutex m_lock;
};

Impl& Instance()
{
    static Impl s_impl;
    return s_impl;
}

void ApplyOption(const std::string& argument)
{
    const std::string::size_type eq = argument.find('=');
    const std::string key = argument.substr(0, eq);
    for (const Option& option : kOptions) {
        if (key != option.name) {
            continue;
        }
        const bool bare = eq == std::string::npos;
        // A value of the wrong type would make every reader of the setting
        // throw, so an option in the wrong form is left out. The log does not
        // exist yet: the message goes to the terminal.
        if (option.form == Form::Switch && !bare) {
            std::cerr << "installer: option " << option.name << " takes no value (give it bare), ignored\n";
        } else if (option.form == Form::Value && bare) {
            std::cerr << "installer: option " << option.name << " needs a value (" << option.name
                      << "=VALUE), ignored\n";
        } else if (bare) {
            Settings::Set(option.id, true);
        } else {
            Settings::Set(option.id, argument.substr(eq + 1));
        }
        return;
    }
}

} // namespace

void Settings::Initialize(int argc, const char* const* argv)
{
    Set(OsName, Util::SystemName() + Util::SystemVersion("-"));
    Set(OsBits, Util::OSBits());
    Set(Huid, Util::GetHashedHuid());
    Set(ConfigUrl, std::string("https://") + KORVEL_STATIC_CONTENT_HOST + kDefaultConfigPath);
    Set(DistribName, Util::GetDistribName());
    Set(BundleId, std::string("zentaroplatform"));
    Set(ProductDisplayName, std::string("Korvel Zentaro"));

    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr) {
            ApplyOption(argv[i]);
        }
    }

    // Both tags come from the distribution name itself, never from --distrib-name.
    Set(StagingValue, Util::GetTaggedValueFromFilename(Util::GetStagingTag()));
    if (LenientSettingOr<std::string>(Selvid, std::string()).empty()) {
        Set(Selvid, Util::GetTaggedValueFromFilename(Util::GetSelvidTag()));
    }
}

std::any Settings::Get(ID id)
{
    return Instance().Get(id);
}

void Settings::Set(ID id, const std::any& value)
{
    Instance().Set(id, value);
}

void Settings::Unset(ID id)
{
    Instance().Unset(id);
}

std::string Settings::CurrentLocale()
{
    return StrictSetting<std::string>(Locale);
}

void Settings::RegisterObserver(ISettingsObserver* observer)
{
    Core::EventPublisher<ISettingsObserver>& publisher = Instance();
    publisher.RegisterEventHandler(observer);
}

void Settings::UnregisterObserver(ISettingsObserver* observer)
{
    Core::EventPublisher<ISettingsObserver>& publisher = Instance();
    publisher.UnregisterEventHandler(observer);
}

} // namespace Korvel
