#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

// The attached image files of Linux: loop devices and their backing files.
namespace Korvel {
namespace Util {
namespace Linux {

// The loop devices that have a backing file, below root (normally "/"), as
// text of the shape that `hdiutil info` prints, for ParseVolumesInfo: per
// device a separator line, "image-path : <backing file>", then one line
// "/dev/<device>\t<file system>\t<mount point>" per mount of the device or of
// one of its partitions (from /proc/self/mountinfo).
std::string RenderLoopVolumes(const boost::filesystem::path& root);

// A path field of /proc/self/mountinfo with its octal escapes ("\040") decoded.
std::string UnescapeMountInfoField(const std::string& field);

} // namespace Linux
} // namespace Util
} // namespace Korvel
