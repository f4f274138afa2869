/*
 * Exercises the Settings store through its static calls: writes and removals, notification of
 * observers, the typed readers, access from two threads, and Initialize with its command-line
 * options. The store outlives each test, so values left by one are visible to the next in the same
 * process; tests therefore set or unset the keys they depend on. The fixture keeps two recording
 * observers registered while a test runs, and their recorded calls show what was sent and in which
 * order. The option tests go through InitializeWith, which clears the option keys, calls
 * Initialize and leaves the results to be read back with Get.
 */
#include "utils/Settings.h"

#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Korvel::Settings;

// Holds the value as its own std::any, so a record stays valid after the callback's reference has
// gone.
struct Notification {
    Settings::ID id;
    std::any value;
};

// The vector has no lock of its own. A test that writes from another thread joins that thread
// before it looks at the records.
class RecordingObserver : public Korvel::ISettingsObserver {
public:
    void OnSettingsChanged(Settings::ID id, const std::any& value) override
    {
        // Recorded before the hook runs, so a call whose hook throws or writes again is still in
        // the list.
        calls.push_back({id, value});
        // Calling an empty std::function would throw std::bad_function_call, and tests without a
        // hook are the usual case.
        if (hook) {
            hook(id, value);
        }
    }
    std::vector<Notification> calls;
    std::function<void(Settings::ID, const std::any&)> hook;
};

// Registers its observers for one test and takes them out again afterwards.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: tests with hooks on both observers, or a throwing first one, expect
        // `first` to be called before `second`.
        Settings::RegisterObserver(&first);
        Settings::RegisterObserver(&second);
    }
    void TearDown() override
    {
        // Only addresses were handed over, and both observers die with the fixture, so a later
        // write must not reach them. A test may already have removed `first` itself, which makes
        // removing an absent observer a case that has to be harmless.
        Settings::UnregisterObserver(&first);
        Settings::UnregisterObserver(&second);
    }

    RecordingObserver first;
    RecordingObserver second;
};

TEST_F(SettingsTest, UnsetKeysReadEmpty)
{
    // An earlier test may have left a locale behind. With the key gone, CurrentLocale has to give
    // an empty string instead of raising on the empty value.
    Settings::Unset(Settings::Locale);
    EXPECT_FALSE(Settings::Get(Settings::Reserved4).has_value());
    EXPECT_FALSE(Settings::Get(Settings::Reserved9).has_value());
    EXPECT_FALSE(Settings::Get(Settings::Locale).has_value());
    EXPECT_EQ(Settings::CurrentLocale(), "");
}

TEST_F(SettingsTest, LocaleWriteStoresWideFormAndNotifiesOnceWithLocaleKey)
{
    Settings::Set(Settings::Locale, std::string("de-DE"));

    // The by-value any_cast throws unless the stored type matches exactly, so these lines check
    // the type as well as the text.
    EXPECT_EQ(std::any_cast<std::string>(Settings::Get(Settings::Locale)), "de-DE");
    EXPECT_EQ(std::any_cast<std::wstring>(Settings::Get(Settings::LocaleWide)), L"de-DE");
    EXPECT_EQ(Settings::CurrentLocale(), "de-DE");
    for (const RecordingObserver* observer : {&first, &second}) {
        // One write changes two keys but is announced once, under Locale. The assertion also
        // guards the index into `calls` below.
        ASSERT_EQ(observer->calls.size(), 1u);
        EXPECT_EQ(observer->calls[0].id, Settings::Locale);
        EXPECT_EQ(std::any_cast<std::string>(observer->calls[0].value), "de-DE");
    }
}

TEST_F(SettingsTest, NonStringLocaleIsStoredButRaisesAndNotifiesNobody)
{
    // Gives both forms a known value; the notification of this write is then dropped so that the
    // check for silence starts from an empty list.
    Settings::Set(Settings::Locale, std::string("fr-FR"));
    first.calls.clear();

    // The value is stored before the string is taken out of it, so the exception comes too late to
    // keep the old locale. The wide form and the observers come after that point and are not
    // reached.
    EXPECT_THROW(Settings::Set(Settings::Locale, 42), std::bad_any_cast);
    EXPECT_THROW(Settings::Set(Settings::Locale, std::any()), std::bad_any_cast);

    // Locale now holds the empty value of the second failed write, while LocaleWide still has
    // "fr-FR" from before both.
    EXPECT_FALSE(Settings::Get(Settings::Locale).has_value());
    EXPECT_EQ(std::any_cast<std::wstring>(Settings::Get(Settings::LocaleWide)), L"fr-FR");
    EXPECT_TRUE(first.calls.empty());
    // Brings the two forms back into agreement for tests that run later in this process.
    Settings::Set(Settings::Locale, std::string("en-US"));
}

