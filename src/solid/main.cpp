#include "solid/driver.hpp"

#include <windows.h>

#include <cstdlib>
#include <exception>

// Failures are values here, so only a broken invariant or exhausted memory
// can end the program through std::terminate. The standard library's own
// handler for that prints the exception's demangled type first, and so links
// a name demangler and a printf into every download. This definition takes
// its place at link time: the program ends at once, and the debug file beside
// it serves crash analysis.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
}  // namespace __gnu_cxx

int main()
{
    // Before anything can load a library: only System32 is searched, so a
    // DLL planted beside the program (a Downloads folder) is never picked up.
    (void)::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    vellumary::run_bootstrap();
    return 0;
}
