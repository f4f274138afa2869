#pragma once

#include <QRect>

namespace Korvel {

// The pages are laid out in frames whose origin is the page's lower left
// corner; Qt places widgets from the upper left corner.
constexpr int kPageWidth = 640;
constexpr int kPageHeight = 440;

inline QRect PageFrame(int x, int y, int width, int height, int pageHeight = kPageHeight)
{
    return QRect(x, pageHeight - y - height, width, height);
}

} // namespace Korvel
