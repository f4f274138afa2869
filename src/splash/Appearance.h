#pragma once

class QPalette;

namespace Korvel {

// True when the palette draws light text on a dark window.
bool IsDarkAppearance(const QPalette& palette);

} // namespace Korvel
