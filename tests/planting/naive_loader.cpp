// The control of the planting test: a program that loads bcrypt.dll the
// careless way, which does pick up a copy planted beside it.
#include <windows.h>

int main()
{
    return ::LoadLibraryW(L"bcrypt.dll") != nullptr ? 0 : 1;
}
