// Drives the installer's window like a user, one step per call; the demo's
// headless run calls it for each step.
//
//   window-user languages | xvfb-options
//   window-user --display=:N --pid=PID --log=FILE STEP [ARGUMENT]
//
//   languages          prints the window's language list, one "CODE<tab>NAME" a line
//   xvfb-options       prints the options of the display it drives, one a line
//   start-page         waits for the window and for the configuration to be read
//   accept LOCALE      chooses the language and ticks the licence consent
//   install            presses Install
//   screenshot FILE    saves the window's part of the screen (sheets open inside it) as a PNG
//
// Every step first waits for the start page, so each call finds the window
// itself. A step is confirmed through the installer's INFO log (FILE) and
// repeated a few times when the window did not take it. Exit code: 0 when the
// step was taken, 1 when not, 2 for a usage error.

#include "InstallerProcess.h"
#include "WindowUser.h"
#include "Xdotool.h"
#include "XvfbOptions.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Korvel::Driver;

// The installer that the demo started, as its script names it.
class StartedInstaller : public InstallerProcess {
public:
    StartedInstaller(int pid, boost::filesystem::path logFile) : m_pid(pid), m_logFile(std::move(logFile)) {}

    int Pid() const override { return m_pid; }
    boost::filesystem::path LogFile() const override { return m_logFile; }

private:
    int m_pid;
    boost::filesystem::path m_logFile;
};

int Usage()
{
    std::cerr << "usage: window-user languages | xvfb-options\n"
                 "       window-user --display=:N --pid=PID --log=FILE start-page | accept LOCALE | install |"
                 " screenshot FILE\n";
    return 2;
}

// The argument count of each step that acts on the window.
const std::map<std::string, std::size_t> kStepArguments = {
    {"start-page", 0}, {"accept", 1}, {"install", 0}, {"screenshot", 1}};

bool TakeStep(const std::string& step, const std::vector<std::string>& arguments, const Xdotool& xdotool,
              WindowUser& user)
{
    if (step == "accept") {
        return user.ChooseLanguageAndAccept(arguments[0]);
    }
    if (step == "install") {
        return user.PressInstall();
    }
    if (step == "screenshot") {
        const auto geometry = xdotool.WindowGeometry(user.Window());
        return geometry && xdotool.Screenshot(arguments[0], geometry);
    }
    return true; // start-page: reached before every step
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            options[arg.substr(2, equals - 2)] = arg.substr(equals + 1);
        } else {
            words.push_back(arg);
        }
    }
    if (words.size() == 1 && words[0] == "languages") {
        for (const WindowUser::Language& language : WindowUser::Languages()) {
            std::cout << language.code << "\t" << language.name << "\n";
        }
        return 0;
    }
    if (words.size() == 1 && words[0] == "xvfb-options") {
        for (const std::string& option : XvfbOptions()) {
            std::cout << option << "\n";
        }
        return 0;
    }
    if (words.empty()) {
        return Usage();
    }
    const std::string step = words[0];
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    const auto expected = kStepArguments.find(step);
    const int pid = std::atoi(options["pid"].c_str());
    if (expected == kStepArguments.end() || expected->second != arguments.size() || options["display"].empty() ||
        pid <= 0 || options["log"].empty()) {
        return Usage();
    }

    const Xdotool xdotool(options["display"]);
    const StartedInstaller installer(pid, options["log"]);
    WindowUser user(xdotool, installer);
    // Later steps find a window that is there already, or gone for good.
    const auto limit = std::chrono::seconds(step == "start-page" ? 60 : 10);
    if (!user.WaitForStartPage(limit)) {
        std::cerr << "window-user: the installer's window did not appear or its configuration was not read\n";
        return 1;
    }
    if (!TakeStep(step, arguments, xdotool, user)) {
        std::cerr << "window-user: the window did not take the step " << step << "\n";
        return 1;
    }
    return 0;
}
