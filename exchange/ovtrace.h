// Trace lines appended to "/tmp/ovtrace.txt" while the environment variable OVTRACE is set
// (any value, empty included). The file is opened and closed for every line, so lines
// survive a crash and the plug-in and the editor can both append to it.
#pragma once

// Each returns 0 when tracing is off or the file cannot be used, else the result of closing
// the file.
int OVTRACE(const char* text, int value);
int OVTRACE(const char* text, const char* value);
int OVTRACE(const char* text, double value);

namespace ovtrace_detail {
// Appends `line` to `path`, which must be a regular file of the calling user or not exist
// yet (it is then made with mode 0600); a link is never followed.
int appendLine(const char* path, const char* line);
}  // namespace ovtrace_detail
