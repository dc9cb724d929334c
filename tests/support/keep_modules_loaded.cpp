// Linked into the GUI tests of sanitizer builds only.
//
// The toolkit loads some libraries at run time and unloads them before the process ends: the
// graphics driver above all (Mesa's *_dri.so, with the LLVM it pulls in), loaded through the GL
// vendor library when the first window is drawn. LeakSanitizer checks for leaks at exit, when
// those libraries are gone, so a block one of them leaked is reported as coming from
// "<unknown module>": it can be neither told apart from a leak of ours nor suppressed by name.
//
// Keeping every loaded library loaded until the process ends gives each reported frame its
// library's name again, so that tests/lsan.supp can name the driver libraries whose leaks are
// not ours, and every other leak, ours included, still fails the run.
extern "C" int dlclose(void*) { return 0; }
