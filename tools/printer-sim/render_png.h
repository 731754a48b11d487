// PNG files of the paper pictures: 8-bit gray, 0 is a printed dot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

bool WritePng(const std::string& path, int width, int height,
              const std::vector<uint8_t>& gray, std::string* error);
// Reads any PNG as 8-bit gray (for the image stores and for tests).
bool ReadPng(const std::string& path, int* width, int* height,
             std::vector<uint8_t>* gray, std::string* error);

}  // namespace sim
