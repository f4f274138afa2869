#include "splash/BundleIcon.h"

#include "utils/Utils.h"

#include <QString>

namespace Korvel {

namespace {

// The icon file of the bundle, directly in its resource folder.
constexpr const char* kBundleIconFile = "AppIcon.png";

} // namespace

QPixmap LoadBundleIcon()
{
    const boost::filesystem::path file = Util::GetResourcesPath() / kBundleIconFile;
    QPixmap icon;
    icon.load(QString::fromStdString(file.string()));
    return icon;
}

} // namespace Korvel
