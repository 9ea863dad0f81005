// The message box that Outconsis, Hiconsis and Higen show when the child
// refuses DES1 because its initial state is vocal.
#pragma once

// Rows 10 to 15 cleared, then the framed "Sorry! Initial state 0 of DES1
// must be silent" notice from (0,10). The caller waits for Enter afterwards.
void show_initial_state_not_silent();
