// What another stand-in does when this process ends at once. ExitProcess and TerminateProcess of
// the calling process end it without the C library's exit handlers, as Windows ends a process
// without them; a stand-in that keeps something for after the process (a picture for a person to
// look at) writes it from a handler added here. Not part of the Windows interface.
#pragma once

namespace win32_standin {

// Runs on the thread that ends the process, before it ends, in the order the handlers were
// added; each at most once, also when several threads end the process at the same time. No lock
// of this layer is held while a handler runs: a handler that adds a handler adds one that does
// not run, and a handler that ends the process ends it at once, with the rest left out.
using ProcessEndHandler = void (*)();
void AddProcessEndHandler(ProcessEndHandler handler);

}  // namespace win32_standin
