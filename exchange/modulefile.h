// Checks a shared object before the loader maps it. The loader maps every segment that the
// program headers name, of the module and of each library it needs; a file cut short leaves
// pages past its end, and the first touch of one raises SIGBUS inside dlopen, taking the
// loading process with it.
#pragma once

#include <string>

// Empty when `path` is an ELF file that holds its program headers and every segment they
// name, and so is each library it needs, directly or through another, that lies in the same
// folder (ours: our modules find each other through their `$ORIGIN` run path); else what is
// wrong with the first damaged one. A file that does not open is left to the loader to report,
// and so are libraries elsewhere, which are the system's.
std::string damagedModule(const std::string& path);
