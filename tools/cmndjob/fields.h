// The DEVMODE and settings fields that --set may change, by name.
#pragma once

#include <string>
#include <vector>

#include "private_devmode.h"
#include "settings_block.h"

// "NAME=VALUE": NAME a DEVMODE field (dmCopies, paperMode, userCommands[2] ...)
// or "settings." and a settings field. Numbers are decimal or 0x-hexadecimal;
// text fields take the value as it stands; "barcodeN=TYPE,A,B,C,D" and
// "2dN=TYPE,A,B,C,D" set barcode or 2D-code slot N (1-8). Without a settings
// block (nullptr) settings fields are refused. False with a message on error.
bool SetField(const std::string& assignment, PrivateDevmode* devmode, SettingsBlock* settings, std::string* error);
// The names SetField knows, for the usage text.
std::string FieldNames();
// Every field SetField knows with its value in the DEVMODE (and, given, the
// settings block), one "NAME=VALUE" a line as --set takes it; each symbol
// slot as "barcodeN=TYPE,A,B,C,D" with its name and what A-D are.
std::vector<std::string> FieldLines(const PrivateDevmode& devmode, const SettingsBlock* settings);
