// Preloaded into the viewer by the sanitizer build of the window tests: keeps every shared
// library loaded until the process ends. Mesa unloads its driver when GLUT closes the display
// on exit, and LeakSanitizer, which reports after that, could then not name the module that
// allocated a block, nor a suppression match it.
extern "C" int dlclose(void*) { return 0; }
