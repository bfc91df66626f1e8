#pragma once

namespace divari {

// The X server's own key repeat, set on the connection the test's windows
// use: on, after `delayMs`, every `intervalMs`. False off X or when the
// server keeps other figures.
bool SetServerKeyRepeat(int delayMs, int intervalMs);

} // namespace divari
