// PNG files of the paper pictures: 8-bit gray, 0 is a printed dot; a piece
// with the second colour on it is written as RGB: black (0, 0, 0), red
// (255, 0, 0) and dark red (128, 0, 0) where both colours print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

bool WritePng(const std::string& path, int width, int height,
              const std::vector<uint8_t>& gray, std::string* error);
// The inks of a piece (render_paper.h), gray when it holds black only.
bool WriteInkPng(const std::string& path, int width, int height,
                 const std::vector<uint8_t>& inks, std::string* error);
// Reads a picture back as the inks of its dots (for tests: each colour
// apart).
bool ReadPngInks(const std::string& path, int* width, int* height,
                 std::vector<uint8_t>* inks, std::string* error);
// Reads any PNG as 8-bit gray (for the image stores and for tests).
bool ReadPng(const std::string& path, int* width, int* height,
             std::vector<uint8_t>* gray, std::string* error);

}  // namespace sim
