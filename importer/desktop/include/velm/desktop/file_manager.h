#pragma once
// Showing a written package in the desktop's file manager.

#include <filesystem>

namespace velm::desktop {

// Asks the file manager to show `item` selected in its folder
// (org.freedesktop.FileManager1.ShowItems on the session bus); when no file
// manager answers, opens the folder that holds it. Returns at once.
void revealInFileManager(const std::filesystem::path& item);

}  // namespace velm::desktop
