// spool properties and spool templates (properties.cpp).
#pragma once
#include <string>
#include <vector>

// The arguments after the command's name; the answer is the exit code.
int SpoolProperties(const std::vector<std::string>& rest);
int SpoolTemplates(const std::vector<std::string>& rest);
