#include "solid/driver.hpp"

#include <windows.h>

int main()
{
    // Before anything can load a library: only System32 is searched, so a
    // DLL planted beside the program (a Downloads folder) is never picked up.
    (void)::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    vellumary::run_bootstrap();
    return 0;
}
