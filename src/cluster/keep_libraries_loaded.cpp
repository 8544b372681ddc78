// Linked into the cluster program of address- and thread-sanitizer builds only. Keeps
// every library loaded at run time mapped until the process exits: Open MPI unloads
// its plugins when it finalises, and the sanitizers' suppressions of what Open MPI
// itself leaks or locks can only name a library that is still mapped (the thread
// sanitizer stops when such a library goes away).
extern "C" int dlclose(void*) { return 0; }
