// The control of the planting test: a program that loads the library named
// by its argument the careless way, which does pick up a copy planted beside it.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    return argc == 2 && ::LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
