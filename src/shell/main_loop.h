// The interactive main loop: introduction screen and main options, until the
// user quits (or a -autotest script runs out).
#pragma once

void main_loop();
