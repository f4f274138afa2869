#pragma once

#include <QPixmap>

namespace Korvel {

// The application's icon from the bundle's resource folder; a null pixmap
// when the bundle has no usable icon.
QPixmap LoadBundleIcon();

} // namespace Korvel
