// main's four modes and the start-up shared by parent and child.
#pragma once

int kav_main(int argc, char** argv);

// Console, program directory, mola.ini, settings and info paths, event labels.
void startup();
