// Process-wide progress state, processor and memory queries, and the trace switch.
#pragma once

using ProgressCallback = int (*)(int current, int total, void* user);

struct ProgressState {
  int total;
  int current;
  int step;
  ProgressCallback callback;
  void* user;
};

int libStub(int a, int b);
int getCpuCount();
int setProgress(ProgressCallback callback, void* user, int total, int step);
int setProgressTotal(int total, int step);
int resetProgress();
// Advances the count by `step` and reports it; a count that would reach the total reports
// half the total instead. Safe from OpenMP worker threads. Returns the callback's answer,
// or 1 when no consumer is installed.
int progressKick();
int physMemBudget(double* a, double* b);
int memPixelBudget();
int traceMsg(const char* tag, const char* text);
int traceMsg(const char* tag, int value);
int isTraceOn();
int resetInitFlag();

// The block processors' local float arrays.
struct FloatArray {
  int count;
  float* values;
};
void deleteArray(FloatArray* a);

// Sets flush-to-zero and denormals-are-zero for the calling thread.
void enableFlushToZero();

// The rules behind the queries, apart from the system calls that feed them.
int cpuCountFrom(long reported);
double memBudgetFrom(double physicalBytes);
int pixelBudgetFrom(double budget);
