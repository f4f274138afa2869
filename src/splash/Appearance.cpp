/*
 * Compares window and text lightness; equal values count as not dark.
 */
#include "splash/Appearance.h"

#include <QPalette>

namespace Korvel {

bool IsDarkAppearance(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace Korvel
