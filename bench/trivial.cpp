// The least a program can do: start and end. Built like the bootstrapper (GUI
// subsystem, everything static), so its start is the bootstrapper's start.
int main()
{
    return 0;
}
