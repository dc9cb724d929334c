// Must fail the macOS compile check: accept4 is Linux's, macOS has only accept.
#include <sys/socket.h>

int accept_connection(int listener) { return accept4(listener, nullptr, nullptr, 0); }
