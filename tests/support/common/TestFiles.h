#pragma once

// Whole files as bytes, for putting down what a test starts from and reading back what was written.

#include <string>

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& name);
// Replaces the file with exactly these bytes.
void writeFile(const std::string& name, const std::string& bytes);
bool fileExists(const std::string& name);
// The bytes as hex pairs ("46 46 2D 31"), for a readable comparison of binary content.
std::string hex(const std::string& bytes);
