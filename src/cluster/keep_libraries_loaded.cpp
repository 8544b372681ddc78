// Linked into the cluster program of address-sanitizer builds only. Keeps every
// library loaded at run time mapped until the process exits: Open MPI unloads its
// plugins when it finalises, before the leak check at exit, which could then not tell
// which library a block it leaked came from, and no suppression could name it.
extern "C" int dlclose(void*) { return 0; }
