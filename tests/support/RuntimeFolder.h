#pragma once

// A runtime folder of the test's own, as a desktop session gives one:
//
//   Korvel::Test::RuntimeFolder runtime; // XDG_RUNTIME_DIR names it until the end of the scope
//
// A program that finds no XDG_RUNTIME_DIR puts what belongs there elsewhere
// (Qt makes /tmp/runtime-<user>), where it outlives the test; and one that
// finds the user's own takes the instance lock there too.

#include "support/ScopedEnvironment.h"
#include "support/ScratchFolder.h"

#include <boost/filesystem/path.hpp>

namespace Korvel {
namespace Test {

// A fresh folder of this user's alone (mode 0700) that XDG_RUNTIME_DIR names
// for the life of the object; the old value comes back and the folder goes
// with its content at the end. The environment is process-wide: one at a time.
class RuntimeFolder {
public:
    RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    const boost::filesystem::path& Path() const { return m_folder.Path(); }

private:
    ScratchFolder m_folder;
    ScopedEnvironment m_variable;
};

} // namespace Test
} // namespace Korvel
