// The interactive main loop: the introduction screen, then the main options
// until the user quits (or a -autotest script runs out).
#pragma once

// Returns 0 when the user quits with X.
int main_loop();

// The actions of the main options, called with the upper-cased key:
// I information document, T procedures menu, R reset of the user directory,
// B bell, D debug mode, C clocking mode; any other key does nothing.
void main_option_action(int key);
