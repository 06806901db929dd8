#pragma once
// The restart question of the setup calls (PromptReboot), on the standard
// streams, for both systems: each asks its own system whether there is a
// terminal to ask on, and what to advise instead of a restart.
namespace platform::setup {

// Asks on standard error and reads the answer from standard input when
// `interactive`; otherwise only prints the notice. A yes is answered with
// `advice` (this system never restarts the machine). True on a yes.
bool AskForRestart(bool interactive, const char* advice);

}  // namespace platform::setup
