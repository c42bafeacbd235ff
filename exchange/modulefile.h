// Checks a shared object before the loader maps it. The loader maps every segment that the
// program headers name; a file cut short leaves pages past its end, and the first touch of
// one raises SIGBUS inside dlopen, taking the loading process with it.
#pragma once

#include <string>

// Empty when `path` is an ELF file that holds its program headers and every segment they
// name; else what is wrong with it. A file that does not open is left to the loader to report.
std::string damagedModule(const std::string& path);
