// Indexed PNG pictures of the screen: palette entry n is colour n, so colours read back as numbers.
#pragma once

#include <optional>
#include <string>

#include "display/screen.h"

namespace ironfury {

// Writes `screen` as a 640 x 200 8-bit indexed PNG; false when the file cannot be written.
bool writeScreenPng(const std::string& path, const Screen& screen);
// Writes an indexed PNG of any size from colour numbers, `scale` pixels wide and
// `scale * yScale` tall for each; used for the README's 4:3 pictures.
bool writeScaledPng(const std::string& path, const Screen& screen, int xScale, int yScale);
// Reads a picture written by writeScreenPng; nothing if it is not one.
std::optional<Screen> readScreenPng(const std::string& path);

}  // namespace ironfury
