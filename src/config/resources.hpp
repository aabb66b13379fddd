#pragma once

#include <filesystem>
#include <string_view>

namespace tavrin {

// The folder that holds the shipped resources (assets, protocols, licence texts): the installed
// data folder next to the program, or the source tree root when running from a build tree.
std::filesystem::path resource_base_dir();

// True when this program runs installed: the program in <prefix>/bin, its resources in
// <prefix>/share/tavrin (self-tests report it as "frozen").
bool runs_installed();

// The path of a shipped resource; it does not check that the resource exists.
std::filesystem::path resource_path(std::string_view relative);

}  // namespace tavrin
