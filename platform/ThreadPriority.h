#pragma once

namespace divari {

// What a thread got when it asked to run ahead of the program's other work.
enum class RaisedPriority { RealTime, Nicer, Normal };

// Best effort, for the calling thread: the lowest real-time round-robin
// priority where the system grants it (above every normal thread, below
// the kernel's own), else nice -5, else nothing. For the threads a frame
// passes through (the camera's streaming thread and the frame helper), so
// that the picture writers and the window do not delay a frame.
RaisedPriority RaiseThreadPriority();

} // namespace divari
