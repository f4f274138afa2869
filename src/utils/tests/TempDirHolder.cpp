// Test helper: a running installer in miniature. Asks for its per-run folder
// from two threads at once and prints both answers, one per line; then reads
// commands from its standard input until it ends: "cleanup" runs the
// exit-time cleanup and answers "cleaned".
#include "utils/Utils.h"

#include <exception>
#include <future>
#include <iostream>
#include <string>

namespace {

std::string FolderOnOwnThread(std::shared_future<void> start)
{
    start.wait();
    return Korvel::Util::GetTempDir().string();
}

} // namespace

int main()
{
    try {
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        auto first = std::async(std::launch::async, FolderOnOwnThread, start);
        auto second = std::async(std::launch::async, FolderOnOwnThread, start);
        go.set_value();
        const std::string a = first.get();
        const std::string b = second.get();
        std::cout << a << '\n' << b << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "cleanup") {
            Korvel::Util::CleanupTempDir();
            std::cout << "cleaned" << std::endl;
        }
    }
    return 0;
}
