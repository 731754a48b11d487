// What the printer answers to a status request, per model code: the sixteen
// status bytes built from its state, the model text, and the answers to the
// real-time requests (DLE EOT n, DLE 19h n), the USB vendor requests that
// mirror them, and GS I (model identity).
//
// Model codes 4, 5, 7 and 8 answer the vendor requests; 9 and 10 answer only
// DLE EOT 1-4 and GS I 1. Any other code plays a printer of another model:
// it answers like 4 under a name no model check accepts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "state_printer.h"

namespace sim {

using Bytes = std::vector<uint8_t>;
using StatusBytes = std::array<uint8_t, 16>;

// Real-time request groups: DLE EOT n (USB 17 01 n) and DLE 19h n (USB 19 04 n).
constexpr uint8_t kGroupEot = 0x04;
constexpr uint8_t kGroupVendor = 0x19;

StatusBytes BuildStatusBytes(const Settings& s, int modelCode);

// The model block of DLE 19h 27h: "_", the model's name, zeros; 18 bytes
// for model codes 7 and 8, 17 for the others.
Bytes ModelBlock(int modelCode);

// The answer to a real-time request, or nothing when the model does not
// know it.
std::optional<Bytes> AnswerRealtime(const Settings& s, int modelCode, uint8_t group, uint8_t n);

// The answer to a USB vendor GET request (input as the host gave it, its
// first three bytes the request), cut to the capacity asked; empty when the
// model does not know the request.
Bytes AnswerVendorGet(const Settings& s, int modelCode, std::span<const uint8_t> input, uint32_t capacity);

// GS I n: the model id byte ("$" for 9, "%" for 10), or nothing.
std::optional<Bytes> AnswerModelId(int modelCode, int n);

}  // namespace sim
