#pragma once

namespace divari {

// Holds DCMTK's own logging to errors, once per process: its debug and trace
// levels dump whole datasets, patient names included.
void QuietDcmtkLogging();

} // namespace divari
