#pragma once
// The whole life of the tandor-tray process on its main thread, which becomes the UI thread.

namespace tandor::tray {

// Returns the exit code: 0 for a run that ended normally and for a second start that asked the
// first to show itself.
int tray_main(int argc, char** argv);

}  // namespace tandor::tray
