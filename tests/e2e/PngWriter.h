// Writes 24-bit RGB pixels as a PNG file, for the screenshot of the window.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// The rows run top to bottom, three bytes per pixel; false when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb);

}  // namespace e2e
