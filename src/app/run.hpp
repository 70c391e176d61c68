#pragma once

namespace velqo::app {

// The program's start: assembles the shell, the shared state and the dispatcher, then runs the
// event loop until the last window closes. Returns the process's exit code.
int run(int argc, char** argv);

}  // namespace velqo::app
