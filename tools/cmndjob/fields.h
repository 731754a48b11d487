// The DEVMODE and settings fields that --set may change, by name.
#pragma once

#include <string>

#include "private_devmode.h"
#include "settings_block.h"

// "NAME=VALUE": NAME a DEVMODE field (dmCopies, paperMode, userCommands[2] ...)
// or "settings." and a settings field. Numbers are decimal or 0x-hexadecimal;
// text fields take the value as it stands. False with a message on error.
bool SetField(const std::string& assignment, PrivateDevmode* devmode, SettingsBlock* settings, std::string* error);
// The names SetField knows, for the usage text.
std::string FieldNames();
