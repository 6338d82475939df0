// The stand-in's own diagnostics on stderr. Warnings stand for what a driver's debug layer would
// say about a call it drops; critical lines for misuse that corrupts state on real hardware.
#pragma once

namespace ov_d3d11 {

// printf-style; at most a few hundred warnings are printed per process, then they are counted.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Always printed.
void Critical(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ov_d3d11
