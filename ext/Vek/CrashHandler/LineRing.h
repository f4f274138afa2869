#pragma once

#include "Vek/CrashHandler/SignalSafeWrite.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Korvel {
namespace CrashHandler {

// The last Lines text lines, each cut to LineBytes, in storage fixed at
// construction, so that a signal handler can write them out without locks or
// allocation. Writers take a lock among themselves; the handler does not, so
// a line that is being replaced at the moment of a crash may come out cut
// short or empty, never as bytes from outside the slot.
template <size_t Lines, size_t LineBytes>
class LineRing {
public:
    void Add(std::string_view text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t index = m_added.load(std::memory_order_relaxed);
        Slot& slot = m_slots[index % Lines];
        slot.length.store(0, std::memory_order_release);
        const size_t length = std::min(text.size(), LineBytes);
        // One line per entry, whatever the text holds.
        std::transform(text.begin(), text.begin() + length, slot.text.begin(),
                       [](char ch) { return ch == '\n' || ch == '\r' ? ' ' : ch; });
        slot.length.store(length, std::memory_order_release);
        m_added.store(index + 1, std::memory_order_release);
    }

    // Oldest first.
    std::vector<std::string> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        const uint64_t added = m_added.load(std::memory_order_relaxed);
        for (uint64_t i = added > Lines ? added - Lines : 0; i < added; ++i) {
            const Slot& slot = m_slots[i % Lines];
            lines.emplace_back(slot.text.data(), slot.length.load(std::memory_order_relaxed));
        }
        return lines;
    }

    // Async-signal-safe. Oldest first, each line after the prefix.
    void WriteTo(int fd, const char* prefix) const
    {
        const uint64_t added = m_added.load(std::memory_order_acquire);
        for (uint64_t i = added > Lines ? added - Lines : 0; i < added; ++i) {
            const Slot& slot = m_slots[i % Lines];
            WriteText(fd, prefix);
            WriteBytes(fd, slot.text.data(), std::min(slot.length.load(std::memory_order_acquire), LineBytes));
            WriteBytes(fd, "\n", 1);
        }
    }

private:
    struct Slot {
        std::atomic<size_t> length{0};
        std::array<char, LineBytes> text{};
    };

    mutable std::mutex m_mutex;
    std::atomic<uint64_t> m_added{0};
    std::array<Slot, Lines> m_slots{};
};

} // namespace CrashHandler
} // namespace Korvel
