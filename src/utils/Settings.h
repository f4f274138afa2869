#pragma once

#include <any>
#include <string>

namespace Korvel {

// The process-wide store of typed run-time values. Every write notifies the
// registered observers on the writing thread.
class Settings {
public:
    enum ID : int {
        ConfigFile = 0, // std::string
        ConfigUrl = 1,  // std::string
        Debug = 2,      // bool
        DebugInfo = 3,  // bool
        Reserved4 = 4,
        Huid = 5,          // std::string
        InstallFolder = 6, // boost::filesystem::path
        Locale = 7,        // std::string
        LogPath = 8,       // std::string
        Reserved9 = 9,
        OsBits = 10,                         // std::string
        OsName = 11,                         // std::string
        BundleId = 12,                       // std::string
        ProductVersion = 13,                 // std::string
        ProductDisplayName = 14,             // std::string
        Selvid = 15,                         // std::string
        LocaleWide = 16,                     // std::wstring, kept equal to Locale by Set
        PreferredBrowser = 17,               // std::string
        BuildName = 18,                      // std::string
        ModuleName = 19,                     // std::string
        DistribName = 20,                    // std::string
        TestCrash = 21,                      // bool
        StagingValue = 22,                   // std::string
        BundleName = 23,                     // std::string
        BundleVersion = 24,                  // std::string
        AssumeContentLengthUnavailable = 25, // std::string
    };

    class ISettingsObserver {
    public:
        virtual ~ISettingsObserver() = default;
        virtual void OnSettingsChanged(ID id, const std::any& value) = 0;
    };

    // Stores the defaults, then the command-line options, then the values
    // tagged in the distribution name. An option in the wrong form (a value
    // option without "=VALUE", a switch with one) is ignored with a message
    // on standard error.
    static void Initialize(int argc, const char* const* argv);

    // A copy of the stored value; an empty value when the key is unset.
    static std::any Get(ID id);
    static void Set(ID id, const std::any& value);
    static void Unset(ID id);
    // The Locale value, "" when unset.
    static std::string CurrentLocale();

    static void RegisterObserver(ISettingsObserver* observer);
    static void UnregisterObserver(ISettingsObserver* observer);
};

using ISettingsObserver = Settings::ISettingsObserver;

} // namespace Korvel
