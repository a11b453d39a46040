// Indexed PNG pictures of the screen: palette entry n is colour n, so colours read back as numbers.
#pragma once

#include <optional>
#include <string>

#include "display/screen.h"

namespace ironfury {

// Writes `screen` as a 640 x 200 8-bit indexed PNG; false when the file cannot be written.
bool writeScreenPng(const std::string& path, const Screen& screen);
// Writes the screen scaled to width x height with nearest sampling (the README's 4:3 pictures).
bool writeScaledPng(const std::string& path, const Screen& screen, int width, int height);
// The same for the part of the screen from (x, y), w x h pixels (the icons).
bool writeScaledPng(const std::string& path, const Screen& screen, int width, int height, int x, int y, int w,
                    int h);
// Reads a picture written by writeScreenPng; nothing if it is not one.
std::optional<Screen> readScreenPng(const std::string& path);

}  // namespace ironfury