TEST_F(SettingsTest, UnsetLocaleLeavesWideForm)
{
    Settings::Set(Settings::Locale, std::string("it-IT"));
    // Removes only the key it names. CurrentLocale follows Locale, so it turns empty although the
    // wide form still says "it-IT".
    Settings::Unset(Settings::Locale);
    EXPECT_EQ(Settings::CurrentLocale(), "");
    EXPECT_EQ(std::any_cast<std::wstring>(Settings::Get(Settings::LocaleWide)), L"it-IT");
}

TEST_F(SettingsTest, EqualValueNotifiesAgain)
{
    // Writes are not compared with the stored value: two equal writes give two notifications.
    Settings::Set(Settings::ProductVersion, std::string("1.0"));
    Settings::Set(Settings::ProductVersion, std::string("1.0"));
    ASSERT_EQ(first.calls.size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(first.calls[1].value), "1.0");
}

TEST_F(SettingsTest, UnsetOfAbsentKeyNotifiesWithEmptyValue)
{
    // The first call makes sure the key is absent whatever ran before; the second is the one under
    // test, and its record is calls[1].
    Settings::Unset(Settings::BundleName);
    Settings::Unset(Settings::BundleName);
    ASSERT_EQ(first.calls.size(), 2u);
    EXPECT_EQ(first.calls[1].id, Settings::BundleName);
    EXPECT_FALSE(first.calls[1].value.has_value());
    EXPECT_EQ(second.calls.size(), 2u);
}

TEST_F(SettingsTest, ObserversRunInRegistrationOrderAndOnce)
{
    std::vector<std::string> order;
    first.hook = [&order](Settings::ID, const std::any&) { order.push_back("first"); };
    second.hook = [&order](Settings::ID, const std::any&) { order.push_back("second"); };
    // `first` is already registered by SetUp. A second entry would give first, second, first, and
    // moving it to the end would give second, first; the expected order rules out both. Removing a
    // null observer changes nothing.
    Settings::RegisterObserver(&first);
    Settings::UnregisterObserver(nullptr);
    Settings::Set(Settings::BundleVersion, std::string("2"));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SettingsTest, UnregisteredObserverIsNotCalled)
{
    // TearDown removes it once more, which has no effect.
    Settings::UnregisterObserver(&first);
    Settings::Set(Settings::BundleVersion, std::string("3"));
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls.size(), 1u);
}

TEST_F(SettingsTest, ObserverSeesTheValueItWasGivenNotLaterWrites)
{
    // The first observer rewrites the key; the second still gets the original value.
    first.hook = [](Settings::ID id, const std::any& value) {
        // The test for "outer" ends the recursion: the nested write calls this hook again, now
        // with "inner", and without the condition it would write forever.
        if (id == Settings::BuildName && std::any_cast<std::string>(value) == "outer") {
            Settings::Set(Settings::BuildName, std::string("inner"));
        }
    };
    // The write of "outer" calls `first`, whose hook writes "inner"; that pass reaches both
    // observers before the outer pass goes on to `second` with "outer".
    Settings::Set(Settings::BuildName, std::string("outer"));

    std::vector<std::string> seenBySecond;
    for (const Notification& n : second.calls) {
        seenBySecond.push_back(std::any_cast<std::string>(n.value));
    }
    // The nested pass runs at once, inside the outer one.
    EXPECT_EQ(seenBySecond, (std::vector<std::string>{"inner", "outer"}));
    // The last value `second` was told is "outer", yet the store holds "inner". An observer that
    // needs the present value has to ask Get instead of trusting its argument.
    EXPECT_EQ(std::any_cast<std::string>(Settings::Get(Settings::BuildName)), "inner");
}

TEST_F(SettingsTest, ObserverExceptionLeavesSetButKeepsValue)
{
    // The value is stored before observers are called, and an exception from one ends the pass, so
    // `second` hears nothing of "m".
    first.hook = [](Settings::ID, const std::any&) { throw std::runtime_error("observer failed"); };
    EXPECT_THROW(Settings::Set(Settings::ModuleName, std::string("m")), std::runtime_error);
    EXPECT_EQ(std::any_cast<std::string>(Settings::Get(Settings::ModuleName)), "m");
    EXPECT_TRUE(second.calls.empty());

    // The dispatch lock was released: a write from another thread completes.
    first.hook = nullptr;
    // It has to be another thread: a thread may write again from inside its own notification, as
    // the nested-write test shows, so a lock still held here would go unnoticed on this one. If it
    // were held, the join would not return.
    std::thread other([] { Settings::Set(Settings::ModuleName, std::string("n")); });
    other.join();
    // The single record is that of "n".
    EXPECT_EQ(second.calls.size(), 1u);
}

