// The configuration reader on any file: no crash, no read out of bounds, and
// every configuration ends in exactly one OnConfigReady or OnConfigError,
// reported last, before Start returns (a file needs no download).
#include "logic/ConfigParser.h"
#include "logic/tracker/IStatisticsTracker.h"
#include "utils/Settings.h"

#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace Korvel;

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

class NoTracker : public IStatisticsTracker {
public:
    void Initialize(const std::string&, const std::string&) override {}
    void TrackEvent(std::string, const Parameters&) override {}
};

// Counts the end reports and whether anything came after one.
class EndObserver : public IConfigParserObserver {
public:
    int ends = 0;
    bool reportAfterEnd = false;

    void OnBuildNameParsed(const std::string&) override { Report(); }
    void OnModuleNameParsed(const std::string&) override { Report(); }
    void OnInstallerParsed(InstallerItem&&) override { Report(); }
    void OnProductParametersParsed(ProductParameters&&) override { Report(); }
    void OnSplashImageParsed(ISplash::Page, std::string&&) override { Report(); }
    void OnRunInstalledParsed(StartItem&&) override { Report(); }
    void OnStartParsed(StartItem&&) override { Report(); }
    void OnAutostartParsed(bool) override { Report(); }
    void OnStatisticsParsed(const std::string&, const std::string&) override { Report(); }
    void OnConfigReady() override { End(); }
    void OnConfigError() override { End(); }

private:
    void Report() { reportAfterEnd = reportAfterEnd || ends > 0; }
    void End()
    {
        Report();
        ++ends;
    }
};

std::string g_folder;
std::string g_configFile;

void RemoveFolder()
{
    ::unlink(g_configFile.c_str());
    ::rmdir(g_folder.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader echoes every configuration to standard output and logs its
    // errors: neither helps here.
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
    FLAGS_minloglevel = google::GLOG_FATAL;

    char folder[] = "/tmp/korvel-fuzz-config-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_folder = folder;
    g_configFile = g_folder + "/config.ini";
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::FILE* file = std::fopen(g_configFile.c_str(), "wb");
        Check(file != nullptr);
        Check(std::fwrite(data, 1, size, file) == size);
        std::fclose(file);
    }
    Settings::Set(Settings::ConfigFile, g_configFile);

    EndObserver observer;
    {
        ConfigParser parser(observer, std::make_shared<NoTracker>());
        parser.Start();
        Check(observer.ends == 1 && !observer.reportAfterEnd);
    }
    Check(observer.ends == 1);
    return 0;
}
