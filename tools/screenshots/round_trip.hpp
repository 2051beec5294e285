#pragma once
// The main job done in the desktop windows of three people, with pictures
// of them along the way (see main.cpp).
#include <filesystem>

namespace screenshots {

// Runs the round trip with the profiles in `home` (which $PLEXISYNC_HOME
// names) and writes the pictures into `outDir`. Throws at the first step
// that fails; every window is closed before it returns or throws.
void RunRoundTrip(const std::filesystem::path& home, const std::filesystem::path& outDir);

}  // namespace screenshots
