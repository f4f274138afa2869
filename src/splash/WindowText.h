#pragma once

#include "utils/Translater.h"

#include <QString>

namespace Korvel {

// The window text of the id in the current language.
QString WindowText(TranslaterText id);

// The text with every placeholder replaced by the value; an empty value
// removes the placeholder, so that none is ever shown on screen.
QString FillPlaceholder(QString text, const QString& placeholder, const QString& value);

} // namespace Korvel
