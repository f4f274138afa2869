#pragma once

// How every benchmark reads its command line: "--name value" pairs; a name
// without a value, an unknown name or a bad number ends the program with the
// problem and the program's usage line (exit code 2).
//
//   const BenchOptions arguments(argc, argv, "usage: x_bench [--rounds R]");
//   for (const auto& [name, value] : arguments.Pairs()) {
//       if (name == "--rounds") { options.rounds = arguments.Positive(name, value); }
//       else { arguments.Fail("unknown option " + name); }
//   }

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Bench {

class BenchOptions {
public:
    BenchOptions(int argc, char** argv, std::string usage) : m_usage(std::move(usage))
    {
        for (int i = 1; i < argc; i += 2) {
            if (i + 1 >= argc) {
                Fail(std::string("missing value for ") + argv[i]);
            }
            m_pairs.emplace_back(argv[i], argv[i + 1]);
        }
    }

    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return m_pairs; }

    // A whole number of at least `least`, all of `value`.
    long long Number(const std::string& name, const std::string& value, long long least = 0) const
    {
        std::size_t used = 0;
        long long number = 0;
        try {
            number = std::stoll(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value.size() || number < least) {
            Fail(name + " needs a whole number of at least " + std::to_string(least) + ", not '" + value + "'");
        }
        return number;
    }

    int Positive(const std::string& name, const std::string& value) const
    {
        return static_cast<int>(Number(name, value, 1));
    }

    [[noreturn]] void Fail(const std::string& problem) const
    {
        std::cerr << problem << "\n" << m_usage << "\n";
        std::exit(2);
    }

private:
    std::string m_usage;
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

} // namespace Bench
} // namespace Korvel