TEST_F(SettingsTest, AnyTypeIsAcceptedAndMismatchShowsAtReader)
{
    // The store has no type per key, so text under a key read as bool is accepted, and the
    // exception appears only where it is read.
    Settings::Set(Settings::TestCrash, std::string("true"));
    EXPECT_THROW(std::any_cast<bool>(Settings::Get(Settings::TestCrash)), std::bad_any_cast);
    Settings::Set(Settings::TestCrash, true);
    EXPECT_TRUE(std::any_cast<bool>(Settings::Get(Settings::TestCrash)));
}

// Each reader for an unset key, a value of the key's type and a value of
// another type: what its name promises.
TEST(SettingsReadersTest, EachReaderFollowsTheRuleInItsName)
{
    using Korvel::LenientSettingOr;
    using Korvel::StrictSetting;
    using Korvel::StrictSettingOr;
    // When strictThrows is true, `strict` and `strictOr` are not compared; `lenientOr` is checked
    // for every row.
    struct Case {
        const char* name;
        std::any stored;
        bool strictThrows;
        std::string strict;
        std::string strictOr;
        std::string lenientOr;
    };
    // An empty string is a stored value and is returned as it is, without the fallback. The int 42
    // separates the readers: the strict ones raise, the lenient one gives "fallback".
    const Case cases[] = {
        {"unset", std::any(), false, "", "fallback", "fallback"},
        {"text", std::string("value"), false, "value", "value", "value"},
        {"empty text", std::string(), false, "", "", ""},
        {"another type", 42, true, "", "", "fallback"},
    };
    const Settings::ID id = Settings::StagingValue;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty `stored` stands for a key that is not there, so the row removes the key instead
        // of writing an empty value.
        if (c.stored.has_value()) {
            Settings::Set(id, c.stored);
        } else {
            Settings::Unset(id);
        }
        if (c.strictThrows) {
            EXPECT_THROW(StrictSetting<std::string>(id), std::bad_any_cast);
            EXPECT_THROW(StrictSettingOr<std::string>(id, "fallback"), std::bad_any_cast);
        } else {
            // Without a fallback, an unset key reads as a default-constructed value, here "".
            EXPECT_EQ(StrictSetting<std::string>(id), c.strict);
            EXPECT_EQ(StrictSettingOr<std::string>(id, "fallback"), c.strictOr);
        }
        EXPECT_EQ(LenientSettingOr<std::string>(id, "fallback"), c.lenientOr);
    }
    Settings::Unset(id);
}

TEST(SettingsReadersTest, OnlyAStoredTrueTurnsALenientSwitchOn)
{
    // Unset, the text "true" and a stored false all read as false; the same text makes the strict
    // reader raise.
    const Settings::ID id = Settings::TestCrash;
    Settings::Unset(id);
    EXPECT_FALSE(Korvel::LenientSettingOr<bool>(id, false));
    Settings::Set(id, std::string("true"));
    EXPECT_FALSE(Korvel::LenientSettingOr<bool>(id, false));
    EXPECT_THROW(Korvel::StrictSetting<bool>(id), std::bad_any_cast);
    Settings::Set(id, false);
    EXPECT_FALSE(Korvel::LenientSettingOr<bool>(id, false));
    Settings::Set(id, true);
    EXPECT_TRUE(Korvel::LenientSettingOr<bool>(id, false));
    Settings::Unset(id);
}

