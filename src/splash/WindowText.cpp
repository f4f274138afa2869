/*
 * Fetches translated texts as QString, reading the translater's std::string as UTF-8, and fills
 * their placeholders.
 */
#include "splash/WindowText.h"

namespace Korvel {

QString WindowText(TranslaterText id)
{
    return QString::fromStdString(Translater::GetText(id));
}

QString FillPlaceholder(QString text, const QString& placeholder, const QString& value)
{
    return text.replace(placeholder, value);
}

} // namespace Korvel
