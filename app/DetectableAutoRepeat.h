#pragma once

namespace divari {

// Asks the X server to repeat a held key as presses alone, without the
// release before each (the X keyboard extension's detectable auto-repeat),
// on the connection the program's windows use. True when the server does
// so; false off X or when it refuses, and then repeats come as release and
// press pairs, which the quick keys tell by their time.
bool UseDetectableAutoRepeat();

} // namespace divari