TEST(SettingsConcurrencyTest, ReadersGetWholeCopiesWhileWritersRun)
{
    // The two values differ in length and in every character, so a mixture of both would equal
    // neither.
    const std::string a(1000, 'a');
    const std::string b(2000, 'b');
    // The reader casts without looking for an empty value, so a string has to be there before the
    // loop begins.
    Settings::Set(Settings::PreferredBrowser, a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // Even rounds write b and odd ones a, so each write replaces the stored value with a
            // different one.
            Settings::Set(Settings::PreferredBrowser, i % 2 == 0 ? b : a);
        }
        stop = true;
    });
    int torn = 0;
    while (!stop) {
        // One copy is compared with both strings. Calling Get for each comparison could see two
        // different writes and count a false tear.
        const std::string value = std::any_cast<std::string>(Settings::Get(Settings::PreferredBrowser));
        if (value != a && value != b) {
            ++torn;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

// ---- Initialize ----

const Settings::ID kOptionKeys[] = {
    Settings::ConfigFile, Settings::ConfigUrl,   Settings::Debug,
    Settings::DebugInfo,  Settings::LogPath,     Settings::BuildName,
    Settings::ModuleName, Settings::DistribName, Settings::AssumeContentLengthUnavailable,
};

// Selvid is deliberately outside the cleared keys, since a test checks that a value set beforehand
// survives Initialize.
void InitializeWith(std::vector<const char*> arguments)
{
    // Options left by an earlier run would otherwise pass for results of this one, above all where
    // a case expects Unset.
    for (Settings::ID id : kOptionKeys) {
        Settings::Unset(id);
    }
    // Takes the place of the program name, so the options begin at index 1. The array has no
    // closing null pointer; the count alone marks its end.
    arguments.insert(arguments.begin(), "installer");
    Settings::Initialize(static_cast<int>(arguments.size()), arguments.data());
}

// Bool stands for a stored true: the check below has no way to expect a stored false.
enum class Kind {
    Unset,
    Bool,
    String
};

struct Expectation {
    Settings::ID id;
    Kind kind;
    std::string text; // for Kind::String
};

// `name` becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct OptionCase {
    const char* name;
    std::vector<const char*> arguments;
    std::vector<Expectation> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SettingsOptionTest, StoresOptionsByTheirForm)
{
    InitializeWith(GetParam().arguments);
    for (const Expectation& e : GetParam().expected) {
        SCOPED_TRACE(static_cast<int>(e.id));
        // Only the keys a case lists are looked at; others may hold anything.
        const std::any value = Settings::Get(e.id);
        switch (e.kind) {
        case Kind::Unset:
            EXPECT_FALSE(value.has_value());
            break;
        case Kind::Bool:
            // Checking the type first turns a mismatch into a plain failure that shows both types,
            // where the cast would throw.
            ASSERT_EQ(value.type(), typeid(bool));
            EXPECT_TRUE(std::any_cast<bool>(value));
            break;
        case Kind::String:
            ASSERT_EQ(value.type(), typeid(std::string));
            EXPECT_EQ(std::any_cast<std::string>(value), e.text);
            break;
        }
    }
}

// The first equals sign splits name from value, so "--config-url=a=b" stores "a=b". An option in
// the wrong form neither stores nor erases: after "--build-name=b" a bare "--build-name" leaves
// "b". Cases about ignored or absent options leave out ConfigUrl and DistribName, which Initialize
// fills with defaults.
const OptionCase kOptionCases[] = {
    {"EmptyValueReplacesDefaultUrl", {"--config-url="}, {{Settings::ConfigUrl, Kind::String, ""}}},
    {"ValueKeepsLaterEquals", {"--config-url=a=b"}, {{Settings::ConfigUrl, Kind::String, "a=b"}}},
    {"BareOptionStoresTrue", {"--debug"}, {{Settings::Debug, Kind::Bool, ""}, {Settings::DebugInfo, Kind::Unset, ""}}},
    {"SwitchWithValueIsIgnored",
     {"--debug=1", "--debug-info=yes"},
     {{Settings::Debug, Kind::Unset, ""}, {Settings::DebugInfo, Kind::Unset, ""}}},
    {"ValueOptionGivenBareIsIgnored",
     {"--config-file", "--config-url", "--log-path", "--assume-content-length-unavailable", "--build-name",
      "--module-name", "--distrib-name"},
     {{Settings::ConfigFile, Kind::Unset, ""},
      {Settings::LogPath, Kind::Unset, ""},
      {Settings::AssumeContentLengthUnavailable, Kind::Unset, ""},
      {Settings::BuildName, Kind::Unset, ""},
      {Settings::ModuleName, Kind::Unset, ""}}},
    {"WrongFormKeepsTheEarlierValue",
     {"--build-name=b", "--build-name", "--debug", "--debug=0"},
     {{Settings::BuildName, Kind::String, "b"}, {Settings::Debug, Kind::Bool, ""}}},
    {"NearMissesIgnored",
     {"--Debug", "-debug", "--debug-informed", "debug", "--debug-info-x=1"},
     {{Settings::Debug, Kind::Unset, ""}, {Settings::DebugInfo, Kind::Unset, ""}}},
    {"LastOfRepeatedOptionWins",
     {"--log-path=/tmp/a", "--log-path=/tmp/b"},
     {{Settings::LogPath, Kind::String, "/tmp/b"}}},
    {"ValueInSeparateArgumentNotSupported", {"--log-path", "/tmp/x"}, {{Settings::LogPath, Kind::Unset, ""}}},
    {"EveryOptionName",
     {"--config-file=/c.ini", "--debug-info", "--assume-content-length-unavailable=1", "--build-name=b",
      "--module-name=m", "--distrib-name=d"},
     {{Settings::ConfigFile, Kind::String, "/c.ini"},
      {Settings::DebugInfo, Kind::Bool, ""},
      {Settings::AssumeContentLengthUnavailable, Kind::String, "1"},
      {Settings::BuildName, Kind::String, "b"},
      {Settings::ModuleName, Kind::String, "m"},
      {Settings::DistribName, Kind::String, "d"}}},
    {"NoArgumentsLeaveOptionsUnset",
     {},
     {{Settings::ConfigFile, Kind::Unset, ""},
      {Settings::Debug, Kind::Unset, ""},
      {Settings::LogPath, Kind::Unset, ""},
      {Settings::BuildName, Kind::Unset, ""}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(SettingsInitializeTest, OptionInTheWrongFormIsNamedOnStandardError)
{
    ::testing::internal::CaptureStderr();
    // One argument of each sort: a value option given bare, a switch given a value, a correct
    // option, and a name that differs only in case.
    InitializeWith({"--module-name", "--debug=1", "--config-url=https://example.org/c.ini", "--Debug=1"});
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("option --module-name needs a value (--module-name=VALUE), ignored"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find("option --debug takes no value (give it bare), ignored"), std::string::npos) << messages;
    // Options in their form, and names that are no option, pass without a word.
    EXPECT_EQ(messages.find("--config-url"), std::string::npos) << messages;
    // The search is case-sensitive, so the message about "--debug" does not match here.
    EXPECT_EQ(messages.find("--Debug"), std::string::npos) << messages;
}

TEST(SettingsInitializeTest, StoresDefaults)
{
    InitializeWith({});
    // Throws when the key is unset or holds another type, which fails the test.
    const auto text = [](Settings::ID id) { return std::any_cast<std::string>(Settings::Get(id)); };

    const std::string url = text(Settings::ConfigUrl);
    EXPECT_TRUE(Korvel::Util::StartsWith(url, "https://")) << url;
    const std::string path = "/resources/webinstaller/release/kp/kp_mac_x64/resources/config.ini";
    ASSERT_GT(url.size(), path.size() + 8);
    EXPECT_EQ(url.substr(url.size() - path.size()), path);
    EXPECT_EQ(url.find('/', 8), url.size() - path.size()) << "one host between scheme and path";

    EXPECT_EQ(text(Settings::BundleId), "zentaroplatform");
    EXPECT_EQ(text(Settings::ProductDisplayName), "Korvel Zentaro");
    EXPECT_EQ(text(Settings::OsName), Korvel::Util::SystemName() + Korvel::Util::SystemVersion("-"));
    EXPECT_EQ(text(Settings::OsBits), Korvel::Util::OSBits());
    EXPECT_EQ(text(Settings::Huid).size(), 36u);
    EXPECT_EQ(text(Settings::DistribName), Korvel::Util::GetDistribName());
}

TEST(SettingsInitializeTest, TaggedValuesComeFromDistributionNameNotOption)
{
    // The option carries tags of its own, but the expected values are computed from
    // GetDistribName(): the option changes the stored DistribName and nothing derived from it.
    InitializeWith({"--distrib-name=Bundle_STGqa1_W42_SetupC"});
    const std::string name = Korvel::Util::GetDistribName();
    // Both are stored, also when empty.
    EXPECT_EQ(std::any_cast<std::string>(Settings::Get(Settings::StagingValue)),
              Korvel::Util::GetTaggedValue(name, "_STG"));
    EXPECT_EQ(std::any_cast<std::string>(Settings::Get(Settings::Selvid)), Korvel::Util::GetTaggedValue(name, "_W"));
    EXPECT_EQ(std::any_cast<std::string>(Settings::Get(Settings::DistribName)), "Bundle_STGqa1_W42_SetupC");
}

TEST(SettingsInitializeTest, PresetSelvidIsKept)
{
    Settings::Set(Settings::Selvid, std::string("preset"));
    InitializeWith({});
    EXPECT_EQ(std::any_cast<std::string>(Settings::Get(Settings::Selvid)), "preset");
    // An empty preset counts as none, so this run fills the key from the tag in the file name,
    // whereas "preset" above was kept.
    Settings::Set(Settings::Selvid, std::string());
    InitializeWith({});
    EXPECT_EQ(std::any_cast<std::string>(Settings::Get(Settings::Selvid)),
              Korvel::Util::GetTaggedValueFromFilename(Korvel::Util::GetSelvidTag()));
}

} // namespace
